// Framework scaffolds in a job chat's folder: the baked Vite files byte for
// byte, the pinned Next install command, the refusals that keep a scaffold
// from ever overwriting a file, and the backend's install with its window
// notices and cancellation.

#include "tavrin_host/scaffolds/scaffolds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../backend/backend_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using backend_test::BackendHarness;
using backend_test::JOB;
using platform::Json;
using namespace tavrin_host::scaffolds;

// The chat that bind() ties to the harness folder. Installs and reads name this thread, and the
// folder is found through it.
constexpr std::string_view SCAFFOLD_THREAD = "thread-00000000000000000000000000scaff1";

// Returns a reference into the caller's vector, which must therefore outlive it. A missing path
// throws with its name, so the test fails there and not on an unrelated comparison.
const BakedFile& named(const std::vector<BakedFile>& files, std::string_view path) {
  for (const auto& file : files) {
    if (file.path == path) return file;
  }
  throw std::runtime_error("no baked file " + std::string(path));
}

// Opens in binary mode so that line endings are compared as stored. A file that cannot be opened
// reads as an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(JoinRoot, Table) {
  struct Case {
    std::string root;
    std::string name;
    std::string want;
  };
  // The root is trimmed, its backslashes become slashes and its trailing slash goes, so "
  // web\app/ " with "/index.html" gives web/app/index.html. A root of ".", "/" or nothing adds no
  // prefix, while "./web" keeps its dot. The last row shows that a backslash in the name is left
  // alone.
  for (const auto& c : std::vector<Case>{{".", "package.json", "package.json"},
                                         {"  web\\app/ ", "/index.html", "web/app/index.html"},
                                         {"./web", "src/main.tsx", "./web/src/main.tsx"},
                                         {"/", "package.json", "package.json"},
                                         {"", "a\\b", "a\\b"}}) {
    EXPECT_EQ(join_root(c.root, c.name), c.want) << c.root << " + " << c.name;
  }
}

TEST(BakedFiles, JavaScriptSetByteForByte) {
  const auto files = vite_jsx_files(".");
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  // The order is part of the contract: the install summary lists files in this order, and another
  // test takes the manifest with front().
  EXPECT_EQ(paths, (std::vector<std::string>{"package.json", "vite.config.js", "index.html", "src/main.jsx",
                                             "src/App.jsx", "src/index.css", ".gitignore"}));
  // Compared as text and not as parsed JSON, so the alphabetical keys, the two-space indent and
  // the final newline are fixed as well.
  EXPECT_EQ(named(files, "package.json").content,
            "{\n"
            "  \"dependencies\": {\n"
            "    \"react\": \"^19.0.0\",\n"
            "    \"react-dom\": \"^19.0.0\"\n"
            "  },\n"
            "  \"devDependencies\": {\n"
            "    \"@vitejs/plugin-react\": \"^4.3.4\",\n"
            "    \"vite\": \"^6.0.0\"\n"
            "  },\n"
            "  \"name\": \"app\",\n"
            "  \"private\": true,\n"
            "  \"scripts\": {\n"
            "    \"build\": \"vite build\",\n"
            "    \"dev\": \"vite\",\n"
            "    \"preview\": \"vite preview\"\n"
            "  },\n"
            "  \"type\": \"module\",\n"
            "  \"version\": \"0.0.0\"\n"
            "}\n");
  const std::string html = named(files, "index.html").content;
  EXPECT_EQ(html.size(), 290u);
  EXPECT_EQ(html,
            "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
            "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
            "    <title>App</title>\n  </head>\n  <body>\n    <div id=\"root\"></div>\n"
            "    <script type=\"module\" src=\"/src/main.jsx\"></script>\n  </body>\n</html>\n");
  EXPECT_EQ(named(files, "src/App.jsx").content, "export default function App() {\n  return <main>App</main>;\n}\n");
  EXPECT_EQ(named(files, ".gitignore").content, "node_modules\ndist\ndist-ssr\n*.local\n.DS_Store\n");
  EXPECT_EQ(named(files, "vite.config.js").content,
            "import { defineConfig } from 'vite';\nimport react from '@vitejs/plugin-react';\n\n"
            "export default defineConfig({\n  plugins: [react()],\n});\n");
}

TEST(BakedFiles, TypeScriptSetByteForByte) {
  // The root already ends in a slash. The paths below must still have just one between root and
  // name.
  const auto files = vite_tsx_files("web/");
  ASSERT_EQ(files.size(), 11u);
  EXPECT_EQ(files.front().path, "web/package.json");
  EXPECT_EQ(files.back().path, "web/.gitignore");
  EXPECT_EQ(named(files, "web/tsconfig.json").content,
            "{\n  \"files\": [],\n  \"references\": [\n    {\n      \"path\": \"./tsconfig.app.json\"\n    },\n"
            "    {\n      \"path\": \"./tsconfig.node.json\"\n    }\n  ]\n}\n");
  EXPECT_EQ(named(files, "web/tsconfig.node.json").content,
            "{\n"
            "  \"compilerOptions\": {\n"
            "    \"allowImportingTsExtensions\": true,\n"
            "    \"isolatedModules\": true,\n"
            "    \"lib\": [\n      \"ES2023\"\n    ],\n"
            "    \"module\": \"ESNext\",\n"
            "    \"moduleDetection\": \"force\",\n"
            "    \"moduleResolution\": \"bundler\",\n"
            "    \"noEmit\": true,\n"
            "    \"noFallthroughCasesInSwitch\": true,\n"
            "    \"noUncheckedSideEffectImports\": true,\n"
            "    \"noUnusedLocals\": true,\n"
            "    \"noUnusedParameters\": true,\n"
            "    \"skipLibCheck\": true,\n"
            "    \"strict\": true,\n"
            "    \"target\": \"ES2023\",\n"
            "    \"tsBuildInfoFile\": \"./node_modules/.tmp/tsconfig.node.tsbuildinfo\"\n"
            "  },\n"
            "  \"include\": [\n    \"vite.config.ts\"\n  ]\n"
            "}\n");
  // This config and the manifest are parsed and checked by key, so their layout is not fixed here,
  // unlike the two configs above.
  const auto app = Json::parse(named(files, "web/tsconfig.app.json").content);
  EXPECT_EQ(app["compilerOptions"]["jsx"], "react-jsx");
  EXPECT_EQ(app["compilerOptions"]["useDefineForClassFields"], true);
  // The outer parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the commas inside them.
  EXPECT_EQ(app["compilerOptions"]["lib"], (Json{"ES2022", "DOM", "DOM.Iterable"}));
  EXPECT_EQ(app["include"], (Json{"src"}));
  const auto manifest = Json::parse(named(files, "web/package.json").content);
  EXPECT_EQ(manifest["scripts"]["build"], "tsc -b && vite build");
  EXPECT_EQ(manifest["devDependencies"]["typescript"], "~5.7.0");
  EXPECT_EQ(named(files, "web/src/vite-env.d.ts").content, "/// <reference types=\"vite/client\" />\n");
  EXPECT_EQ(named(files, "web/src/vite-env.d.ts").content.size(), 38u);
  // The size is the same as that of the page baked at ".". A script path that included the web/
  // root would be four characters longer and break this.
  EXPECT_EQ(named(files, "web/index.html").content.size(), 290u);
  // The exclamation mark is TypeScript's non-null assertion. The lookup may return null by its
  // type, which strict checking would not accept as a root element.
  EXPECT_NE(named(files, "web/src/main.tsx").content.find("getElementById('root')!)"), std::string::npos);

  // The kind is trimmed and matched without regard to case.
  EXPECT_EQ(baked_framework_files(" Vite-TSX ", "web/")->size(), 11u);
  // next is a valid scaffold kind elsewhere, but it is installed by a command and has no baked
  // files, so this function refuses it. A blank kind is reported as "none".
  EXPECT_EQ(baked_framework_files("next", ".").error(),
            "Architecture only bakes vite-jsx and vite-tsx scaffolds (got \"next\").");
  EXPECT_EQ(baked_framework_files("  ", ".").error(),
            "Architecture only bakes vite-jsx and vite-tsx scaffolds (got \"none\").");
}

TEST(NextInstallCommand, PinnedOneQuotedRoot) {
  // The expected command is built from the same version constant the code uses, so moving the pin
  // needs no change here.
  const std::string pinned = "npx --yes create-next-app@" + std::string(CREATE_NEXT_APP_VERSION) + " ";
  const std::string flags =
      " --ts --eslint --tailwind --app --src-dir --import-alias \"@/*\" --use-npm --disable-git --no-agents-md --yes";
  // A blank root means the chat's own folder, written as a quoted dot.
  EXPECT_EQ(next_framework_install_command("  "), pinned + "'.'" + flags);
  EXPECT_EQ(next_framework_install_command(" web "), pinned + "'web'" + flags);
  // A single quote cannot be escaped inside single quotes in a shell. The text is closed, an
  // escaped quote is added and the quoting is opened again, so it's becomes 'it'\''s' and remains
  // one argument.
  EXPECT_EQ(next_framework_install_command("it's"), pinned + "'it'\\''s'" + flags);
  EXPECT_EQ(next_framework_install_command(".").find("@latest"), std::string::npos);
}

TEST(TerminalCompleted, Table) {
  struct Case {
    std::string status;
    std::optional<std::int32_t> exit;
    bool want;
  };
  // Needs the status "completed", trimmed and in any case, together with an exit code that is zero
  // or absent. An exit code of 0 alone is not enough, as the running row shows.
  for (const auto& c : std::vector<Case>{{" Completed ", std::nullopt, true},
                                         {"completed", 0, true},
                                         {"completed", 1, false},
                                         {"failed", std::nullopt, false},
                                         {"running", 0, false}}) {
    ::terminal::boundary::TerminalBoundary boundary;
    boundary.status = c.status;
    boundary.exit_code = c.exit;
    EXPECT_EQ(terminal_completed(boundary), c.want) << c.status;
  }
}

// Wraps a whole backend harness, so the scaffold functions can be called directly and also through
// the backend's own install, against the same folder.
class Scaffold : public ::testing::Test {
 protected:
  // Ties the job to the main window before each test body, for the backend installs that report
  // their progress there.
  void SetUp() override { b.h.turn.bus->bind_job_window(JOB, "main"); }
  void bind() { ASSERT_TRUE(b.h.lanes->bind_chat(SCAFFOLD_THREAD, b.root())); }
  app_shell::AppHandle app() { return b.h.turn.handle(); }
  // The window is optional because only the next kind needs a terminal. The baked kinds write
  // their files without one.
  platform::Result<std::string> install(std::string_view kind, std::string_view root,
                                        std::optional<std::string> window = std::nullopt) {
    return install_framework_scaffold(app(), SCAFFOLD_THREAD, kind, root, window);
  }
  // Lists the phases in the order the window got them. A notice without a phase adds an empty
  // string, so it still shows up in a comparison.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const Json& body : b.notifies("prep_activity")) out.push_back(body.value("phase", ""));
    return out;
  }

  BackendHarness b;
};

TEST_F(Scaffold, BakesTheTypeScriptSetAndReadsItBack) {
  bind();
  // The blank root must be reported as "." in the summary.
  auto baked = install("vite-tsx", " ");
  ASSERT_TRUE(baked) << baked.error();
  std::string want = "Baked vite-tsx scaffold at . (11 files).";
  // Builds the expected summary from the same file set that is checked on disk, so a file left out
  // of either one fails the test.
  for (const auto& file : vite_tsx_files(".")) {
    want += "\n- " + file.path;
    EXPECT_EQ(slurp(b.h.root / file.path), file.content) << file.path;
  }
  EXPECT_EQ(*baked, want);
}

TEST_F(Scaffold, KindAndRootAsGiven) {
  bind();
  auto jsx = install(" VITE-JSX ", "web/");
  ASSERT_TRUE(jsx) << jsx.error();
  // The kind is reported in its normalised form, but the root is echoed as given, with its
  // trailing slash. The file paths do not double that slash.
  EXPECT_TRUE(jsx->starts_with("Baked vite-jsx scaffold at web/ (7 files).\n- web/package.json\n")) << *jsx;
  EXPECT_TRUE(fs::exists(b.h.root / "web" / "src" / "main.jsx"));

  struct Case {
    std::string kind;
    std::string error;
  };
  // A refused kind is quoted after trimming and lowering, so "React" appears as "react".
  for (const auto& c : std::vector<Case>{
           {"React", "Architecture only scaffolds vite-jsx, vite-tsx, or next (got \"react\")."},
           {"  ", "Architecture only scaffolds vite-jsx, vite-tsx, or next (got \"none\")."},
       }) {
    auto refused = install(c.kind, "other");
    ASSERT_FALSE(refused) << c.kind;
    EXPECT_EQ(refused.error(), c.error);
  }
  // The kind is checked before anything is created, so not even the target folder appears.
  EXPECT_FALSE(fs::exists(b.h.root / "other"));

  // A blank thread id counts as missing. Without a thread there is no bound chat and so no folder
  // to write to.
  auto no_thread = install_framework_scaffold(app(), "  ", "vite-jsx", ".", std::nullopt);
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error(), "Framework scaffold requires threadId (chat lane bind).");
}

TEST_F(Scaffold, NeverOverwritesAFileWithText) {
  bind();
  struct Case {
    const char* name;
    std::string kind;
    std::string existing;  // relative to the folder
    std::string error;
  };
  // The next case passes no window, yet it gets the manifest refusal and not the one about the
  // terminal, which shows the order of those checks. The last case has no manifest, so the refusal
  // there comes from looking at the rest of the set.
  const std::vector<Case> cases{
      {"a manifest refuses every kind", "vite-jsx", "package.json",
       "Refusing to scaffold vite-jsx at .: package.json already exists."},
      {"a manifest refuses next before any terminal is needed", "next", "package.json",
       "Refusing to scaffold next at .: package.json already exists."},
      {"any other file of the set", "vite-tsx", "src/App.tsx",
       "Refusing to scaffold vite-tsx at .: src/App.tsx already exists."},
  };
  for (const auto& c : cases) {
    // Empties the folder completely, so the file written next is the only one that can cause the
    // refusal.
    fs::remove_all(b.h.root);
    b.write(c.existing, "keep me\n");
    auto refused = install(c.kind, ".");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    // Nothing was written, and the user's file is untouched.
    EXPECT_EQ(slurp(b.h.root / c.existing), "keep me\n") << c.name;
    // The file is in both baked sets and is not one of the existing files above, so finding it
    // would mean a refused install had begun to write.
    EXPECT_FALSE(fs::exists(b.h.root / ".gitignore")) << c.name;
  }

  // A manifest of blanks holds nothing to lose.
  fs::remove_all(b.h.root);
  // The existing manifest is not empty in bytes, only in text. It is replaced by the baked one, so
  // the refusal depends on content and not on the file being there.
  b.write("package.json", " \n");
  auto blank = install("vite-jsx", ".");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(slurp(b.h.root / "package.json"), vite_jsx_files(".").front().content);
}

TEST_F(Scaffold, NextNeedsTheWindowsTerminal) {
  bind();
  // A window label of blanks is treated like no label at all.
  for (const std::optional<std::string>& window : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto next = install(" Next ", "web", window);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "Next.js scaffold requires a window terminal core (chat lane window).");
  }
}

// The real install: create-next-app from npm's registry at the pinned
// release, run in the window's terminal. Skipped where npm or its registry
// cannot be reached.
TEST_F(Scaffold, NextInstallsThePinnedReleaseWithItsLockfile) {
  // Asks the registry for the exact pinned release, so an unavailable version skips the test as
  // well. The time limit keeps a dead network from hanging the run, and only the exit status
  // matters.
  const std::string probe = "timeout 20 npm view create-next-app@" + std::string(CREATE_NEXT_APP_VERSION) +
                            " version >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << "npm or its registry is not reachable; the Next.js install is not tried";
  }
  // Packages already in npm's cache are taken from it, and the audit and
  // funding requests are left out, to keep the run short.
  ::setenv("npm_config_prefer_offline", "true", 1);
  ::setenv("npm_config_audit", "false", 1);
  ::setenv("npm_config_fund", "false", 1);
  bind();
  // Unlike the baked kinds, this needs the window label, since the command runs in that window's
  // terminal.
  auto next = install(" Next ", "web", "main");
  ASSERT_TRUE(next) << next.error();
  const auto manifest = Json::parse(slurp(b.h.root / "web" / "package.json"));
  // The dependency must equal the pinned version exactly. A range such as one with a caret would
  // fail here.
  EXPECT_EQ(manifest["dependencies"].value("next", ""), CREATE_NEXT_APP_VERSION) << manifest.dump(1);
  EXPECT_TRUE(fs::exists(b.h.root / "web" / "package-lock.json"));
  // This folder exists only if the --src-dir and --app flags both took effect.
  EXPECT_TRUE(fs::exists(b.h.root / "web" / "src" / "app"));

  // A second install finds the manifest and leaves it alone.
  auto again = install("next", "web", "main");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Refusing to scaffold next at web: web/package.json already exists.");
}

TEST_F(Scaffold, ReadWorkspaceFileMissingIsEmptyOutsideIsRefused) {
  bind();
  // A missing file is a success with empty text. The fallback "x" would show if it were an error
  // instead.
  EXPECT_EQ(read_workspace_file(app(), SCAFFOLD_THREAD, "nothing/here.json").value_or("x"), "");
  EXPECT_FALSE(read_workspace_file(app(), SCAFFOLD_THREAD, "../outside.json"));
  // These two bytes are not valid UTF-8. Such a file must give an error, because reading it as
  // empty would make it look like a missing one.
  b.write("bin.dat", std::string("\xff\xfe", 2));
  EXPECT_FALSE(read_workspace_file(app(), SCAFFOLD_THREAD, "bin.dat"));
}

TEST_F(Scaffold, BackendInstallTellsTheWindowAndMintsTheMapAgain) {
  bind();
  auto result = b.backend
                    ->install_framework(std::string(JOB), std::string(SCAFFOLD_THREAD), "Vite-JSX", ".", "Vite",
                                        std::nullopt, {})
                    .wait();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->install_summary.starts_with("Baked vite-jsx scaffold at . (7 files).")) << result->install_summary;
  // The baked set puts its sources under src, so the returned map has to describe the folder as it
  // is after the install.
  EXPECT_NE(result->workspace_map.find("src"), std::string::npos) << result->workspace_map;
  EXPECT_TRUE(result->has_source_files);
  const auto notes = b.notifies("prep_activity");
  ASSERT_EQ(notes.size(), 2u);
  // The notice carries the framework name as the caller wrote it, while the summary uses the
  // normalised kind.
  EXPECT_EQ(notes[0], (Json{{"jobId", JOB},
                            {"threadId", SCAFFOLD_THREAD},
                            {"kind", "scaffold"},
                            {"phase", "running"},
                            {"framework", "Vite-JSX"}}));
  EXPECT_EQ(notes[1]["phase"], "done");
  // The same five fields as the first notice and nothing more, so a finished install adds no extra
  // detail.
  EXPECT_EQ(notes[1].size(), 5u);

  // A second install over the first is refused and says "error".
  auto again = b.backend
                   ->install_framework(std::string(JOB), std::string(SCAFFOLD_THREAD), "vite-jsx", ".", "", std::nullopt,
                                       {})
                   .wait();
  ASSERT_FALSE(again);
  // The backend passes the scaffold's own error on without adding words to it.
  EXPECT_EQ(again.error(), "Refusing to scaffold vite-jsx at .: package.json already exists.");
  // The phases run over both installs. The refused one also announces "running" first, so a window
  // sees an end for every start.
  EXPECT_EQ(phases(), (std::vector<std::string>{"running", "done", "running", "error"}));
}

TEST_F(Scaffold, BackendInstallOfACancelledJobAnswersCancelled) {
  bind();
  platform::runtime::CancellationToken work;
  // Cancelled before the install is even called, so the outcome does not depend on timing.
  work.cancel();
  auto result = b.backend
                    ->install_framework(std::string(JOB), std::string(SCAFFOLD_THREAD), "vite-tsx", ".", "",
                                        std::nullopt, work)
                    .wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  // The install still announces itself and then closes with "error". There is no separate phase
  // for a cancel; only the returned error text tells the two apart.
  EXPECT_EQ(phases(), (std::vector<std::string>{"running", "error"}));
  // The manifest is the first file of the set, so its absence shows that the baking did not begin.
  EXPECT_FALSE(fs::exists(b.h.root / "package.json"));
}

}  // namespace
