// The registry against our fixture server (tests/mcp/fixtures): the
// behaviours the reference servers never show.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "mcp/session/registry.hpp"
#include "mcp_test_servers.hpp"

namespace {

using mcp::session::Registry;
using mcp::session::RegistryLimits;
using mcp::session::SessionStatus;
using platform::Json;
using namespace std::chrono_literals;

// Ten seconds leave room for node to start, while the short call limit lets the tests with a
// hanging tool end soon.
const RegistryLimits QUICK{.connect = 10'000ms, .call = 1'500ms};

TEST(McpRegistryIntegration, FixtureFlavoursAndToolResults) {
  VV_REQUIRE_NODE(node);
  struct Case {
    const char* flavour;
    const char* tool;
    Json arguments;
    bool ok;
    std::string text;
  };
  // Unlike a search for a part, `text` must match the whole result or error. Two cases show where
  // an unknown name is refused: `Echo` on "plain" is turned down by the registry from its tool
  // list, while "no-tools" has an empty list, so the name is sent on and the error carries the
  // server's own code, -32602.
  const Case cases[] = {
      {"plain", "echo", {{"text", "hi"}}, true, "hi"},
      {"legacy", "echo", {{"text", "old"}}, true, "old"},
      {"garbage", "echo", {{"text", "through the noise"}}, true, "through the noise"},
      {"paged", "echo", {{"text", "paged"}}, true, "paged"},
      {"hostile", "echo", {{"text", "unharmed"}}, true, "unharmed"},
      {"plain", "fail", Json::object(), false, "the tool broke"},
      {"plain", "fail-empty", Json::object(), false, "MCP tool `fail-empty` returned an error with no content."},
      {"plain", "empty", Json::object(), false, "MCP tool `empty` returned no content. Refusing hollow success."},
      {"plain", "blank", Json::object(), false, "MCP tool `blank` returned no content. Refusing hollow success."},
      {"plain", "args", Json::object(), true, "{}"},
      {"plain", "Echo", Json::object(), false, "Unknown MCP tool `Echo` on server `fx`."},
      {"no-tools", "anything", Json::object(), false, "tools/call: Mcp error: -32602: Unknown tool: anything"},
      {"failing-list", "echo", Json::object(), false,
       "tools/list: Mcp error: -32603: listing is broken({\"hint\":\"none\"})"},
  };
  for (const Case& c : cases) {
    // A new registry for each case, because they all use the id "fx" and must not meet the session
    // of the case before.
    Registry registry(QUICK);
    auto text = registry.call("fx", mcp_test::fixture_config(node, c.flavour), c.tool, c.arguments);
    ASSERT_EQ(bool(text), c.ok) << c.flavour << "/" << c.tool << ": " << (text ? *text : text.error());
    EXPECT_EQ(c.ok ? *text : text.error(), c.text) << c.flavour << "/" << c.tool;
  }
}

TEST(McpRegistryIntegration, ListsEveryPageAndKeepsAFailedConnect) {
  VV_REQUIRE_NODE(node);
  Registry registry(QUICK);
  auto tools = registry.ensure("fx", mcp_test::fixture_config(node, "paged"));
  ASSERT_TRUE(tools) << tools.error();
  // The count is exact, so a listing that stopped at an earlier page would fall short.
  EXPECT_EQ(tools->size(), 9u);
  EXPECT_EQ(mcp::session::tool_infos(*tools)[6].description, "") << "a tool without description";

  // A server with no tools is a success with an empty list, not a failed connect.
  auto empty = registry.ensure("quiet", mcp_test::fixture_config(node, "no-tools"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // Nothing can be spawned from this path, so the first attempt and the legacy fallback both fail,
  // and the error has to name both. The system's own reason stands between the two checked parts
  // and is left open.
  const mcp::config::Stdio missing{"/nonexistent/mcp-server", {}, {}};
  auto failed = registry.ensure("bad", missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("MCP connect failed: spawn MCP process: ")) << failed.error();
  EXPECT_NE(failed.error().find("; legacy fallback: spawn MCP process: "), std::string::npos) << failed.error();

  auto listed = registry.ensure("failing", mcp_test::fixture_config(node, "failing-list"));
  ASSERT_FALSE(listed);
  // The registry holds several servers by now, so the entry is picked by its id. It must keep the
  // same error text that `ensure` returned.
  for (const auto& snapshot : registry.snapshot()) {
    if (snapshot.server_id == "failing") {
      EXPECT_EQ(snapshot.status, SessionStatus::Failed);
      EXPECT_EQ(snapshot.last_error, listed.error());
    }
  }
}

TEST(McpRegistryIntegration, AServerThatDoesNotStartIsToldWithTheEndOfItsStandardError) {
  VV_REQUIRE_NODE(node);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shown;
    std::vector<std::string> left_out;
  };
  const Case cases[] = {
      {"a script path that is wrong", {"/nonexistent/mcp-server.mjs"}, {"Cannot find module", "/nonexistent/mcp-server.mjs"}, {}},
      // Only the last lines of a long complaint are kept.
      {"a server that says a lot before it leaves",
       {"-e", "for (let i = 0; i < 5000; i++) console.error('complaint ' + i); process.exit(1);"},
       {"complaint 4988\ncomplaint 4989", "complaint 4999"},
       {"complaint 0\n", "complaint 4987\n"}},
  };
  for (const Case& c : cases) {
    Registry registry(QUICK);
    auto tools = registry.ensure("broken", mcp::config::Stdio{node, c.args, {}});
    ASSERT_FALSE(tools) << c.name;
    const std::string& error = tools.error();
    // Here node itself does start and then exits, so both attempts end in a closed transport and
    // not in a spawn error. The tail of standard error follows after the line break.
    EXPECT_TRUE(error.starts_with("MCP connect failed: Transport closed; legacy fallback: Transport closed\n")) << error;
    for (const auto& words : c.shown) EXPECT_NE(error.find(words), std::string::npos) << c.name << ": " << error;
    for (const auto& words : c.left_out) EXPECT_EQ(error.find(words), std::string::npos) << c.name << ": " << error;
    EXPECT_LT(error.size(), 2'000u) << c.name;
  }
}

TEST(McpRegistryIntegration, ASilentServerIsGivenUpWithinTheConnectLimit) {
  VV_REQUIRE_NODE(node);
  struct Case {
    const char* flavour;
    std::string error;
  };
  const Case cases[] = {
      // One attempt only: a second start-up mode would not make it answer.
      {"silent", "MCP connect failed: initialize: the server did not answer in time; legacy fallback: not tried after a "
                 "time-out"},
      {"silent-list", "tools/list: Request timed out"},
  };
  for (const Case& c : cases) {
    // The connect limit also covers node's own start, which a loaded machine
    // can stretch past a second: the silent list must be what runs it out.
    Registry registry(RegistryLimits{.connect = 4'000ms, .call = 4'000ms});
    const auto started = std::chrono::steady_clock::now();
    auto tools = registry.ensure("fx", mcp_test::fixture_config(node, c.flavour));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(tools) << c.flavour;
    // The exact text is what shows that "silent" was tried once: a second wait of four seconds
    // would end near 8 s, still under the 12 s bound below.
    EXPECT_EQ(tools.error(), c.error) << c.flavour;
    // Well short of the 45 s call limit, with room for a loaded machine to
    // start and end the node process around the four-second wait.
    EXPECT_LT(took, 12'000ms) << c.flavour;
  }
}

TEST(McpRegistryIntegration, AHungCallTimesOutAndTheSessionStays) {
  VV_REQUIRE_NODE(node);
  Registry registry(QUICK);
  const auto config = mcp_test::fixture_config(node, "plain");
  auto hung = registry.call("fx", config, "hang", Json::object());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "MCP request timed out after 45 seconds");
  // Same id and same config as the hung call, so nothing here asks for a new connection.
  auto next = registry.call("fx", config, "echo", {{"text", "still here"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "still here");
}

TEST(McpRegistryIntegration, OneHungServerBlocksNeitherAnotherServerNorADisconnect) {
  VV_REQUIRE_NODE(node);
  // With a call limit of 60 s, a time-out cannot be what ends the hung call within the 5 s wait
  // below; only the disconnect can.
  Registry registry(RegistryLimits{.connect = 10'000ms, .call = 60'000ms});
  const auto config = mcp_test::fixture_config(node, "plain");
  // Connecting first means that the thread below spends its time in the call and not in the
  // server's start.
  ASSERT_TRUE(registry.ensure("slow", config));
  // `launch::async` forces a thread of its own; a deferred call would not run until `get()`. The
  // lambda borrows `registry` and `config`, which outlive `hung`, whose destructor waits for the
  // thread.
  auto hung = std::async(std::launch::async, [&] { return registry.call("slow", config, "hang", Json::object()); });
  std::this_thread::sleep_for(300ms);

  const auto started = std::chrono::steady_clock::now();
  // The same config under another id gets a session of its own, so it must answer while "slow"
  // still hangs.
  auto other = registry.call("other", config, "echo", {{"text", "free"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, "free");

  registry.disconnect("slow");
  ASSERT_EQ(hung.wait_for(5s), std::future_status::ready) << "the disconnect ended the hung call";
  auto ended = hung.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "tools/call: Transport closed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  registry.disconnect("slow");  // twice is fine
  registry.disconnect("never-seen");
}

TEST(McpRegistryIntegration, AClosedTransportOrAChangedConfigReconnects) {
  VV_REQUIRE_NODE(node);
  Registry registry(QUICK);
  auto config = mcp_test::fixture_config(node, "plain");
  ASSERT_TRUE(registry.ensure("fx", config));
  // This tool ends the server process in the middle of the call, so the caller sees the transport
  // close instead of an answer.
  auto gone = registry.call("fx", config, "exit", Json::object());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "tools/call: Transport closed");
  std::this_thread::sleep_for(100ms);
  // The caller does nothing special to recover: the same `call` has to open a new session by
  // itself.
  auto again = registry.call("fx", config, "echo", {{"text", "back"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "back");

  // A new value of a variable (a stored secret, say) starts a new server.
  config.env["TOKEN"] = "first";
  EXPECT_EQ(*registry.call("fx", config, "env", {{"name", "TOKEN"}}), "first");
  // A process gets its environment when it starts, so "second" can be read back only if the
  // registry replaces the running server.
  config.env["TOKEN"] = "second";
  EXPECT_EQ(*registry.call("fx", config, "env", {{"name", "TOKEN"}}), "second");
}

}  // namespace
