// terminal.run as the dispatcher reaches it: arguments in, the chat's folder
// and directory from the lane host, events to the chat's window, a settled
// directory remembered for the chat.

#include <gtest/gtest.h>

#include "chat_lanes/chat_lane_host.hpp"
#include "house_tools/terminal/run_tool.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace house_tools::terminal {
namespace {

class TerminalRouteIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    home.env().set("SHELL", "/bin/bash");
    host = chat_lanes::ChatLaneHost::create();
    app.state->manage(host);
    project = home.root() / "project";
    std::filesystem::create_directories(project / "sub");
    ASSERT_TRUE(host->bind_chat("thread-x", project.string()));
  }

  support::TempHome home{"vv-term-route"};
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<chat_lanes::ChatLaneHost> host;
  std::filesystem::path project;
  platform::runtime::CancellationToken cancel;
};

TEST_F(TerminalRouteIntegration, ACallRunsInTheChatsFolderAndRemembersACd) {
  auto context = terminal_route_context_for_chat(app.handle(), "main", "thread-x");
  EXPECT_EQ(context.workspace_root, project.string());
  auto moved = run_terminal_call(platform::Json{{"command", "cd sub"}}, "call_1", context, cancel);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(host->terminal_cwd("thread-x"), project / "sub");

  context = terminal_route_context_for_chat(app.handle(), "main", "thread-x");
  auto ran = run_terminal_call(platform::Json{{"command", "pwd"}}, "call_2", context, cancel);
  ASSERT_TRUE(ran) << ran.error();
  const auto value = ran->courier.to_value();
  EXPECT_EQ(value["terminalStatus"], "completed") << value.dump(2);
  EXPECT_NE(value["stdout"].get<std::string>().find((project / "sub").string()), std::string::npos);
  const auto events = app.shell->wait_for_events("main", 1);
  ASSERT_FALSE(events.empty());
  bool announced = false;
  for (const auto& event : events) announced = announced || event.name == "virelo://terminal-boundary";
  EXPECT_TRUE(announced);
}

TEST_F(TerminalRouteIntegration, NoBoundFolderOrNoCommandIsRefused) {
  auto unbound = terminal_route_context_for_chat(app.handle(), "main", "thread-unbound");
  EXPECT_EQ(run_terminal_call(platform::Json{{"command", "ls"}}, "c", unbound, cancel).error(),
            std::string(NO_BOUND_FOLDER_TEXT));
  auto context = terminal_route_context_for_chat(app.handle(), "main", "thread-x");
  EXPECT_EQ(run_terminal_call(platform::Json{{"command", 3}}, "c", context, cancel).error(),
            std::string(EMPTY_COMMAND_TEXT));
  context.window_label = " ";
  EXPECT_EQ(run_terminal_call(platform::Json{{"command", "ls"}}, "c", context, cancel).error(),
            std::string(NO_TERMINAL_CORE_TEXT));
}

TEST_F(TerminalRouteIntegration, RunnersNeedALabelAndAThreadAndEmitOnlyToOpenWindows) {
  EXPECT_FALSE(NativeTerminalCoreRunner::from_app(app.handle(), std::nullopt, "thread-x"));
  EXPECT_FALSE(NativeTerminalCoreRunner::from_app(app.handle(), " ", "thread-x"));
  EXPECT_FALSE(NativeTerminalCoreRunner::from_app(app.handle(), "main", "  "));
  auto open = NativeTerminalCoreRunner::from_app(app.handle(), " main ", " thread-x ");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->has_window());
  EXPECT_EQ(open->thread_id(), "thread-x");
  auto closed = NativeTerminalCoreRunner::from_app(app.handle(), "workspace-0123", "thread-x");
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->has_window());
  auto outcome = closed->run_watched("echo quiet", project.string());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->boundary.status, "completed");
}

}  // namespace
}  // namespace house_tools::terminal
