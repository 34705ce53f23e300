// A scripted turn with an MCP server configured in the window: the model is
// offered mcp_call, discovers the server's tools, calls one, and the next
// request carries the tool's answer, and nothing of the server's command
// line reaches the model or the window; the routes, receipt families, server
// reader and registry are the ones the program binds.

#include <gtest/gtest.h>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "mcp/session/registry.hpp"
#include "platform/process/launch.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

std::optional<std::string> node_program() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

TEST(TurnLoopMcpIntegration, ATurnDiscoversAndCallsAnMcpTool) {
  const auto node = node_program();
  if (!node) GTEST_SKIP() << "node is not installed: the MCP server tests need it";
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  LoopHarness h(std::move(services));
  h.turn.app.state->manage<mcp::session::Registry>(mcp::session::new_shared_registry());
  h.turn.app.state->manage<host_chat_turn::turn_context::McpServerReader>(
      std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());

  const std::string script =
      (std::filesystem::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fixture_server.mjs").string();
  // A token among the server's arguments, as people set them up.
  const std::string token = "sk-fixture-arg-5150";
  const Json servers = Json::array(
      {{{"id", "fx"}, {"name", "Fixture"}, {"command", *node}, {"args", {script, "plain", "--api-key=" + token}}}});

  h.server.push(one_call("call_discover", "mcp_call", Json{{"server", "fx"}, {"tool", "discover"}}));
  h.server.push(one_call("call_echo", "mcp_call",
                         Json{{"server", "fx"}, {"tool", "echo"}, {"arguments", {{"text", "marmalade-42"}}}}));
  h.server.push(loop_test::speech_reply("The server said marmalade-42."));
  ASSERT_TRUE(h.start("Use the fixture server", Json{{"wakeToolPrefs", {{"mcpServers", servers}}}}));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 3u);
  bool offered = false;
  for (const Json& tool : requests[0].body.value("tools", Json::array())) {
    if (tool["function"].value("name", "") == "mcp_call") offered = true;
  }
  EXPECT_TRUE(offered) << "a window with an MCP server is offered mcp_call";
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_NE(second.find("- `echo`: Echoes `text`."), std::string::npos) << second;
  // The call's answer follows it; the fired call keeps only the server and
  // the tool, never the arguments sent to the server's tool.
  const Json& third = requests[2].body["messages"];
  bool answered = false;
  for (std::size_t i = 0; i + 1 < third.size(); ++i) {
    const Json& calls = third[i].value("tool_calls", Json::array());
    if (calls.empty() || calls[0].value("id", "") != "call_echo") continue;
    EXPECT_EQ(calls[0]["function"].value("arguments", ""), R"({"server":"fx","tool":"echo"})");
    EXPECT_EQ(third[i + 1].value("content", ""), "marmalade-42");
    answered = true;
  }
  EXPECT_TRUE(answered) << third.dump();

  for (const auto& request : requests) EXPECT_EQ(request.body.dump().find(token), std::string::npos);

  bool card = false;
  for (const auto& event : h.events()) {
    const std::string text = event.payload.dump();
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    if (text.find("mcp.call") != std::string::npos && text.find("marmalade-42") != std::string::npos) card = true;
  }
  EXPECT_TRUE(card) << "the window's tool card carries the server's answer";
}

}  // namespace
