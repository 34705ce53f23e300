// The operating-system integration commands against stub programs on PATH
// that record how they were started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>

#include "desktop/os_integration.hpp"
#include "support/paths_fixture.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using namespace app_shell;
using namespace desktop;
using platform::Json;
namespace stdfs = std::filesystem;

// One run of a stub: its working folder, then its arguments.
struct Launch {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const Launch&, const Launch&) = default;
};

void PrintTo(const Launch& run, std::ostream* out) {
  *out << "cwd=" << run.cwd << " args=";
  for (const auto& arg : run.args) *out << "[" << arg << "]";
}

struct OsIntegrationStubs : ::testing::Test {
  paths_test::TempHome home;
  paths_test::TempDir bin;
  paths_test::TempDir logs;
  paths_test::TempDir work;
  support::RecordingApp app = start();

  OsIntegrationStubs() {
    // Only the stubs, with which and sh, are on PATH: a real terminal or
    // editor on this machine can never be started by a test.
    home.env().set("PATH", bin.text());
    home.env().set("TERMINAL", std::nullopt);
    stdfs::create_symlink("/usr/bin/which", bin.path() / "which");
    stdfs::create_symlink("/bin/sh", bin.path() / "sh");
  }

  static support::RecordingApp start() {
    auto table = std::make_shared<CommandTable>();
    EXPECT_TRUE(register_os_integration_commands(*table));
    return support::RecordingApp::start(table);
  }

  // A program that appends its run to logs/<name>.log and exits with `status`.
  // The run is written in one piece, so runs launched together never interleave.
  void stub(const std::string& name, int status = 0) {
    const auto path = bin.path() / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "r=$(printf 'cwd %s\\n' \"$PWD\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done;"
                        << " printf 'end')\n"
                        << "printf '%s\\n' \"$r\" >> '" << (logs.path() / (name + ".log")).string() << "'\n"
                        << "exit " << status << "\n";
    ::chmod(path.c_str(), 0755);
  }

  std::vector<Launch> runs_now(const std::string& name) {
    std::ifstream in(logs.path() / (name + ".log"));
    std::vector<Launch> runs;
    Launch current;
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("cwd ")) current.cwd = line.substr(4);
      if (line.starts_with("arg ")) current.args.push_back(line.substr(4));
      if (line == "end") runs.push_back(std::exchange(current, {}));
    }
    return runs;
  }

  // Launched programs are not waited for; give them the test guard to log.
  std::vector<Launch> runs(const std::string& name, std::size_t count = 1) {
    auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    for (;;) {
      auto seen = runs_now(name);
      if (seen.size() >= count || std::chrono::steady_clock::now() >= deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }

  std::string cwd() const { return stdfs::current_path().string(); }
};

TEST_F(OsIntegrationStubs, ExternalAddressesOpenOnlyForWebAndMailSchemes) {
  stub("xdg-open");
  for (const char* url : {"https://example.invalid/a b", "HTTP://example.invalid", "mailto:someone@example.invalid"}) {
    EXPECT_EQ(call("virelo_open_external_url", {{"url", url}}), CommandReply(Json(nullptr))) << url;
  }
  for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", "/usr/bin/xterm", "smb://host/x", ""}) {
    EXPECT_EQ(call("virelo_open_external_url", {{"url", url}}).error(), std::string(URL_SCHEME_REFUSED_TEXT)) << url;
  }
  auto seen = runs("xdg-open", 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  seen = runs_now("xdg-open");
  ASSERT_EQ(seen.size(), 3u);
  std::vector<std::vector<std::string>> args;
  for (const auto& run : seen) args.push_back(run.args);
  std::sort(args.begin(), args.end());
  EXPECT_EQ(args, (std::vector<std::vector<std::string>>{
                      {"HTTP://example.invalid"}, {"https://example.invalid/a b"}, {"mailto:someone@example.invalid"}}));
}

TEST_F(OsIntegrationStubs, PathsAreTrimmedCheckedAndHandedOverAbsolute) {
  stub("xdg-open");
  const auto file = work.file("my notes.txt");
  EXPECT_EQ(call("virelo_open_path_with_system", {{"path", "   "}}).error(), "Path is empty.");
  EXPECT_EQ(call("virelo_open_path_with_system", {{"path", " /tmp/vv-no-such-thing "}}).error(),
            "Path not found: /tmp/vv-no-such-thing");
  ASSERT_TRUE(call("virelo_open_path_with_system", {{"path", "\t" + file.string() + " "}}));
  EXPECT_EQ(runs("xdg-open"), (std::vector<Launch>{{cwd(), {file.string()}}}));

  // A file named like an option reaches the program as an absolute path.
  const auto option_like = work.file("--help");
  const auto here = stdfs::current_path();
  stdfs::current_path(work.path());
  auto reply = call("virelo_open_path_with_system", {{"path", "--help"}});
  stdfs::current_path(here);
  ASSERT_TRUE(reply) << reply.error();
  auto seen = runs("xdg-open", 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, std::vector<std::string>{option_like.string()});
}

TEST_F(OsIntegrationStubs, RevealAsksTheFileManagerWithAnEncodedUri) {
  stub("dbus-send");
  stub("xdg-open");
  const auto file = work.file("a dir/50% #1?.txt");
  ASSERT_TRUE(call("virelo_reveal_in_file_manager", {{"path", file.string()}}));
  const std::string encoded = "file://" + work.text() + "/a%20dir/50%25%20%231%3F.txt";
  EXPECT_EQ(runs("dbus-send"),
            (std::vector<Launch>{{cwd(),
                               {"--session", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                "array:string:" + encoded, "string:"}}}));
  EXPECT_TRUE(runs_now("xdg-open").empty());
}

TEST_F(OsIntegrationStubs, RevealFallsBackToOpeningTheFolder) {
  stub("dbus-send", 1);
  stub("xdg-open");
  const auto folder = work.folder("a dir");
  const auto file = work.file("a dir/x.txt");
  ASSERT_TRUE(call("virelo_reveal_in_file_manager", {{"path", file.string()}}));
  ASSERT_TRUE(call("virelo_reveal_in_file_manager", {{"path", folder.string()}}));
  EXPECT_EQ(runs("xdg-open", 2), (std::vector<Launch>{{cwd(), {folder.string()}}, {cwd(), {folder.string()}}}));
}

TEST_F(OsIntegrationStubs, TerminalOpensInTheFolderWithTheUsersCommand) {
  stub("konsole");
  stub("gnome-terminal");
  const auto folder = work.folder("proj");
  const auto file = work.file("proj/main.c");
  struct Case {
    const char* what;
    Json args;
    std::vector<std::string> expected;
  } cases[] = {
      {"folder with a command", {{"path", folder.string()}, {"command", "  npm test "}},
       {"--working-directory", folder.string(), "--", "bash", "-lc", "npm test; exec bash"}},
      {"file opens in its parent", {{"path", file.string()}}, {"--working-directory", folder.string()}},
      {"blank command means none", {{"path", folder.string()}, {"command", " \t"}},
       {"--working-directory", folder.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(call("virelo_open_path_in_terminal", c.args));
    auto seen = runs("gnome-terminal");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Launch{cwd(), c.expected}));
    stdfs::remove(logs.path() / "gnome-terminal.log");
  }
  EXPECT_TRUE(runs_now("konsole").empty());
}

TEST_F(OsIntegrationStubs, TerminalFromTheEnvironmentOrTheLastResortStartsInTheFolder) {
  const auto folder = work.folder("proj");
  stub("x-terminal-emulator");
  stub("my-term");
  home.env().set("TERMINAL", "  my-term ");
  ASSERT_TRUE(call("virelo_open_path_in_terminal", {{"path", folder.string()}, {"command", "make"}}));
  EXPECT_EQ(runs("my-term"), (std::vector<Launch>{{folder.string(), {"bash", "-lc", "make; exec bash"}}}));

  home.env().set("TERMINAL", "not-installed");
  ASSERT_TRUE(call("virelo_open_path_in_terminal", {{"path", folder.string()}}));
  EXPECT_EQ(runs("x-terminal-emulator"), (std::vector<Launch>{{folder.string(), {}}}));
}

TEST_F(OsIntegrationStubs, TerminalRefusals) {
  EXPECT_EQ(call("virelo_open_path_in_terminal", {{"path", work.text()}}).error(),
            "No supported terminal emulator was found on this machine.");
  stub("kitty");
  // A bare name in the working folder has no parent to open in.
  const auto here = stdfs::current_path();
  stdfs::current_path(work.path());
  work.file("loose.txt");
  auto reply = call("virelo_open_path_in_terminal", {{"path", "loose.txt"}});
  stdfs::current_path(here);
  EXPECT_EQ(reply.error(), "Could not determine a directory for Terminal from: loose.txt");
}

TEST_F(OsIntegrationStubs, EditorsAreChosenFirstThenTheFileIsOpened) {
  const auto file = work.file("x.rs");
  EXPECT_EQ(call("virelo_detect_preferred_editor"), CommandReply(Json(nullptr)));
  EXPECT_EQ(call("virelo_open_path_in_editor", {{"path", "/tmp/vv-no-such-thing"}}).error(),
            "No supported IDE was found on this machine.");
  EXPECT_EQ(call("virelo_open_path_in_editor", {{"path", file.string()}, {"editorId", "code "}}).error(),
            "Unknown editor: code ");
  EXPECT_EQ(call("virelo_open_path_in_editor", {{"path", file.string()}, {"editorId", "zed"}}).error(),
            "Zed is not available on PATH.");

  stub("cursor");
  stub("code");
  auto detected = call("virelo_detect_preferred_editor");
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->text(), R"({"id":"cursor","label":"Cursor","appName":"Cursor"})");

  auto chosen = call("virelo_open_path_in_editor", {{"path", " " + file.string()}, {"editorId", "code"}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->text(), R"({"id":"code","label":"VS Code","appName":"Visual Studio Code"})");
  EXPECT_EQ(runs("code"), (std::vector<Launch>{{cwd(), {file.string()}}}));
  EXPECT_TRUE(call("virelo_open_path_in_editor", {{"path", file.string()}, {"editorId", ""}}));
  EXPECT_EQ(runs("cursor"), (std::vector<Launch>{{cwd(), {file.string()}}}));
}

TEST_F(OsIntegrationStubs, CommandLookupRunsNothing) {
  stub("present");
  const auto marker = work.path() / "ran";
  for (const std::string& name : {"present; touch " + marker.string(), "$(touch " + marker.string() + ")", std::string("-v")}) {
    EXPECT_EQ(call("virelo_command_exists", {{"cmd", name}}), CommandReply(Json(false))) << name;
  }
  EXPECT_EQ(call("virelo_command_exists", {{"cmd", "present"}}), CommandReply(Json(true)));
  EXPECT_FALSE(stdfs::exists(marker));
  EXPECT_EQ(call("virelo_open_microphone_settings"), CommandReply(Json(nullptr)));
}

}  // namespace
