// The watcher on real bash: boundaries, deadlines, run-app readiness, prompts
// and input, and the preparation of commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/paths_fixture.hpp"
#include "terminal/core/core.hpp"
#include "terminal/watcher/watcher.hpp"
#include "terminal_fixture.hpp"

namespace {

using namespace terminal_test;
using terminal::core::NativeTerminalCore;
using terminal::session::StartOptions;
using terminal::watcher::evaluate_run_app_boundary;

TEST(TerminalRunAppEvaluation, UrlMustStandThenMarkersFailAtOnce) {
  const auto now = std::chrono::steady_clock::now();
  const auto settle = 2000ms;
  auto pending = evaluate_run_app_boundary("compiling", std::nullopt, now, settle);
  EXPECT_EQ(pending.state, "pending");
  EXPECT_FALSE(pending.reached);
  EXPECT_FALSE(pending.url_seen_at);

  auto first = evaluate_run_app_boundary("Local: http://localhost:5173/", std::nullopt, now, settle);
  EXPECT_FALSE(first.reached);
  EXPECT_EQ(first.url_seen_at, now);
  auto later = evaluate_run_app_boundary("Local: http://localhost:5173/", now - 2000ms, now, settle);
  EXPECT_TRUE(later.reached);
  EXPECT_EQ(later.state, "ready");

  auto broken = evaluate_run_app_boundary("http://localhost:5173/\nsrc/App.tsx(3,1): error", std::nullopt, now, settle);
  EXPECT_TRUE(broken.reached);
  EXPECT_EQ(broken.state, "failed");
  ASSERT_EQ(broken.build_errors.size(), 1u);
  EXPECT_EQ(broken.build_errors[0].path, "src/App.tsx");
}

class RootRewrite : public ::testing::Test {
 protected:
  paths_test::TempDir tmp;
  paths_test::FixedBrainFolders brain{tmp.path() / "brain"};
  std::filesystem::path root = tmp.folder("w");
  std::string rewrite(const std::string& command) {
    return terminal::watcher::rewrite_workspace_root_urls(brain, command, root);
  }
};

TEST_F(RootRewrite, ProjectPathsWrittenFromTheRootBecomeRealPaths) {
  tmp.file("w/notes.txt", "n");
  tmp.file("w/src/app.ts", "a");
  tmp.folder("w/usr");
  const std::string w = root.string();
  const std::pair<std::string, std::string> cases[] = {
      {"cat /notes.txt", "cat " + w + "/notes.txt"},
      {"cat \"/src/app.ts\" /src/", "cat \"" + w + "/src/app.ts\" " + w + "/src/"},
      {"x=/notes.txt; echo $x", "x=" + w + "/notes.txt; echo $x"},
      {"cat /notes.txtx", "cat /notes.txtx"},
      {"ls /usr", "ls /usr"},
      {"cat /home/someone/notes.txt", "cat /home/someone/notes.txt"},
      {"cat /missing.txt", "cat /missing.txt"},
      {"cat /src/app.ts /src/app.tsx", "cat " + w + "/src/app.ts /src/app.tsx"},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(rewrite(command), expected) << command;
}

// Records every callback, in order. Watchers outlive a test's core (they
// report the stop of its sessions), so they hold the record themselves.
struct Reports : std::enable_shared_from_this<Reports> {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;  // kind, packet
  terminal::watcher::WatchCallbacks callbacks() {
    auto self = shared_from_this();
    return {[self](const std::string&, const std::string& packet) { self->add("boundary", packet); },
            [self](const std::string&, const std::string& packet) { self->add("completion", packet); }};
  }
  void add(std::string kind, std::string packet) {
    std::lock_guard lock(mutex);
    calls.emplace_back(std::move(kind), std::move(packet));
  }
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::size_t size() { return snapshot().size(); }
};

class TerminalWatcherIntegration : public ::testing::Test {
 protected:
  support::TempDir dir{"vv-watch"};
  support::ScopedEnv env;
  std::shared_ptr<Reports> reports_holder = std::make_shared<Reports>();
  Reports& reports = *reports_holder;
  NativeTerminalCore core{fast_config()};

  void SetUp() override { env.set("SHELL", "/bin/bash"); }

  std::string start(const std::string& command, const StartOptions& options = {}) {
    auto ack = core.start_and_watch(command, dir.text(), options, reports.callbacks());
    if (!ack) {
      ADD_FAILURE() << ack.error();
      return {};
    }
    EXPECT_EQ(ack->initial_status, "running");
    return ack->session_id;
  }
  terminal::session::NativeTerminalSession session(const std::string& id) {
    auto found = core.session(id);
    if (!found) throw std::runtime_error("no session " + id);
    return *found;
  }
  platform::Json wait_boundary(const std::string& id, std::chrono::milliseconds limit = 5000ms) {
    auto packet = session(id).cells->boundary_signal.wait_for(limit);
    if (!packet) return {};
    return boundary_of(*packet);
  }
  platform::Json wait_completion(const std::string& id, std::chrono::milliseconds limit = 5000ms) {
    auto packet = session(id).cells->completion_signal.wait_for(limit);
    if (!packet) return {};
    return boundary_of(*packet);
  }
};

TEST_F(TerminalWatcherIntegration, FinitePipeCommandReportsTheSamePacketTwice) {
  const std::string id = start("echo hello");
  EXPECT_TRUE(id.starts_with("desktoppty_"));
  EXPECT_EQ(id.size(), std::string("desktoppty_").size() + 32);
  const auto completion = wait_completion(id);
  EXPECT_EQ(completion["status"], "completed");
  EXPECT_EQ(completion["exitCode"], 0);
  EXPECT_EQ(completion["recentOutput"], "hello\n");
  ASSERT_TRUE(eventually([&] { return reports.size() == 2; }));
  const auto calls = reports.snapshot();
  EXPECT_EQ(calls[0].first, "boundary");
  EXPECT_EQ(calls[1].first, "completion");
  EXPECT_EQ(calls[0].second, calls[1].second);
  EXPECT_EQ(*session(id).cells->boundary_signal.peek(), calls[0].second);
}

TEST_F(TerminalWatcherIntegration, FinalPacketHoldsAllOutput) {
  for (int round = 0; round < 5; ++round) {
    const std::string id = start("seq 1 30000; seq 1 3 >&2");
    const auto completion = wait_completion(id);
    const std::string output = completion["recentOutput"];
    EXPECT_NE(output.find("30000\n"), std::string::npos);
    EXPECT_NE(output.find("1\n2\n3\n"), std::string::npos);
  }
}

TEST_F(TerminalWatcherIntegration, LongRunningCommandSettlesAtItsDeadline) {
  StartOptions options;
  options.long_running = true;
  options.timeout_ms = 400;
  const auto started = std::chrono::steady_clock::now();
  const std::string id = start("echo up; sleep 30", options);
  const auto boundary = wait_boundary(id);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(boundary["status"], "ready_background");
  EXPECT_EQ(boundary["reason"], "long_running_ready_timeout");
  EXPECT_EQ(boundary["spawnModality"], "pty_server");

  // Without a named time-out the default deadline applies.
  StartOptions unnamed;
  unnamed.long_running = true;
  const auto second_start = std::chrono::steady_clock::now();
  const std::string second = start("sleep 30", unnamed);
  EXPECT_EQ(wait_boundary(second)["status"], "ready_background");
  EXPECT_GE(std::chrono::steady_clock::now() - second_start, 300ms);
}

TEST_F(TerminalWatcherIntegration, FiniteVerifyCommandGetsNoDeadline) {
  StartOptions options;
  options.long_running = true;
  options.spawn_modality = false;
  const std::string id = start("sleep 0.6; echo done # cargo build", options);
  const auto boundary = wait_boundary(id);
  EXPECT_EQ(boundary["status"], "completed");
  EXPECT_EQ(boundary["intent"], "verify_project");
}

TEST_F(TerminalWatcherIntegration, RunAppReachesReadinessFromItsUrl) {
  // Python may take a while to start on a busy machine.
  auto config = fast_config();
  config.timings.run_app_ready_deadline = 20000ms;
  NativeTerminalCore patient(config);
  const auto started = std::chrono::steady_clock::now();
  auto ack = patient.start_and_watch("python3 -m http.server 0 --bind 127.0.0.1", dir.text(), {}, {});
  ASSERT_TRUE(ack) << ack.error();
  const std::string id = ack->session_id;
  const auto kept = *patient.session(id);
  const auto packet = kept.cells->boundary_signal.wait_for(20000ms);
  ASSERT_TRUE(packet);
  const auto boundary = boundary_of(*packet);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(boundary["status"], "ready_background");
  EXPECT_EQ(boundary["reason"], "app_url_detected");
  EXPECT_EQ(boundary["intent"], "run_app");
  EXPECT_EQ(boundary["runAppBuildStatus"], "ready");
  ASSERT_EQ(boundary["detectedUrls"].size(), 1u);
  EXPECT_TRUE(boundary["detectedUrls"][0].get<std::string>().starts_with("http://127.0.0.1:"));
  auto stopped = patient.stop_maybe_lane(id, std::nullopt);
  ASSERT_TRUE(stopped) << stopped.error();
  auto completion = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(completion);
  EXPECT_EQ(boundary_of(*completion)["status"], "stopped");
}

// The stop lands between the boundary and the watcher's next look at the
// status, the moment a waiter woken by the boundary would stop it.
TEST_F(TerminalWatcherIntegration, StopRightAfterTheBoundaryIsTheCompletion) {
  std::promise<std::string> id_promise;
  std::shared_future<std::string> id_future = id_promise.get_future().share();
  auto reports_ptr = reports_holder;
  NativeTerminalCore* stopping_core = &core;
  terminal::watcher::WatchCallbacks callbacks{
      [=](const std::string&, const std::string& packet) {
        reports_ptr->add("boundary", packet);
        (void)stopping_core->stop_maybe_lane(id_future.get(), std::nullopt);
      },
      [=](const std::string&, const std::string& packet) { reports_ptr->add("completion", packet); }};
  auto ack = core.start_and_watch("echo npm run dev; echo 'http://127.0.0.1:5173/'; sleep 30", dir.text(), {},
                                  std::move(callbacks));
  ASSERT_TRUE(ack) << ack.error();
  const auto kept = *core.session(ack->session_id);
  id_promise.set_value(ack->session_id);
  const auto completion = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(completion);
  EXPECT_EQ(boundary_of(*completion)["status"], "stopped");
  const auto calls = reports.snapshot();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(boundary_of(calls[0].second)["status"], "ready_background");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, "completion");
    EXPECT_EQ(boundary_of(calls[i].second)["status"], "stopped");
  }
}

TEST_F(TerminalWatcherIntegration, RunAppWithCompilerMarkersFailsAtOnce) {
  const std::string id = start("echo npm run dev; echo 'http://localhost:5173/'; echo 'src/App.tsx(12,5): error'; sleep 30");
  const auto boundary = wait_boundary(id, 1000ms);
  EXPECT_EQ(boundary["status"], "ready_background");
  EXPECT_EQ(boundary["reason"], "run_app_build_failed");
  EXPECT_EQ(boundary["runAppBuildErrors"][0]["path"], "src/App.tsx");
  EXPECT_NE(platform::Json::parse(*session(id).cells->boundary_signal.peek())["text"].get<std::string>().find(
                "- build_error: src/App.tsx:12 parse_error"),
            std::string::npos);
}

TEST_F(TerminalWatcherIntegration, RunAppWithoutAnAddressSettlesInTheBackground) {
  const std::string id = start("echo starting npm run dev; sleep 30");
  const auto boundary = wait_boundary(id, 3000ms);
  EXPECT_EQ(boundary["status"], "ready_background");
  EXPECT_EQ(boundary["reason"], "long_running_ready_timeout");
  EXPECT_NE(platform::Json::parse(*session(id).cells->boundary_signal.peek())["text"].get<std::string>().find(
                "- app_url: not detected yet"),
            std::string::npos);
}

// An install followed by a server never ends by itself: like an app start
// that shows no sign of being up, it settles in the background at the
// run-app deadline. An install alone keeps no deadline. Stub package
// managers and interpreters stand first on the sessions' PATH.
TEST_F(TerminalWatcherIntegration, AnInstallThenAServerSettlesInTheBackground) {
  support::TempDir stubs{"vv-watch-stubs"};
  const auto stub = [&](const std::string& name, const std::string& body) {
    const auto path = stubs.path() / name;
    std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  stub("npm", "if [ \"$1\" = install ]; then echo installed; sleep \"${INSTALL_SECONDS:-0}\"; exit 0; fi\n"
              "echo 'dev server starting'; sleep 30");
  stub("pip", "echo installed");
  stub("python", "echo serving; sleep 30");
  auto config = fast_config();
  const std::string login = stubs.text() + ":" + login_path_for_tests();
  config.login_path = [login] { return std::optional<std::string>(login); };
  NativeTerminalCore stubbed(config);

  for (const std::string command :
       {"npm install && npm run dev", "pip install -r requirements.txt && python app.py"}) {
    const auto started = std::chrono::steady_clock::now();
    auto ack = stubbed.start_and_watch(command, dir.text(), {}, {});
    ASSERT_TRUE(ack) << ack.error();
    const auto kept = *stubbed.session(ack->session_id);
    const auto packet = kept.cells->boundary_signal.wait_for(5000ms);
    ASSERT_TRUE(packet) << command;
    EXPECT_GE(std::chrono::steady_clock::now() - started, config.timings.run_app_ready_deadline) << command;
    const auto boundary = boundary_of(*packet);
    EXPECT_EQ(boundary["status"], "ready_background") << command;
    EXPECT_EQ(boundary["reason"], "long_running_ready_timeout") << command;
    EXPECT_EQ(boundary["intent"], "prepare_project") << command;
    EXPECT_NE(boundary["recentOutput"].get<std::string>().find("installed"), std::string::npos) << command;
  }

  // An install that takes longer than that deadline is still awaited.
  auto slow = stubbed.start_and_watch("INSTALL_SECONDS=1.2 npm install", dir.text(), {}, {});
  ASSERT_TRUE(slow) << slow.error();
  const auto packet = stubbed.session(slow->session_id)->cells->boundary_signal.wait_for(5000ms);
  ASSERT_TRUE(packet);
  EXPECT_EQ(boundary_of(*packet)["status"], "completed");
}

TEST_F(TerminalWatcherIntegration, PromptIsAnsweredByInput) {
  StartOptions options;
  options.spawn_modality = true;
  const std::string id = start("read -p 'Name? ' n; echo \"hi $n\"; read -p 'Again? ' m; echo \"bye $m\"", options);
  auto boundary = wait_boundary(id);
  EXPECT_EQ(boundary["status"], "blocked_for_input");
  EXPECT_EQ(boundary["reason"], "stdin_quiet_after_output");

  auto sent = core.send_input_maybe_lane(id, "bob\n", std::nullopt);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(boundary_of(*sent)["status"], "running");
  EXPECT_FALSE(session(id).cells->completion_signal.peek());
  auto again = wait_completion(id);
  EXPECT_EQ(again["status"], "blocked_for_input");
  EXPECT_NE(again["recentOutput"].get<std::string>().find("hi bob"), std::string::npos);

  ASSERT_TRUE(core.send_input_maybe_lane(id, "x\n", std::nullopt));
  auto done = wait_completion(id);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_NE(done["recentOutput"].get<std::string>().find("bye x"), std::string::npos);
  // After input every report is a completion; the boundary came once.
  ASSERT_TRUE(eventually([&] { return reports.size() >= 3; }));
  const auto calls = reports.snapshot();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "boundary");
  EXPECT_EQ(calls[1].first, "completion");
  EXPECT_EQ(calls[2].first, "completion");
}

// A command that exits as soon as it reads its answer: the input call must not
// put the finished session back to "running" and swallow its completion.
TEST_F(TerminalWatcherIntegration, AnswerThatEndsTheCommandReportsItsCompletion) {
  StartOptions options;
  options.spawn_modality = true;
  for (int round = 0; round < 10; ++round) {
    const std::string id = start("read -p 'Name? ' n; echo \"hi $n\"", options);
    ASSERT_EQ(wait_boundary(id)["status"], "blocked_for_input");
    ASSERT_TRUE(core.send_input_maybe_lane(id, "bob\n", std::nullopt));
    const auto done = wait_completion(id);
    EXPECT_EQ(done["status"], "completed") << "round " << round;
    EXPECT_NE(done["recentOutput"].get<std::string>().find("hi bob"), std::string::npos);
  }
}

TEST_F(TerminalWatcherIntegration, AutoConfirmAnswersTheFirstPromptOnly) {
  StartOptions options;
  options.spawn_modality = true;
  options.auto_confirm_on_block = true;
  const std::string id = start("read -p 'Proceed? ' a; echo \"got[$a]\"; read -p 'Again? ' b", options);
  const auto boundary = wait_boundary(id);
  EXPECT_EQ(boundary["status"], "blocked_for_input");
  EXPECT_NE(boundary["recentOutput"].get<std::string>().find("got[]"), std::string::npos);
  EXPECT_TRUE(**session(id).cells->auto_confirm_used.lock());
}

TEST_F(TerminalWatcherIntegration, BusyCommandAfterInputSettlesAgainAtItsDeadline) {
  StartOptions options;
  options.long_running = true;
  options.timeout_ms = 200;
  const std::string id = start("while read line; do echo \"got $line\"; sleep 30; done", options);
  EXPECT_EQ(wait_boundary(id)["status"], "ready_background");
  ASSERT_TRUE(core.send_input_maybe_lane(id, "go\n", std::nullopt));
  const auto again = wait_completion(id, 3000ms);
  EXPECT_EQ(again["status"], "ready_background");
  EXPECT_NE(again["recentOutput"].get<std::string>().find("got go"), std::string::npos);
}

TEST_F(TerminalWatcherIntegration, StoppedIsNeverOverwrittenByTheExit) {
  const std::string id = start("sleep 30 # npm run build");
  const auto kept = session(id);
  auto stopped = core.stop_maybe_lane(id, std::nullopt);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(boundary_of(*stopped)["status"], "stopped");
  EXPECT_EQ(boundary_of(*stopped)["reason"], "stopped");
  auto completion = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(completion);
  EXPECT_EQ(boundary_of(*completion)["status"], "stopped");
  // Once the process is gone its exit code is kept, the status is not touched.
  ASSERT_TRUE(eventually([&] {
    (void)terminal::watcher::update_status(kept);
    return (**kept.cells->exit_code.lock()).has_value();
  }));
  EXPECT_EQ(**kept.cells->exit_code.lock(), 143);
  EXPECT_EQ(status_of(kept), "stopped");
}

TEST_F(TerminalWatcherIntegration, AfterAStopWaitersHearOnlyTheStop) {
  // The watcher looks again long after the stop, and the command shrugs off
  // the polite signal, so the settling reported before the stop lingers.
  auto config = fast_config();
  config.timings.poll_interval = 1000ms;
  NativeTerminalCore slow(config);
  StartOptions options;
  options.long_running = true;
  options.timeout_ms = 200;
  auto ack = slow.start_and_watch("trap '' TERM; while read line; do echo \"got $line\"; sleep 30; done", dir.text(),
                                  options, {});
  ASSERT_TRUE(ack) << ack.error();
  const std::string id = ack->session_id;
  const auto kept = *slow.session(id);
  ASSERT_TRUE(kept.cells->boundary_signal.wait_for(5000ms));
  ASSERT_TRUE(slow.send_input_maybe_lane(id, "go\n", std::nullopt));
  const auto settled = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(settled);
  EXPECT_EQ(boundary_of(*settled)["status"], "ready_background");

  ASSERT_TRUE(slow.stop_maybe_lane(id, std::nullopt));
  if (const auto early = kept.cells->completion_signal.peek()) {
    EXPECT_EQ(boundary_of(*early)["status"], "stopped");
  }
  const auto completion = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(completion);
  EXPECT_EQ(boundary_of(*completion)["status"], "stopped");
}

TEST_F(TerminalWatcherIntegration, AFailingWatcherWakesItsWaitersWithAFailedPacket) {
  const std::string id = start("sleep 30");
  const auto kept = session(id);
  // A holder that unwinds with the status lock in hand poisons it.
  try {
    auto status = kept.cells->status.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const auto completion = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(completion);
  const auto boundary = boundary_of(*completion);
  EXPECT_EQ(boundary["status"], "failed");
  EXPECT_EQ(boundary["sessionId"], id);
  EXPECT_EQ(boundary["recentOutput"],
            "terminal watcher failed: lock poisoned: poisoned lock: another task failed inside");
  EXPECT_TRUE(kept.cells->boundary_signal.peek());
  EXPECT_EQ(core.read(id).error(), "lock poisoned: poisoned lock: another task failed inside");
}

TEST_F(TerminalWatcherIntegration, RefusedLeadingCdStartsNothing) {
  auto ack = core.start_and_watch("cd nowhere && touch made", dir.text(), {}, reports.callbacks());
  ASSERT_FALSE(ack);
  EXPECT_NE(ack.error().find("The `cd` failed"), std::string::npos) << ack.error();
  EXPECT_EQ(core.session_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "made"));
}

TEST_F(TerminalWatcherIntegration, LeadingCdRunsInTheNamedFolder) {
  std::filesystem::create_directories(dir.path() / "web");
  const std::string id = start("cd web && pwd");
  EXPECT_EQ(wait_completion(id)["recentOutput"], (dir.path() / "web").string() + "\n");
  EXPECT_EQ(wait_completion(id)["cwd"], (dir.path() / "web").string());
}

}  // namespace
