// One terminal core per window in the registry: created on first use, fresh
// after a new root, and its sessions stopped when the window goes.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app_shell/window_registry.hpp"
#include "support/recording_window_shell.hpp"
#include "terminal/windows/window_cores.hpp"
#include "terminal_fixture.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace {

using namespace terminal_test;
using terminal::windows::terminal_core_for_label;

// The members are built in the order they stand and destroyed in reverse, so the temporary home
// exists before the app starts and is still there while the app is torn down.
class TerminalWindowCoresIntegration : public ::testing::Test {
 protected:
  support::TempHome home{"vv-term-home"};
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  // The count is shared because the callback put into the app's state holds its own copy of the
  // pointer, so neither side can leave the other with a dangling counter.
  std::shared_ptr<std::atomic<int>> warm_ups = std::make_shared<std::atomic<int>>(0);

  void SetUp() override {
    home.env().set("SHELL", "/bin/bash");
    app.state->manage(std::make_shared<workspace_files::watcher::LoginPathWarmUp>(
        workspace_files::watcher::LoginPathWarmUp{[count = warm_ups] { ++*count; }}));
  }

  // A sleeping session in the window's core, and its cells.
  terminal::session::NativeTerminalSession sleeper(const std::string& label) {
    // The core stays locked from the start of the command until this function returns. The session
    // is handed back by value, so a test can go on reading its cells after the window or the core
    // is gone.
    auto core = terminal_core_for_label(app.handle(), label);
    EXPECT_TRUE(core) << core.error();
    auto locked = (*core)->lock();
    auto ack = (*locked)->start_and_watch("sleep 30", home.root().string(), {}, {});
    EXPECT_TRUE(ack) << ack.error();
    return *(*locked)->session(ack->session_id);
  }
  static std::string final_status(const terminal::session::NativeTerminalSession& session) {
    // Waits at most five seconds, while the command sleeps for thirty. A "stopped" status
    // therefore can't come from the sleep running out, and a session that nobody stopped shows up
    // as "no completion".
    auto packet = session.cells->completion_signal.wait_for(5000ms);
    return packet ? boundary_of(*packet)["status"].get<std::string>() : "no completion";
  }
};

TEST_F(TerminalWindowCoresIntegration, EachWindowHasOneCore) {
  auto main_core = terminal_core_for_label(app.handle(), "main");
  auto again = terminal_core_for_label(app.handle(), "main");
  auto other = terminal_core_for_label(app.handle(), "workspace-1");
  ASSERT_TRUE(main_core && again && other);
  // Compares addresses, so two equal but separate cores for one label would fail here.
  EXPECT_EQ(main_core->get(), again->get());
  EXPECT_NE(main_core->get(), other->get());
}

TEST_F(TerminalWindowCoresIntegration, ClosingAWindowStopsItsSessions) {
  const auto session = sleeper("workspace-2");
  app_shell::forget_destroyed_window(*app.state->get<app_shell::AppRegistry>(), "workspace-2");
  EXPECT_EQ(final_status(session), "stopped");
}

TEST_F(TerminalWindowCoresIntegration, ANewRootGivesAFreshCoreAndWarmsTheLoginPath) {
  const auto before = terminal_core_for_label(app.handle(), "main");
  const auto session = sleeper("main");
  const auto folder = home.root() / "project";
  std::filesystem::create_directories(folder);
  {
    auto windows = app.state->get<app_shell::AppRegistry>()->windows.lock();
    ASSERT_TRUE(windows);
    // The lock on the windows is held across this call, since it works on the entry for "main" in
    // place. The block around it gives the lock up before the core is looked up again below.
    auto bound = workspace_files::watcher::set_workspace_root((**windows)["main"], folder, app.handle());
    ASSERT_TRUE(bound) << bound.error();
  }
  // Exactly one: the core lookup and the session start above must not have run the warm-up
  // themselves.
  EXPECT_EQ(warm_ups->load(), 1);
  const auto after = terminal_core_for_label(app.handle(), "main");
  ASSERT_TRUE(after);
  EXPECT_NE(before->get(), after->get());
  // The sleeper was started in the earlier core, so a count of 1 here would mean that sessions
  // were carried over to the new root.
  EXPECT_EQ((*after)->lock().value()->session_count(), 0u);
}

TEST(TerminalWindowState, ManagedStateHoldsTheWrapperCoreAndTheWarmUp) {
  app_shell::ManagedState state;
  terminal::windows::manage_terminal_state(state);
  ASSERT_TRUE(state.get<terminal::windows::WrapperTerminalCore>());
  EXPECT_TRUE(state.get<terminal::windows::WrapperTerminalCore>()->core);
  ASSERT_TRUE(state.get<workspace_files::watcher::LoginPathWarmUp>());
  EXPECT_TRUE(state.get<workspace_files::watcher::LoginPathWarmUp>()->start);
}

}  // namespace
