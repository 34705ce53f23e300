// The build check after an orchestrated turn, on the chat window's real
// terminal core and real bash: a project that compiles, one that does not,
// a command that cannot finish in time, and the gates that skip the check.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/automatic_verification/automatic_verification.hpp"
#include "host_chat_turn/automatic_verification/verification_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "terminal/core/core.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace host_chat_turn::automatic_verification {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// The chat id that SetUp binds to both the project folder and the window "main". phases() expects
// it in each build check event, so an event for another chat fails the test that reads it.
constexpr std::string_view THREAD = "thread-verify";

// Each test gets a new fixture object, and with it its own home, project folder, app and terminal
// core, so files written or removed by one test don't reach the next.
class AutomaticVerificationIntegration : public ::testing::Test {
 protected:
  // The ASSERTs here return from SetUp at the first failure, and gtest then skips the test body,
  // so no test runs on a half-built window.
  void SetUp() override {
    home.env().set("SHELL", "/bin/bash");
    lanes = chat_lanes::ChatLaneHost::create();
    app.state->manage(lanes);
    app.state->manage(bus);
    project = home.root() / "project";
    std::filesystem::create_directories(project / "pkg");
    // Without this file the check returns no records even for a bound chat and an existing source
    // file; the gates test removes it to show that.
    write("pyproject.toml", "[project]\nname = 'p'\n");
    ASSERT_TRUE(lanes->bind_chat(THREAD, project.string()));
    bus->bind_chat_window(THREAD, "main");

    ::terminal::config::TerminalConfig config;
    config.timings.stop_grace = 300ms;
    config.timings.reader_drain_limit = 3000ms;
    const char* path = std::getenv("PATH");
    // The path is copied into a string that the lambda owns, because the pointer from getenv can
    // go stale once the environment changes.
    config.login_path = [login = std::string(path ? path : "/usr/bin:/bin")] { return std::optional(login); };
    core = ::terminal::core::make_shared_core(std::move(config));
    auto registry = app.state->get<app_shell::AppRegistry>();
    ASSERT_TRUE(registry);
    auto windows = registry->windows.lock();
    ASSERT_TRUE(windows);
    (**windows)["main"].terminal_core = core;
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // command runs. It replaces an existing file but creates no folders, which is why SetUp makes
  // pkg first.
  void write(const std::string& relative, const std::string& text) {
    std::ofstream(project / relative) << text;
  }

  // Pass std::nullopt as the label for a turn that has no window.
  std::vector<Json> verify(std::vector<Json> receipts, std::optional<std::string> label = "main") {
    return run_automatic_verification(app.handle(), label, THREAD, receipts, {});
  }

  // The build check's progress phases the window received, in order.
  std::vector<std::string> phases() {
    app.shell->settle();
    std::vector<std::string> out;
    for (const auto& event : app.shell->events("main")) {
      // An event without an action reads as "" and is skipped like any other foreign event.
      if (event.name != turn_bus::NOTIFY_EVENT || event.payload.value("action", "") != "prep_activity") continue;
      const Json& body = event.payload["body"];
      EXPECT_EQ(body.value("threadId", ""), THREAD);
      // Kind and phase are joined into one string, for example "build_check:running", so a test
      // can compare the whole sequence at once.
      out.push_back(body.value("kind", "") + ":" + body.value("phase", ""));
    }
    return out;
  }

  // Declared before app, so it is built first and destroyed after it: the app never outlives its
  // home folder.
  support::TempHome home{"vv-verify"};
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus = std::make_shared<turn_bus::HostTurnDispatch>();
  ::terminal::core::SharedTerminalCore core;
  std::filesystem::path project;
};

TEST_F(AutomaticVerificationIntegration, APythonProjectThatCompilesPasses) {
  write("pkg/ok.py", "def f():\n    return 1\n");
  const auto records = verify({Json{{"path", "pkg/ok.py"}}});
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["status"], "passed") << record.dump(2);
  EXPECT_EQ(record["summary"], BUILD_PASSED_TEXT);
  EXPECT_EQ(record["kind"], "automatic_build_check");
  EXPECT_EQ(record["command"], "python3 -m compileall -q .");
  EXPECT_EQ(record["cwd"], ".");
  EXPECT_EQ(record["detail"], "");
  EXPECT_EQ(record["exitCode"], 0);
  EXPECT_TRUE(record.contains("text"));
  // Keys in byte order, as the turn receipt carries them.
  std::vector<std::string> keys;
  for (auto& [key, value] : record.items()) keys.push_back(key);
  // Comparing the whole list also fails on a key that was added or dropped.
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "cwd", "detail", "ecosystem", "exitCode", "kind", "label",
                                            "status", "summary", "text"}));
  EXPECT_EQ(phases(), (std::vector<std::string>{"build_check:running", "build_check:done"}));
}

TEST_F(AutomaticVerificationIntegration, ASyntaxErrorFailsWithTheCompilersWords) {
  write("pkg/broken.py", "def f(:\n    return 1\n");
  const auto records = verify({Json{{"path", "pkg/broken.py"}}});
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["status"], "failed") << record.dump(2);
  EXPECT_EQ(record["summary"], BUILD_FAILED_TEXT);
  EXPECT_NE(record["exitCode"], 0);
  EXPECT_NE(record.value("detail", "").find("SyntaxError"), std::string::npos) << record.dump(2);
  // On failure the detail repeats the text; on a pass it is empty.
  EXPECT_EQ(record["detail"], record["text"]);
  EXPECT_EQ(phases(), (std::vector<std::string>{"build_check:running", "build_check:error"}));
}

TEST_F(AutomaticVerificationIntegration, TheGatesSkipTheCheckWithoutAWord) {
  // The file exists, so the skips below can't be put down to a missing source file.
  write("pkg/ok.py", "x = 1\n");
  EXPECT_TRUE(verify({Json{{"path", "  "}}}).empty());
  EXPECT_TRUE(verify({Json{{"path", "pkg/ok.py"}}}, std::nullopt).empty());
  EXPECT_TRUE(run_automatic_verification(app.handle(), "main", "unbound-thread", {Json{{"path", "pkg/ok.py"}}}, {})
                  .empty());
  // This has to stay the last case: the ones above need the project file in place, so that each is
  // skipped for its own reason alone.
  std::filesystem::remove(project / "pyproject.toml");
  EXPECT_TRUE(verify({Json{{"path", "pkg/ok.py"}}}).empty());
  EXPECT_TRUE(phases().empty());
}

TEST_F(AutomaticVerificationIntegration, AFailingCFileThroughMakeIsAFailedBoundaryWithTheCompilersWords) {
  // The failed compile leaves no app behind, so the second make runs cc again whatever the file
  // times say.
  write("Makefile", "app: broken.c\n\tcc -o app broken.c\n");
  write("broken.c", "int main(void) { return missing_symbol; }\n");
  auto ran = run_command("make", project, 60s, {app.handle(), "main", std::string(THREAD)}, false);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(boundary_passed(*ran));
  // A missing exit code counts as 0 here and fails the expectation.
  EXPECT_NE(ran->exit_code.value_or(0), 0);
  // Searched after truncation, so the compiler's message must survive the cut.
  const std::string detail = truncate_detail(ran->recent_output);
  EXPECT_NE(detail.find("missing_symbol"), std::string::npos) << detail;

  write("broken.c", "int main(void) { return 0; }\n");
  ran = run_command("make", project, 60s, {app.handle(), "main", std::string(THREAD)}, false);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(boundary_passed(*ran)) << ran->recent_output;
}

TEST_F(AutomaticVerificationIntegration, ACommandPastItsTimeLimitIsStoppedAndReportedAsAnError) {
  const auto started = std::chrono::steady_clock::now();
  // The 15 s bound below lies well under the 30 s sleep, so waiting the command out fails the
  // test, yet it leaves room beyond the 2 s limit for the 300 ms stop grace and the 3 s reader
  // drain.
  auto ran = run_command("sleep 30; echo never", project, 2s, {app.handle(), "main", std::string(THREAD)}, false);
  const auto took = std::chrono::steady_clock::now() - started;
  // Running out of time gives an error and no result, unlike a command that exits non-zero, which
  // gives a result whose boundary did not pass.
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "The command was still running after 2 s and was stopped.");
  EXPECT_LT(took, 15s);
}

}  // namespace
}  // namespace host_chat_turn::automatic_verification
