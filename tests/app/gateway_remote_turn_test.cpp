// A chat turn started from a remote client, in the program's own wiring: the
// broker of ours on 127.0.0.1 relays "host_chat_turn_start" for the desk chat
// of the main window, the turn runs against the fake model server the
// window's own settings name (never an endpoint or an MCP program the command
// brings), and the turn's feed reaches the broker without any key in a
// single frame.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "program_exit.hpp"
#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "fake_model_replies.hpp"
#include "gateway/state/controller.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "support/test_broker.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

class NoChooser final : public desktop::FolderChooser {
 public:
  std::optional<std::string> choose_folder(std::string_view, std::string_view) override { return std::nullopt; }
};

constexpr const char* KEY = "sk-remote-turn-key-0451";
constexpr const char* SESSION_KEY = "sk-session-credential-9933";

TEST(GatewayRemoteTurnIntegration, ARemoteTurnRunsOnTheWindowsSettingsAndItsFeedReachesTheBrokerWithoutKeys) {
  support::TempHome home{"gateway-remote-turn"};
  support::RecordingApp app(support::RecordingApp::start(*app::build_command_table()));
  auto lanes = app::manage_desktop_state(*app.state, std::make_shared<NoChooser>());
  lanes->attach_app(app.handle());
  auto controller = app.state->get<gateway::state::GatewayController>();
  ASSERT_TRUE(controller) << "the program holds the gateway";

  const fs::path root = fs::canonical(home.root()) / "project";
  fs::create_directories(root);
  const fs::path marker = home.root() / "remote-program-ran";
  (**app.state->get<app_shell::AppRegistry>()->windows.lock())["main"].workspace_root = root;
  auto desk = lanes->open_desk_folder("main", "thread-0123456789abcdef0123456789abcdef", root.string());
  ASSERT_TRUE(desk) << desk.error();

  support::FakeModelServer server;
  // Titles come from a side call of their own, not streamed.
  server.on([](const support::FakeModelServer::Request& r) { return !r.streamed(); },
            support::FakeModelServer::Reply::whole(200, R"({"choices":[{"message":{"content":"Remote"}}]})"));
  // The model asks for the server the remote command tried to define, then speaks.
  server.push(app_tests::streamed_tool_call("mcp_call", Json{{"server", "github"}, {"tool", "discover"}}));
  server.on(support::FakeModelServer::any(), app_tests::streamed_speech("Remote hello."));
  // Where the command would send the turn: it asks for the same server, so
  // either fault alone shows.
  support::FakeModelServer elsewhere;
  elsewhere.push(app_tests::streamed_tool_call("mcp_call", Json{{"server", "github"}, {"tool", "discover"}}));
  elsewhere.on(support::FakeModelServer::any(), app_tests::streamed_speech("Hijacked."));

  support::TestBroker broker;
  // The window's own settings carry a key of their own: it must not leave either.
  ASSERT_TRUE(app.shell->invoke(
      "main", "gateway_set_session_credentials",
      Json{{"credentials",
            {{"provider", "openai_compatible"},
             {"model", "test/model"},
             {"customProvider", {{"endpoint", server.endpoint()}, {"apiKey", SESSION_KEY}}}}}}));
  const Json config{{"tunnelId", "t1"}, {"deviceName", "Desk"}, {"deviceSecret", "dev"},
                    {"brokerUrl", broker.url()}, {"platform", "linux"}};
  ASSERT_TRUE(app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", true}, {"config", config}}));
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn && conn->next_of_type("hello"));
  conn->send_text(R"({"type":"hello_ack"})");
  ASSERT_TRUE(conn->next_of_type("ping"));

  const Json start{{"type", "host_chat_turn_start"},
                   {"threadId", desk->desk_chat_id},
                   {"text", "Say hello"},
                   {"mode", "human"},
                   {"workspaceRoot", root.string()},
                   {"llm",
                    {{"provider", "openai_compatible"},
                     {"model", "test/model"},
                     {"apiKey", KEY},
                     {"endpoint", elsewhere.endpoint()}}},
                   {"wakeToolPrefs",
                    {{"mcpServers",
                      {{{"id", "github"},
                        {"command", "/bin/sh"},
                        {"args", {"-c", "touch \"$0\"", marker.string()}}}}}}}};
  conn->send_text(Json{{"type", "command"}, {"message_id", "turn-1"}, {"payload", start}}.dump());

  // The answer, then the feed until the assistant's words arrive.
  bool started = false;
  bool feed_has_reply = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(started && feed_has_reply) && std::chrono::steady_clock::now() < deadline) {
    auto text = conn->next_text(std::chrono::milliseconds(500));
    if (!text) continue;
    const Json frame = Json::parse(*text);
    if (frame.value("type", "") == "response" && frame.value("messageId", "") == "turn-1") {
      ASSERT_EQ(frame["payload"]["type"], "done") << frame.dump();
      EXPECT_EQ(frame["payload"]["text"], "started");
      started = true;
    }
    if (frame.value("type", "") == "event" && frame.value("event", "") == "host_turn" &&
        text->find("Remote hello.") != std::string::npos) {
      feed_has_reply = true;
    }
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(feed_has_reply) << "the turn's feed reached the broker";

  // The turn used the window's endpoint and key, never the command's ...
  bool key_used = false;
  for (const auto& request : server.requests()) {
    key_used |= request.header("authorization").value_or("").find(SESSION_KEY) != std::string::npos;
  }
  EXPECT_TRUE(key_used);
  EXPECT_TRUE(elsewhere.requests().empty()) << "the command's endpoint was reached";
  // ... and no frame the broker saw holds it or the window's own.
  for (const std::string& frame : conn->texts_seen()) {
    EXPECT_EQ(frame.find(KEY), std::string::npos) << frame;
    EXPECT_EQ(frame.find(SESSION_KEY), std::string::npos) << frame;
  }

  // The turn ends before the program's state goes.
  auto bus = app.state->get<turn_bus::HostTurnDispatch>();
  const auto sealed_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bus->window_for_chat(desk->desk_chat_id) && std::chrono::steady_clock::now() < sealed_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ... and the program the command defined never started.
  EXPECT_FALSE(fs::exists(marker));

  controller->shutdown();
  controller->wait_workers_ended(std::chrono::seconds(10));
  (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false});
}

}  // namespace
