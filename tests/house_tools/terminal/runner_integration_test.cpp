/*
 * Runs the terminal tool, its runner and the session controls against real bash processes on a
 * real terminal core, with timings shortened so that waits end soon. Commands go from the runner
 * to the core, watcher threads report boundaries and completions, and the test reads the outcome
 * or the recorded events. Stub programs at the front of PATH replace npm, pnpm and others, so an
 * install or a server start is a small script. The core is shared by several threads: it is used
 * under its lock, and the lock is let go before a test waits. Sessions left running by a test are
 * mostly stopped by hand at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/terminal/boundary_parse.hpp"
#include "house_tools/terminal/control.hpp"
#include "house_tools/terminal/native_stamp.hpp"
#include "house_tools/terminal/run_tool.hpp"
#include "house_tools/terminal/runner.hpp"
#include "terminal/core/core.hpp"
#include "house_tools/terminal/terminal_tool_fixture.hpp"

namespace house_tools::terminal {
namespace {

using namespace std::chrono_literals;
using dispatch::fixture::call;
using terminal_tool_test::ScriptedSideCalls;
using terminal_tool_test::Tree;
namespace stdfs = std::filesystem;

// Real bash and real compilers on a window core with short timings; PATH
// starts with a folder of stub programs.
class TerminalToolIntegration : public ::testing::Test {
 protected:
  // Sets up the core before each test. The stub folder already exists here because `stubs` is
  // declared before `core` and members are initialised before this body runs.
  TerminalToolIntegration() {
    ::terminal::config::TerminalConfig config;
    config.timings.poll_interval = 10ms;
    config.timings.exit_only_poll_interval = 50ms;
    config.timings.quiet_for_input = 250ms;
    config.timings.app_url_settle = 300ms;
    config.timings.default_deadline = 300ms;
    config.timings.run_app_ready_deadline = 800ms;
    config.timings.stop_grace = 300ms;
    const char* path = std::getenv("PATH");
    // The stub folder comes first, so a stub named `npm` is found before an installed one.
    // Programs without a stub, such as gcc, are still found further along.
    const std::string login = stubs.text() + ":" + (path ? path : "/usr/bin:/bin");
    config.login_path = [login] { return std::optional<std::string>(login); };
    core = ::terminal::core::make_shared_core(std::move(config));
  }

  // Each call gives a new runner on the same core, the same thread and the same cancel token, so a
  // session started through one can be stopped through another.
  NativeTerminalCoreRunner runner(RunnerTimings timings = fast_timings()) {
    return NativeTerminalCoreRunner(
        core, "thread-a",
        [log = log](std::string_view event, const platform::Json& payload) {
          // Events come from watcher threads as well as from the run, so appending needs the lock.
          std::lock_guard lock(log->mutex);
          log->events.emplace_back(std::string(event), payload);
        },
        cancel, timings);
  }

  // Static because it is the default argument of `runner`, where a non-static member function
  // cannot be called.
  static RunnerTimings fast_timings() {
    RunnerTimings timings;
    timings.wait_slice = 200ms;
    timings.reobserve_poll = 20ms;
    return timings;
  }

  // Writes an executable script into the folder that leads PATH. Without the execute permission
  // the shell could not run it as a command.
  void stub(const std::string& name, const std::string& script) {
    const auto path = stubs.file(name, "#!/bin/bash\n" + script + "\n");
    ::chmod(path.c_str(), 0755);
  }

  // Takes the whole tool path with the project as bound folder and no remembered directory.
  platform::Result<TerminalExecuteResult> run_in_project(const std::string& command) {
    auto adapter = runner();
    return execute_terminal({"call_1", command, std::nullopt, project.text()}, adapter, side_calls.hook());
  }

  Tree stubs;
  Tree project;
  ScriptedSideCalls side_calls;
  // Copies of the token share one state: cancelling the copy held by a helper thread stops the run
  // that was given this one.
  platform::runtime::CancellationToken cancel;
  ::terminal::core::SharedTerminalCore core;
  // Shared with the watcher threads: a session stopped at the end of a test
  // reports its completion after the fixture is gone.
  struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, platform::Json>> events;
  };
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  // These two references point into `log` and are initialised in declaration order, so they have
  // to stay below it.
  std::mutex& events_mutex = log->mutex;
  std::vector<std::pair<std::string, platform::Json>>& events = log->events;
};

TEST_F(TerminalToolIntegration, AFiniteCommandRunsToCompletionAndIsAnnounced) {
  auto adapter = runner();
  auto outcome = adapter.run_watched("echo hello; exit 3", project.text());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->cannot_complete);
  // A non-zero exit code makes the status "failed", but it is still an outcome and not an error of
  // the runner.
  EXPECT_EQ(outcome->boundary.status, "failed");
  EXPECT_EQ(outcome->boundary.exit_code, 3);
  EXPECT_NE(outcome->boundary.recent_output.find("hello"), std::string::npos);
  EXPECT_EQ(outcome->boundary.cwd, project.text());
  // Watcher threads may still be adding events while the list is read.
  std::lock_guard lock(events_mutex);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().first, TERMINAL_BOUNDARY_EVENT);
  EXPECT_EQ(events.front().second["sessionId"], outcome->boundary.session_id);
  EXPECT_TRUE(events.front().second["boundary"].is_object());
  // The packet travels as the core's text, as every other sender sends it.
  ASSERT_TRUE(events.front().second["packet"].is_string());
  EXPECT_EQ(platform::Json::parse(events.front().second["packet"].get<std::string>())["boundary"]["sessionId"],
            outcome->boundary.session_id);
}

// The window's terminal panel reads a finished session, which takes it out
// of the core, while the completion is still on its way to the run (here the
// window is slow to take the event): the run still answers with the output.
TEST_F(TerminalToolIntegration, AWindowReadOfTheFinishedSessionLeavesTheRunItsPacket) {
  RunnerTimings timings = fast_timings();
  // The 200 ms pause in the callback spans ten of these slices, so the run looks for its session
  // several times after the window has taken it.
  timings.wait_slice = 20ms;
  auto shared = core;
  NativeTerminalCoreRunner adapter(
      core, "thread-a",
      [shared](std::string_view event, const platform::Json& payload) {
        // Boundary events pass through. Reading the session at an earlier point would not give the
        // situation under test.
        if (event != TERMINAL_COMPLETION_EVENT) return;
        {
          // The inner block lets go of the core before the pause, so the run is free to look into
          // the core and find the session gone.
          auto locked = shared->lock();
          ASSERT_TRUE(locked);
          ASSERT_TRUE((*locked)->read(payload["sessionId"].get<std::string>()));
          // Reading a finished session removes it, so the count falls to zero here.
          EXPECT_EQ((*locked)->session_count(), 0u);
        }
        std::this_thread::sleep_for(200ms);
      },
      cancel, timings);
  auto outcome = adapter.run_watched("echo from-the-run", project.text());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->boundary.status, "completed");
  EXPECT_NE(outcome->boundary.recent_output.find("from-the-run"), std::string::npos);
}

TEST_F(TerminalToolIntegration, TheSessionRunsUnderTheRunnersLane) {
  auto adapter = runner();
  ::terminal::session::StartOptions options;
  // This lane is set to be overruled: the session must end up under the runner's own thread.
  options.lane = "thread-other";
  auto outcome = adapter.run_with_options("true", project.text(), options);
  ASSERT_TRUE(outcome) << outcome.error();
  auto locked = core->lock();
  auto session = (*locked)->session(outcome->boundary.session_id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->lane, "thread-a");
}

TEST_F(TerminalToolIntegration, AQuietFiniteCommandIsStoppedByTheStallRule) {
  RunnerTimings timings = fast_timings();
  // Both limits have to be passed before the host steps in: one second of running and half a
  // second without output. `sleep 30` is silent from the start and meets both.
  timings.finite_run_limit = 1000ms;
  timings.quiet_limit = 500ms;
  auto adapter = runner(timings);
  auto outcome = adapter.run_watched("sleep 30", project.text());
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->cannot_complete);
  EXPECT_EQ(outcome->boundary.status, "stopped");
  // Only the beginning is compared, because the quiet time that follows depends on the machine.
  EXPECT_TRUE(outcome->cannot_complete->diagnosis.starts_with("The process was still running after 1s"))
      << outcome->cannot_complete->diagnosis;
  // Seconds are cut off, not rounded: 61999 ms reads as 61s and 15999 ms as 15s.
  EXPECT_EQ(host_stop_notice(61999ms, 15999ms),
            "The process was still running after 61s and produced no new output for 15s. The host stopped it.");

  // A command that keeps printing is left alone.
  auto chatty = adapter.run_watched("for i in 1 2 3 4 5 6 7; do echo tick; sleep 0.2; done", project.text());
  ASSERT_TRUE(chatty) << chatty.error();
  EXPECT_FALSE(chatty->cannot_complete);
  EXPECT_EQ(chatty->boundary.status, "completed");
}

// Cancels the runner's token once `file` exists in the project (the command
// is under way), within a generous bound.
std::thread cancel_once_made(platform::runtime::CancellationToken cancel, stdfs::path file) {
  // The token and the path are captured by value, since the thread outlives this call. The caller
  // must join the returned thread.
  return std::thread([cancel, file]() mutable {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stdfs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // What the command printed before the file reaches the reader.
    std::this_thread::sleep_for(200ms);
    // Reached after the time limit too, so a command that never makes its file is still cancelled
    // instead of holding up the test.
    cancel.cancel();
  });
}

// A stop of the turn ends the command the turn waits on, its whole process
// group with it: what the command would have done next never happens, and
// what it printed before the stop is handed back, marked stopped.
TEST_F(TerminalToolIntegration, CancellingStopsTheCommandTheTurnWaitsOn) {
  auto adapter = runner();
  std::thread stopper = cancel_once_made(cancel, project.root() / "begun.txt");
  auto outcome =
      adapter.run_watched("echo printed-before-the-stop; touch begun.txt; sleep 3 && touch after-stop.txt", project.text());
  // Joined before the first fatal assertion: returning early with a thread still joinable would
  // end the whole program.
  stopper.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->boundary.status, "stopped");
  EXPECT_NE(outcome->boundary.recent_output.find("printed-before-the-stop"), std::string::npos)
      << outcome->boundary.recent_output;
  {
    auto locked = core->lock();
    EXPECT_TRUE((*locked)->list_live_board_sessions_for_thread("thread-a").empty());
  }
  // Past the moment the command would have gone on.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(stdfs::exists(project.root() / "after-stop.txt"));
}

// An app start stopped before it is up is ended too, and hands back what it
// printed while it started.
TEST_F(TerminalToolIntegration, CancellingAnAppStartKeepsWhatItPrinted) {
  project.file("web/package.json", R"({"scripts":{"dev":"vite"}})");
  // The stub runs inside `web`, so `../begun.txt` lands in the project root, where the helper
  // thread looks for it.
  stub("npm", "echo compiling-the-app; touch ../begun.txt; sleep 30");
  // Long enough that the start is still waited on when the stop comes.
  ::terminal::config::TerminalConfig config;
  // This core is built apart from the fixture's, whose 800 ms ready deadline would hand the app
  // start back before the stop arrives.
  config.timings.poll_interval = 10ms;
  config.timings.run_app_ready_deadline = 60s;
  config.timings.stop_grace = 300ms;
  const char* path = std::getenv("PATH");
  const std::string login = stubs.text() + ":" + (path ? path : "/usr/bin:/bin");
  config.login_path = [login] { return std::optional<std::string>(login); };
  // No event callback is given, since this test looks at the outcome alone. The fixture's token is
  // passed on so the helper can cancel the run.
  NativeTerminalCoreRunner starting(::terminal::core::make_shared_core(std::move(config)), "thread-a", {}, cancel,
                                    fast_timings());
  std::thread stopper = cancel_once_made(cancel, project.root() / "begun.txt");
  auto outcome = starting.run_watched("npm run dev", (project.root() / "web").string());
  stopper.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->boundary.status, "stopped");
  EXPECT_NE(outcome->boundary.recent_output.find("compiling-the-app"), std::string::npos)
      << outcome->boundary.recent_output;
}

// The person stops the command the turn waits on from the window's Terminal
// panel (the core's stop with no chat lane), a command or an app start that
// is not up yet: the run hands it back as the person's stop, with what it
// printed and without the code of our own signal, while the turn's token
// stays as it was (the turn goes on). The app start's wait failed when the
// stop took its session out of the core.
TEST_F(TerminalToolIntegration, AStopFromTheWindowIsHandedBackAsThePersonsStop) {
  project.file("web/package.json", R"({"scripts":{"dev":"vite"}})");
  stub("npm", "echo compiling-the-app; touch ../begun.txt; sleep 30");
  // `folder` is relative to the project, and empty means the project itself. `turn_stops_too` adds
  // a cancel of the turn's token right after the window's stop.
  struct Case {
    const char* what;
    const char* command;
    const char* folder;
    const char* printed;
    bool turn_stops_too;
  };
  const Case cases[] = {
      {"a command", "echo printed-before-the-stop; touch begun.txt; sleep 30", "", "printed-before-the-stop", false},
      {"an app start not up yet", "npm run dev", "web", "compiling-the-app", false},
      // Last: the turn's token stays cancelled. Either stop may win; the
      // command reads as stopped all the same.
      {"the turn stopped in the same instant", "echo printed-before-the-stop; touch begun.txt; sleep 30", "",
       "printed-before-the-stop", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::terminal::config::TerminalConfig config;
    config.timings.poll_interval = 10ms;
    config.timings.run_app_ready_deadline = 60s;
    config.timings.stop_grace = 300ms;
    const char* path = std::getenv("PATH");
    const std::string login = stubs.text() + ":" + (path ? path : "/usr/bin:/bin");
    config.login_path = [login] { return std::optional<std::string>(login); };
    // A core for each row, so that exactly one live session is found when the helper looks for
    // what to stop.
    auto window_core = ::terminal::core::make_shared_core(std::move(config));
    NativeTerminalCoreRunner starting(window_core, "thread-a", {}, cancel, fast_timings());
    const stdfs::path begun = project.root() / "begun.txt";
    // The file left by the previous row would make the helper act before this command has started.
    stdfs::remove(begun);
    // Rows that stop from the window alone get an unrelated token, so the `cancel` at the end of
    // the helper has no effect on the turn.
    platform::runtime::CancellationToken turn = c.turn_stops_too ? cancel : platform::runtime::CancellationToken();
    std::thread stopper([window_core, begun, turn]() mutable {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!stdfs::exists(begun) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(200ms);
      {
        auto locked = window_core->lock();
        // A fatal assertion in this lambda leaves only the lambda. The run would then go on to its
        // own end, and the failure is still recorded.
        ASSERT_TRUE(locked);
        const auto faces = (*locked)->list_live_session_faces();
        ASSERT_EQ(faces.size(), 1u);
        // An empty lane is how a stop from the window's panel arrives, as opposed to one made for
        // a chat.
        ASSERT_TRUE((*locked)->stop_maybe_lane(faces.front().session_id, std::nullopt));
      }
      turn.cancel();
    });
    auto outcome = starting.run_watched(c.command, (project.root() / c.folder).string());
    stopper.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->stopped);
    // When the two stops race, either may be credited, so who stopped it is checked only in the
    // rows without a race.
    if (!c.turn_stops_too) {
      EXPECT_TRUE(outcome->stopped_by_person);
      EXPECT_FALSE(cancel.is_cancelled());
    }
    EXPECT_EQ(outcome->boundary.status, "stopped");
    // The message dereferences the exit code, which is sound because it is evaluated only when the
    // check fails, and then a code is present.
    EXPECT_FALSE(outcome->boundary.exit_code) << *outcome->boundary.exit_code;
    EXPECT_NE(outcome->boundary.recent_output.find(c.printed), std::string::npos) << outcome->boundary.recent_output;
  }
}

// A server that already settled in the background is not what the turn waits
// on: a stop during a later wait leaves it running, while the command waited
// on is ended.
TEST_F(TerminalToolIntegration, CancellingLeavesABackgroundServerRunning) {
  project.file("web/package.json", R"({"scripts":{"dev":"vite"}})");
  // The printed address settles the start as ready in the background, long before the 30-second
  // sleep is over.
  stub("npm", "echo 'Local: http://127.0.0.1:5998/'\nsleep 30");
  // The same runner, with the same token, makes both runs. The later cancel must therefore tell
  // the session being waited on from the settled one.
  auto adapter = runner();
  auto server = adapter.run_watched("npm run dev", (project.root() / "web").string());
  ASSERT_TRUE(server) << server.error();
  ASSERT_EQ(server->boundary.status, "ready_background");

  std::thread stopper = cancel_once_made(cancel, project.root() / "begun.txt");
  auto waited = adapter.run_watched("touch begun.txt; sleep 3 && touch after-stop.txt", project.text());
  stopper.join();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_TRUE(waited->stopped);
  EXPECT_EQ(waited->boundary.status, "stopped");
  {
    auto locked = core->lock();
    const auto rows = (*locked)->list_live_board_sessions_for_thread("thread-a");
    // One row is left, and the id shows that it is the server and not the command that was
    // stopped.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_id, server->boundary.session_id);
    EXPECT_EQ(rows[0].status, "ready_background");
  }
  // Past the moment the command would have gone on.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(stdfs::exists(project.root() / "after-stop.txt"));
  // The server was left running on purpose, so it is ended here.
  EXPECT_TRUE(adapter.stop_session(server->boundary.session_id));
}

// A command that installs and then serves hands the turn back once it
// settles in the background, and stays running there.
TEST_F(TerminalToolIntegration, AnInstallThenAServerReturnsRunningInTheBackground) {
  project.file("package.json", R"({"scripts":{"dev":"vite"}})");
  // The stub tells the two halves of the command apart by its first argument: `install` ends at
  // once, and anything else prints a line and stays up.
  stub("npm", "if [ \"$1\" = install ]; then echo installed; exit 0; fi\necho 'dev server starting'; sleep 30");
  stub("pip", "echo installed");
  stub("python", "echo serving; sleep 30");
  for (const std::string command :
       {"npm install && npm run dev", "pip install -r requirements.txt && python app.py"}) {
    const auto started = std::chrono::steady_clock::now();
    auto result = run_in_project(command);
    ASSERT_TRUE(result) << result.error();
    // The stubs sleep for 30 seconds, so returning in under ten means that the run did not wait
    // for the server to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << command;
    const auto value = result->courier.to_value();
    EXPECT_EQ(value["terminalStatus"], "ready_background") << value.dump(2);
    EXPECT_EQ(value["live"], true) << command;
    // Stopping through a new runner works because sessions belong to the core. It also ends this
    // server before the next command starts.
    EXPECT_TRUE(runner().stop_session(value["sessionId"].get<std::string>())) << command;
  }
}

// After input the session is watched for its next boundary only so long:
// one that keeps busy comes back as it stands, still running.
TEST_F(TerminalToolIntegration, ReobservingAfterInputIsBounded) {
  std::string id;
  std::shared_ptr<::terminal::session::SessionCells> cells;
  {
    auto locked = core->lock();
    ::terminal::session::StartOptions prompt;
    prompt.lane = "thread-a";
    prompt.spawn_modality = true;
    prompt.stdin_policy = true;
    prompt.long_running = false;
    // Bash waits at the question until a line arrives and then prints every 50 ms without end.
    // After the input there is neither a new question nor an exit to settle on.
    auto started = (*locked)->start_and_watch("read -p 'go? ' a; while true; do echo tick; sleep 0.05; done",
                                              project.text(), prompt, {});
    ASSERT_TRUE(started) << started.error();
    id = started->session_id;
    // Kept so that the wait below can happen once the core's lock is released.
    cells = (*locked)->session(id)->cells;
  }
  // The first boundary, at the question, is taken here; the input is sent only after it.
  ASSERT_TRUE(cells->boundary_signal.wait_for(5000ms));
  RunnerTimings timings = fast_timings();
  timings.reobserve_limit = 700ms;
  auto adapter = runner(timings);
  const auto sent_at = std::chrono::steady_clock::now();
  auto boundary = adapter.send_input_and_reobserve(id, "y\n");
  ASSERT_TRUE(boundary) << boundary.error();
  // The lower bound shows that the watch used its full 700 ms, the upper one that it did not go on
  // with the endless loop.
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 700ms);
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 5s);
  // Running out of time is a normal result: the status stays "running", the reason names the
  // timeout, and the output so far comes along.
  EXPECT_EQ(boundary->status, "running");
  EXPECT_EQ(boundary->reason, "running_boundary_timeout");
  EXPECT_NE(boundary->recent_output.find("tick"), std::string::npos);
  EXPECT_TRUE(adapter.stop_session(id));
}

TEST_F(TerminalToolIntegration, StopSessionTrimsTheIdAndRefusesBlank) {
  auto adapter = runner();
  // Blanks trim down to an empty id, which has its own message, different from the one for an id
  // that no session has.
  EXPECT_EQ(adapter.stop_session("  ").error(), "Terminal session id is empty.");
  EXPECT_EQ(adapter.stop_session("desktoppty_nope").error(), "Terminal session was not found.");
}

TEST_F(TerminalToolIntegration, GccErrorsBecomeMarkersInTheReceipt) {
  // The undeclared name is on the second line, which is the position expected in the receipt as
  // `main.c:2`.
  project.file("main.c", "int main(void) {\n  return undeclared_thing;\n}\n");
  // The recipe line has to start with a tab, or make rejects the file before gcc is run.
  project.file("Makefile", "all:\n\tgcc -c main.c -o main.o\n");
  auto result = run_in_project("make");
  ASSERT_TRUE(result) << result.error();
  const auto value = result->courier.to_value();
  EXPECT_EQ(value["runAppBuildStatus"], "failed") << value.dump(2);
  EXPECT_NE(value["receiptText"].get<std::string>().find("main.c:2"), std::string::npos) << value.dump(2);
}

// The core finds no marker in a Python traceback ("File …, line N"), so the
// receipt carries the traceback itself.
TEST_F(TerminalToolIntegration, PythonErrorsReachTheReceipt) {
  project.file("app.py", "def f(:\n    pass\n");
  auto result = run_in_project("python3 app.py");
  ASSERT_TRUE(result) << result.error();
  const auto value = result->courier.to_value();
  EXPECT_EQ(value["terminalStatus"], "failed") << value.dump(2);
  EXPECT_NE(value["receiptText"].get<std::string>().find("app.py\", line 1"), std::string::npos) << value.dump(2);
  EXPECT_NE(value["receiptText"].get<std::string>().find("SyntaxError"), std::string::npos) << value.dump(2);
}

// The type checker the front end pins in its lockfile (installed with the
// build's npm packages).
TEST_F(TerminalToolIntegration, TypeScriptErrorsBecomeMarkersInTheReceipt) {
  const stdfs::path tsc = stdfs::path(VV_TEST_SOURCE_DIR) / "../../frontend/node_modules/.bin/tsc";
  if (!stdfs::exists(tsc)) GTEST_SKIP() << "the front end's npm packages are not installed";
  // `const ` takes six characters, so the name `count` starts at column 7. That gives the position
  // (1,7) expected below, and TS2322 is the compiler's code for a type that cannot be assigned.
  project.file("app.ts", "const count: number = \"three\";\nexport { count };\n");
  project.file("tsconfig.json", R"({"compilerOptions":{"strict":true,"noEmit":true},"files":["app.ts"]})");
  // The command runs in the temporary project, so the compiler is named by its absolute path, with
  // the links in `.bin` resolved.
  auto result = run_in_project(stdfs::canonical(tsc).string() + " -p .");
  ASSERT_TRUE(result) << result.error();
  const auto value = result->courier.to_value();
  EXPECT_EQ(value["runAppBuildStatus"], "failed") << value.dump(2);
  EXPECT_NE(value["receiptText"].get<std::string>().find("app.ts(1,7)"), std::string::npos) << value.dump(2);
  EXPECT_NE(value["receiptText"].get<std::string>().find("TS2322"), std::string::npos) << value.dump(2);
}

TEST_F(TerminalToolIntegration, ABrokenDependencyStoreIsReinstalledWithTheStubManager) {
  project.file("package.json", R"({"scripts":{"build":"vite build"}})");
  // This lockfile is what makes the repair choose pnpm, although the build itself uses npm.
  project.file("pnpm-lock.yaml");
  // A leftover to look for afterwards: it can disappear only if the old folder was really deleted.
  project.file("node_modules/broken");
  // The log is kept in the stub folder, outside the project, so the project holds only what the
  // build and the reinstall work on.
  const std::string log = (stubs.root() / "calls.log").string();
  // The stub build fails with a missing-module message until `.installed` exists, so its success
  // depends on the reinstall having run in between.
  stub("npm", "echo \"npm $*\" >> " + log +
                  "\nif [ -f node_modules/.installed ]; then echo built; exit 0; fi\necho 'Cannot find module vite' "
                  ">&2; exit 1");
  // The folder has just been removed, so it is created again before the marker is written. `$PWD`
  // goes into the log to show where the install ran.
  stub("pnpm", "echo \"pnpm $* in $PWD\" >> " + log + "\nmkdir -p node_modules && touch node_modules/.installed");
  auto result = run_in_project("npm run build");
  ASSERT_TRUE(result) << result.error();
  const auto value = result->courier.to_value();
  EXPECT_EQ(value["terminalStatus"], "completed") << value.dump(2);
  EXPECT_EQ(value["exitCode"], 0);
  EXPECT_FALSE(stdfs::exists(project.root() / "node_modules/broken"));
  std::ifstream in(log);
  std::stringstream calls;
  calls << in.rdbuf();
  // The full log proves the order and the number of calls: one build, one install in the project,
  // one build again.
  EXPECT_EQ(calls.str(), "npm run build\npnpm install in " + project.text() + "\nnpm run build\n");
}

TEST_F(TerminalToolIntegration, ControlToolStopsAndFeedsLiveSessions) {
  std::string server;
  std::string prompt;
  {
    auto locked = core->lock();
    ::terminal::session::StartOptions lane;
    lane.lane = "thread-a";
    auto started = (*locked)->start_and_watch("sleep 30", project.text(), lane, {});
    ASSERT_TRUE(started) << started.error();
    server = started->session_id;
    // The same options are reused with input switched on. The first session has already been
    // started without it.
    lane.spawn_modality = true;
    lane.stdin_policy = true;
    started = (*locked)->start_and_watch("read line; echo \"got $line\"", project.text(), lane, {});
    ASSERT_TRUE(started) << started.error();
    prompt = started->session_id;
    ::terminal::session::StartOptions other;
    // A live session of another chat. It must not be counted in the "2 sessions" below, nor make a
    // choice for this chat.
    other.lane = "thread-b";
    ASSERT_TRUE((*locked)->start_and_watch("sleep 30", project.text(), other, {}));
  }
  auto adapter = runner();
  dispatch::HouseExecuteOut out;
  // Without an id and with two sessions live, the stop is refused, and the reply lists the slots
  // to choose from.
  execute_terminal_control(call("terminal_stop", "{}", "1"), &adapter, out);
  ASSERT_TRUE(out.results.at(0).contains("error"));
  EXPECT_TRUE(
      out.results[0]["error"].get<std::string>().starts_with("2 sessions are live. Pass a board slot.\nLive:\nslot "))
      << out.results[0];
  EXPECT_EQ(out.tool_events.at(0)["status"], "error");

  // `out` collects over all three calls, so each call's result is at the next index. The input
  // ends with a line end because `read line` waits for a whole line.
  execute_terminal_control(call("terminal_send", platform::Json{{"session_id", prompt}, {"input", "hi\n"}}.dump(), "2"),
                           &adapter, out);
  ASSERT_FALSE(out.results.at(1).contains("error")) << out.results[1];
  EXPECT_EQ(out.results[1]["terminalVerb"], "send");
  EXPECT_EQ(out.results[1]["sessionId"], prompt);
  // The line end the model sent submitted the line: the program read it and
  // finished.
  EXPECT_EQ(out.results[1]["terminalStatus"], "completed") << out.results[1];
  EXPECT_NE(out.results[1]["receiptText"].get<std::string>().find("got hi"), std::string::npos) << out.results[1];
  EXPECT_EQ(out.tool_events.at(1)["result"], "sent");

  execute_terminal_control(call("terminal_stop", platform::Json{{"session_id", server}}.dump(), "3"), &adapter, out);
  ASSERT_FALSE(out.results.at(2).contains("error")) << out.results[2];
  EXPECT_EQ(out.results[2]["terminalStatus"], "stopped");
  // A stop answers with the status alone, while the send above carried a receipt with the
  // program's output.
  EXPECT_FALSE(out.results[2].contains("receiptText"));
  EXPECT_EQ(out.tool_events.at(2)["result"], "stopped");
  EXPECT_EQ(out.tool_events[2]["observation"]["command"], "sleep 30");
}

TEST_F(TerminalToolIntegration, AnAppStartReturnsAtItsFirstReadyBoundary) {
  project.file("web/package.json", R"({"scripts":{"dev":"vite"}})");
  // The stub prints its arguments and its folder, then an address, and stays up; the address is
  // what makes the start count as ready.
  stub("npm", "echo \"$* in $PWD\"\necho 'Local: http://127.0.0.1:5999/'\nsleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto result = run_in_project("npm run dev");
  ASSERT_TRUE(result) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const auto value = result->courier.to_value();
  EXPECT_EQ(value["terminalStatus"], "ready_background") << value.dump(2);
  // The request named no folder, and the project root has no package.json. The tool moved the
  // start into `web`, the one folder that has it.
  EXPECT_EQ(value["cwd"], (project.root() / "web").string());
  EXPECT_EQ(value["detectedUrls"], platform::Json::array({"http://127.0.0.1:5999/"}));
  EXPECT_EQ(value["resultClassification"], "success");
  EXPECT_EQ(value["live"], true);
  // The app is still up after the tool has returned, so the test has to stop it.
  EXPECT_TRUE(runner().stop_session(value["sessionId"].get<std::string>()));
}

// A script started with an open stdin on a pseudo-terminal asks three
// questions; the decision loop answers two through the real session.
TEST_F(TerminalToolIntegration, TheBlockedLoopAnswersAtMostTwoQuestions) {
  // Each answer is echoed as `question=answer`, so the output shows exactly which questions were
  // answered.
  const auto script = project.file("ask.sh", "for q in one two three; do read -p \"$q? \" a; echo \"$q=$a\"; done\n");
  ::chmod(script.c_str(), 0755);
  side_calls.answer = [](std::string_view kind, const platform::Json&) -> std::optional<platform::Json> {
    if (kind != BLOCKED_DECISION_KIND) return std::nullopt;
    return platform::Json{{"action", "send_input"}, {"input", "y\n"}};
  };
  ::terminal::session::StartOptions blocking;
  blocking.lane = "thread-a";
  blocking.stdin_policy = true;
  blocking.spawn_modality = true;
  blocking.long_running = false;
  // With automatic confirmation on, the questions might be answered without the loop under test.
  blocking.auto_confirm_on_block = false;
  std::shared_ptr<::terminal::session::SessionCells> cells;
  {
    auto locked = core->lock();
    auto started = (*locked)->start_and_watch("./ask.sh", project.text(), blocking, {});
    ASSERT_TRUE(started) << started.error();
    cells = (*locked)->session(started->session_id)->cells;
  }
  auto first = cells->boundary_signal.wait_for(5000ms);
  ASSERT_TRUE(first);
  // The signal delivers the boundary as the core's packet, which is parsed into the form the tool
  // works with.
  auto boundary = parse_boundary(*first);
  ASSERT_TRUE(boundary) << boundary.error();
  ASSERT_EQ(boundary->status, "blocked_for_input") << boundary->recent_output;

  auto adapter = runner();
  const TerminalExecuteRequest request{"call_1", "./ask.sh", project.text(), project.text()};
  // Enters the tool after the start: the outcome is already blocked at question one, and the loop
  // sends its input to that real session.
  const auto resolved = resolve_outcome(WatchedOutcome{*boundary, std::nullopt}, request, adapter, side_calls.hook());
  EXPECT_EQ(side_calls.count(BLOCKED_DECISION_KIND), 2u);
  // The second question put to the side call is numbered 2, which is also the last.
  EXPECT_EQ(side_calls.asked.at(1).second["attempt"], 2);
  EXPECT_EQ(resolved.boundary.status, "blocked_for_input");
  // "two=y" proves that the second answer was read by the script. Without "three=y" the third
  // question is still open, so the session stays blocked.
  EXPECT_NE(resolved.boundary.recent_output.find("two=y"), std::string::npos) << resolved.boundary.recent_output;
  EXPECT_EQ(resolved.boundary.recent_output.find("three=y"), std::string::npos);
  EXPECT_TRUE(adapter.stop_session(resolved.boundary.session_id));
}

TEST_F(TerminalToolIntegration, TheNativeStampRefreshesTerminalResults) {
  std::string finished;
  {
    auto locked = core->lock();
    ::terminal::session::StartOptions lane;
    lane.lane = "thread-a";
    auto started = (*locked)->start_and_watch("echo done; exit 4", project.text(), lane, {});
    ASSERT_TRUE(started);
    finished = started->session_id;
    // The second session stays alive, so one result can be matched to a finished command and one
    // to a running command.
    ASSERT_TRUE((*locked)->start_and_watch("sleep 30", project.text(), lane, {}));
  }
  // Gives the short command time to exit and be recorded; its exit code is needed for the stamp.
  std::this_thread::sleep_for(500ms);
  // Four rows for four cases: a padded command with a wrong exit code, a running command, a
  // command the core does not know, and a row of another wire kind whose command does match.
  platform::Json execute{{"results",
                          {{{"wireKind", "terminal"}, {"sanitizedCommand", " echo done; exit 4 "}, {"exitCode", 0}},
                           {{"wireKind", "terminal"}, {"command", "sleep 30"}, {"terminalStatus", "running"}},
                           {{"wireKind", "terminal"}, {"command", "never ran"}},
                           {{"wireKind", "file_edit"}, {"command", "sleep 30"}}}}};
  {
    // The stamp works on the core itself, so the lock is held for the whole call.
    auto locked = core->lock();
    stamp_execute_terminals_from_core(**locked, "thread-a", execute);
  }
  const auto& results = execute["results"];
  // The padded text still found its session, and the core's record replaces what the row claimed:
  // exit code 0 becomes 4.
  EXPECT_EQ(results[0]["sessionId"], finished);
  EXPECT_EQ(results[0]["exitCode"], 4);
  EXPECT_EQ(results[0]["terminalStatus"], "failed");
  EXPECT_TRUE(results[1]["sessionId"].get<std::string>().starts_with("desktoppty_"));
  EXPECT_EQ(results[1]["terminalStatus"], "running");
  // A command still running has no exit code, and none is made up for it.
  EXPECT_FALSE(results[1].contains("exitCode"));
  // Rows without a match, by command or by wire kind, get no session id.
  EXPECT_FALSE(results[2].contains("sessionId"));
  EXPECT_FALSE(results[3].contains("sessionId"));
}

}  // namespace
}  // namespace house_tools::terminal
