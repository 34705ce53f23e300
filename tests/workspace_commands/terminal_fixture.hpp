/*
 * Builds the application for the terminal tests and wraps the steps they repeat. The helpers
 * chain: `run` starts a command and returns its session id, a wait or read command takes that id,
 * `packet_of` unwraps the reply and `status_in` reads the status from it. All commands go through
 * the shell's `invoke` as the main window, and both lane services are the one `lanes` object, so a
 * bind made in a test takes effect at once.
 */
#pragma once

// An application with the terminal commands registered, the main window's
// workspace folder open, and terminal cores whose durations are shrunk so
// that real bash sessions settle in milliseconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands_fixture.hpp"
#include "terminal/windows/window_cores.hpp"
#include "workspace_commands/terminal/terminal_commands.hpp"

namespace terminal_fixture {

using namespace std::chrono_literals;
using platform::Json;
namespace tc = workspace_commands::terminal_commands;

inline terminal::config::TerminalConfig quick_terminal_config() {
  terminal::config::TerminalConfig config;
  config.timings.poll_interval = 10ms;
  config.timings.exit_only_poll_interval = 20ms;
  config.timings.quiet_for_input = 150ms;
  config.timings.stop_grace = 200ms;
  config.timings.reader_drain_limit = 50ms;
  // PATH is checked for null because building a string from a null pointer is undefined; an unset
  // PATH becomes an empty one.
  config.login_path = [] { return std::optional<std::string>(std::getenv("PATH") ? std::getenv("PATH") : ""); };
  return config;
}

struct TerminalCommandsIntegration : ::testing::Test {
  support::TempHome home{"vv-tc-home"};
  commands_test::Folder root;
  commands_test::Folder outside;
  std::shared_ptr<commands_test::FixedLanes> lanes = std::make_shared<commands_test::FixedLanes>();
  // Must stay below `home`, `root` and `lanes`: members are initialised in the order they are
  // declared, and this initialiser reads all three.
  support::RecordingApp app = start_terminal_app();

  support::RecordingApp start_terminal_app() {
    auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
    services->lanes = lanes;
    services->bound_folders = lanes;
    services->brain = std::make_shared<commands_test::FixedBrain>(home.root() / "brain");
    auto table = std::make_shared<app_shell::CommandTable>();
    tc::TerminalCommandLimits limits;
    // Bounds a wait whose packet does not come, so a broken test fails after eight seconds.
    limits.waits.limit = 8s;
    limits.waits.window_check = 50ms;
    EXPECT_TRUE(tc::register_terminal_commands(*table, services, limits));
    auto started = support::RecordingApp::start(table);
    auto& entry = (**started.state->get<app_shell::AppRegistry>()->windows.lock())["main"];
    // `run` names this folder without a chat, and the command accepts it because the window has it
    // open.
    entry.workspace_root = root.path();
    entry.terminal_core = terminal::core::make_shared_core(quick_terminal_config());
    // A second core, separate from the window's, so sessions in one do not show up in the other.
    started.state->manage(std::make_shared<terminal::windows::WrapperTerminalCore>(
        terminal::windows::WrapperTerminalCore{terminal::core::make_shared_core(quick_terminal_config())}));
    return started;
  }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }
  // Starts `command` in the workspace folder; its session id.
  std::string run(const std::string& command, Json options = nullptr) {
    auto ack = call("virelo_execute_command",
                    {{"command", command}, {"options", options}, {"workspaceRootPath", root.text()}});
    EXPECT_TRUE(ack) << ack.error();
    // The failed check above does not stop the function, so it returns an empty id instead of
    // reading a missing reply.
    if (!ack) return {};
    EXPECT_EQ((*ack)["initialStatus"], "running");
    return (*ack)["sessionId"].get<std::string>();
  }
  std::string packet_of(const app_shell::CommandReply& reply) {
    EXPECT_TRUE(reply) << reply.error();
    // A failed reply is recorded and becomes an empty string, which `status_in` cannot parse.
    return reply ? reply->get<std::string>() : std::string();
  }
  static std::string status_in(const std::string& packet) {
    return Json::parse(packet)["boundary"]["status"].get<std::string>();
  }
  std::vector<support::ReceivedEvent> events_named(std::string_view name) {
    std::vector<support::ReceivedEvent> out;
    for (auto& event : app.shell->events("main")) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  Json live_sessions() {
    auto listed = call("virelo_list_terminal_sessions");
    EXPECT_TRUE(listed) << listed.error();
    return listed ? static_cast<const Json&>(*listed) : Json::array();
  }
};

}  // namespace terminal_fixture
