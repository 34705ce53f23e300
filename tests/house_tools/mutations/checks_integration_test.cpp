/*
 * Runs the checks that follow a finished edit, using the interpreters found on PATH, and the text
 * helpers that turn their results into notes. The integration cases write files under the
 * fixture's root, report their paths as completed edits and read the architectureFileChecks array
 * back from the outcome. Search path and time limit sit in the fixture's services object, so a
 * case sets them before the call they should affect. The last case calls the text helpers directly
 * and needs no workspace.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "house_tools/mutations/checks.hpp"
#include "house_tools/mutations/outcomes.hpp"
#include "house_tools/mutations/mutations_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

using house_tools::mutations::ArchitectureFileCheck;
using house_tools::mutations::format_architecture_file_check_notes;
using house_tools::mutations::truncate_detail;
using mutations_test::MutationTest;
using platform::Json;
namespace stdfs = std::filesystem;

class MutationChecksIntegration : public MutationTest {
 protected:
  // The base constructor has already run and left the search path empty, so this later assignment
  // is the one that counts.
  MutationChecksIntegration() { services.check_search_path = std::getenv("PATH"); }

  // Applies no edit itself: it only reports the paths as changed, so a file must already be on
  // disk to be checked. An outcome without the key comes back as null, not as an empty array.
  Json checks_after(const std::vector<std::string>& paths) {
    std::vector<Json> completed;
    for (const auto& path : paths) completed.push_back(Json{{"path", path}, {"kind", "edit"}});
    auto out = house_tools::mutations::mutation_ok(
        scope(), house_tools::dispatch::fixture::call("files_make_edits", "{}", "c1"), completed, {});
    // The event and the courier must carry the same checks; when neither has the key, both
    // defaults are null and still compare equal.
    EXPECT_EQ(out.event["observation"].value("architectureFileChecks", Json()),
              out.courier.value("architectureFileChecks", Json()));
    return out.courier.value("architectureFileChecks", Json());
  }
};

TEST_F(MutationChecksIntegration, RealInterpretersCheckWhatWasWritten) {
  root.file("app.js", "function (\n");
  root.file("tool.py", "def broken(:\n    pass\n");
  root.file("config.JSON", "{\n  // a comment\n  \"a\": 1\n}\n");
  root.file("types.ts", "let x: = 1\n");
  root.file("ok.py", "print('fine')\n");
  // Seven paths give five checks: the repeated app.js counts once and types.ts gets none.
  // "./ok.py" and "ok.py" stay apart, because each check keeps the path as it was spelled.
  const Json checks = checks_after({"app.js", "tool.py", "app.js", "config.JSON", "types.ts", "./ok.py", "ok.py"});
  ASSERT_EQ(checks.size(), 5u) << checks.dump(1);
  EXPECT_EQ(checks[0]["kind"], "node_check");
  EXPECT_EQ(checks[0]["status"], "failed");
  EXPECT_NE(checks[0]["detail"].get<std::string>().find("SyntaxError"), std::string::npos);
  EXPECT_EQ(checks[1]["kind"], "python_compile");
  EXPECT_EQ(checks[1]["status"], "failed");
  EXPECT_NE(checks[1]["detail"].get<std::string>().find("SyntaxError"), std::string::npos);
  EXPECT_EQ(checks[2]["kind"], "json_parse");
  // The upper-case extension still selects the JSON check, and the comment line in the file is
  // enough to fail it.
  EXPECT_EQ(checks[2]["status"], "failed");
  EXPECT_EQ(checks[3], (Json{{"path", "./ok.py"},
                             {"kind", "python_compile"},
                             {"label", "python compile"},
                             {"status", "passed"},
                             {"detail", ""}}));
  EXPECT_EQ(checks[4]["path"], "ok.py");
  // Byte-code went to a scratch folder, never into the project.
  EXPECT_FALSE(stdfs::exists(root.path() / "__pycache__"));
}

// A project can hold files named like the checkers' own modules, and the
// person's NODE_OPTIONS may name a relative hook. Each planted file writes a
// marker when run; after the checks there is none, and the real checkers
// passed the files.
TEST_F(MutationChecksIntegration, ChecksNeverRunAFileOfTheProject) {
  support::TempDir marks("vv-mut-marks");
  support::ScopedEnv env;
  env.set("NODE_OPTIONS", "--require ./hook.js");
  struct Plant {
    std::string written;
    std::string planted;
    std::string code;
  };
  auto python_marker = [&](const std::string& name) {
    // dump() adds the quotes and escapes the path, so the result serves as a string literal in
    // both Python and JavaScript.
    return "open(" + platform::Json((marks.path() / name).string()).dump() + ", 'w').write('ran')\n";
  };
  // The plants sit at the root and beside the checked file. Node resolves "./hook.js" against its
  // working directory, so the hook in web/ covers a check started from the folder of app.js.
  const Plant plants[] = {
      {"tool.py", "py_compile.py", python_marker("py_compile")},
      {"pkg/mod.py", "pkg/traceback.py", python_marker("traceback")},
      {"web/app.js", "web/hook.js",
       "require('fs').writeFileSync(" + platform::Json((marks.path() / "hook").string()).dump() + ", 'ran');\n"},
  };
  std::vector<std::string> written;
  for (const auto& plant : plants) {
    root.file(plant.planted, plant.code);
    root.file(plant.written, plant.written.ends_with(".py") ? "x = 1\n" : "const x = 1;\n");
    written.push_back(plant.written);
  }
  const Json checks = checks_after(written);
  ASSERT_EQ(checks.size(), std::size(plants)) << checks.dump(1);
  for (const auto& check : checks) EXPECT_EQ(check["status"], "passed") << check.dump();
  // A passed status alone would not show that a planted file ran first, so any entry in the marker
  // folder is a failure.
  for (const auto& entry : stdfs::directory_iterator(marks.path())) ADD_FAILURE() << "ran: " << entry.path();
}

TEST_F(MutationChecksIntegration, MissingHungAndDeletedFilesAreHandled) {
  root.file("a.js", "let a = 1;\n");
  services.check_search_path = "";
  Json missing = checks_after({"a.js", "gone.js"});
  // The deleted gone.js yields no entry, while a.js, which exists, yields one that says why it
  // could not be checked.
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0]["detail"], "node not available (No such file or directory)");

  support::TempDir bin("vv-mut-bin");
  // The unnamed stream closes at the end of this statement. The script has to be closed before it
  // is started, since Linux refuses to execute a file that is open for writing.
  std::ofstream(bin.path() / "node") << "#!/bin/sh\nsleep 5\n";
  stdfs::permissions(bin.path() / "node", stdfs::perms::owner_all);
  services.check_search_path = bin.text();
  services.time_limit = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  Json hung = checks_after({"a.js"});
  // The bound lies below the script's 5 second sleep, so waiting for the script to end by itself
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_EQ(hung[0]["status"], "failed");
  EXPECT_EQ(hung[0]["detail"], "node did not finish within 200 ms; the check was stopped.");

  EXPECT_TRUE(checks_after({"readme.md"}).is_null());
}

TEST(MutationCheckNotes, DetailIsShortenedFromItsTailAndNotesRender) {
  const std::string long_text = "\r\n" + std::string(3800, 'x') + std::string(1200, 'y') + "\r\n";
  const std::string tail = truncate_detail(long_text);
  // The outer line breaks go first, then the last 1199 characters stay behind the ellipsis: 1 +
  // 1199 = 1200. A text of exactly 1200 is left whole.
  EXPECT_EQ(tail, "…" + std::string(1199, 'y'));
  EXPECT_EQ(truncate_detail(std::string(1200, 'z')), std::string(1200, 'z'));
  EXPECT_EQ(truncate_detail("a\r\nb"), "a\nb");
  // A cut inside a multi-byte character moves to the next character start.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "é";
  const std::string cut = truncate_detail(wide);
  // The limit counts bytes: 700 two-byte characters make 1400. Keeping 1199 would start inside a
  // character, so 1198 remain, and the three-byte ellipsis brings the result to 1201.
  EXPECT_LE(cut.size(), 1202u);
  EXPECT_TRUE(cut.starts_with("…é"));

  // The second entry has no label, so its note falls back to the kind; an empty detail adds no
  // line.
  const std::vector<ArchitectureFileCheck> checks{{"a.py", "python_compile", "python compile", "line 1\nline 2", false},
                                                  {"b.json", "json_parse", "", "", true},
                                                  {"c.js", "node_check", "node check", "", false}};
  EXPECT_EQ(format_architecture_file_check_notes(checks),
            "━━━ ARCHITECTURE CHECK ━━━\na.py — python compile: failed\nline "
            "1\nline 2\nb.json — json_parse: "
            "passed\nc.js — node check: failed");
  EXPECT_EQ(format_architecture_file_check_notes({}), "");
  const Json read_back{{"architectureFileChecks", Json::array({{{"path", " x.py "}, {"status", "PASSED"}},
                                                               {{"path", " "}, {"status", "passed"}}})}};
  const auto back = house_tools::mutations::architecture_file_checks_from_result(read_back);
  // The path is trimmed and the entry with a blank path is dropped. "PASSED" does not count as
  // passed, because the status is matched with its case.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, "x.py");
  EXPECT_FALSE(back[0].passed);
}

}  // namespace
