// mcp_call through the program's own routes and IPC commands, against the
// MCP client's fixture server over stdio.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/mcp/commands.hpp"
#include "house_tools/mcp/execute.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/setup/builder.hpp"
#include "platform/process/launch.hpp"
#include "platform/text/base64.hpp"
#include "support/fake_builder_package.hpp"
#include "support/loopback_http_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace {

using house_tools::dispatch::HouseExecuteOut;
using house_tools::dispatch::fixture::call;
using platform::Json;

// Looks node up through PATH. An unset PATH is passed on as an empty optional, and a failed search
// becomes an empty result, which SetUp turns into a skip.
std::optional<std::string> node_program() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

std::string fixture_script() {
  return (std::filesystem::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fixture_server.mjs").string();
}

// Each test gets its own fixture object, and so its own temporary home, app and session registry.
// Sessions opened in one test are not there in the next.
class McpToolIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    auto node = node_program();
    // The skip returns from SetUp before app_ is made, and googletest then leaves out the test
    // body, so no test meets a null app_.
    if (!node) GTEST_SKIP() << "node is not installed: the MCP server tests need it";
    node_ = *node;
    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(house_tools::mcp_tool::register_mcp_commands(*table));
    app_ = std::make_unique<support::RecordingApp>(support::RecordingApp::start(table));
    // The commands and the tool route find their sessions through this one registry in the app
    // state. That is why a session opened from the panel can serve a turn's call, and why tests
    // can count sessions here.
    app_->state->manage<mcp::session::Registry>(mcp::session::new_shared_registry());
  }

  // Builds the settings entry of a stdio server: node runs the fixture script with the flavour as
  // its argument. Tests vary the id to get separate sessions and env to steer the server process.
  Json server(const std::string& id, const std::string& flavour, Json env = Json::object()) const {
    return {{"id", id}, {"name", "Fixture"}, {"command", node_}, {"args", {fixture_script(), flavour}}, {"env", env}};
  }

  // Runs one mcp_call straight through execute_mcp; the live routes are built just to check that
  // the tool is bound. The token is a fresh one that nobody cancels. One call must give one
  // courier result and one window event, which the tests read at index 0.
  HouseExecuteOut run(const std::vector<Json>& servers, const std::string& arguments) {
    const auto routes = house_tools::routes::live_dispatch_routes({});
    EXPECT_TRUE(routes.routes("mcp_call")) << "the program binds the MCP route";
    HouseExecuteOut out;
    house_tools::mcp_tool::execute_mcp(app_->handle(), servers, call("mcp_call", arguments, "c1"),
                                       platform::runtime::CancellationToken(), out);
    EXPECT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.tool_events.size(), 1u);
    return out;
  }

  // Members are destroyed in reverse order, so the temporary home outlives the app that was
  // started after it.
  support::TempHome home_;
  std::string node_;
  std::unique_ptr<support::RecordingApp> app_;
};

TEST_F(McpToolIntegration, DiscoverThenCall) {
  const std::vector<Json> servers = {server("fx", "plain")};
  struct Case {
    std::string arguments;
    std::string status;
    std::string text;  // the event's result, or the courier's error
  };
  // The word discover is trimmed and matched in either case, while tool names are case-sensitive:
  // "ECHO" is unknown although "echo" exists. Arguments that are not an object reach the server as
  // {}. An empty text marks the discover case for the loop below.
  const Case cases[] = {
      {R"({"server":"fx","tool":" DISCOVER "})", "done", ""},
      {R"({"server":"fx","tool":"echo","arguments":{"text":"hello"}})", "done", "hello"},
      {R"({"server":"fx","tool":"args","arguments":"not an object"})", "done", "{}"},
      {R"({"server":"fx","tool":"ECHO"})", "error", "Unknown MCP tool `ECHO` on server `fx`."},
      {R"({"server":"fx","tool":"fail"})", "error", "the tool broke"},
  };
  for (const Case& c : cases) {
    const HouseExecuteOut out = run(servers, c.arguments);
    const Json& courier = out.results[0];
    const Json& event = out.tool_events[0];
    EXPECT_EQ(event.value("status", ""), c.status) << c.arguments;
    EXPECT_EQ(courier.value("wireKind", ""), "mcp");
    EXPECT_EQ(courier.value("serverName", ""), "Fixture");
    // A failed call carries its message in the courier's error field, so the content and result
    // checks do not apply to it.
    if (c.status == "error") {
      EXPECT_EQ(courier.value("error", ""), c.text) << c.arguments;
      continue;
    }
    if (c.text.empty()) {
      EXPECT_EQ(courier["tool"], "discover");
      EXPECT_EQ(courier["mcpMode"], "discover");
      EXPECT_TRUE(courier.value("content", "").starts_with("# Fixture (`fx`)\nTransport: stdio\n\n## Tools\n"));
      EXPECT_NE(courier.value("content", "").find("- `echo`: Echoes `text`."), std::string::npos);
      // The whole object is compared, so an added or missing observation field fails here too.
      EXPECT_EQ(event["observation"],
                (Json{{"kind", "mcp.call"}, {"mode", "discover"}, {"server", "fx"}, {"serverName", "Fixture"},
                      {"tool", "discover"}}));
    } else {
      EXPECT_EQ(courier.value("content", ""), c.text) << c.arguments;
      EXPECT_EQ(event.value("result", ""), c.text) << c.arguments;
    }
  }
}

// A browser's screenshot tool answers with a caption and a PNG of several
// MB: the turn is handed both whole, in the courier the model reads and in
// the window's event.
TEST_F(McpToolIntegration, AScreenshotReachesTheTurnWhole) {
  std::string png(20'000'000, '\0');
  // An xorshift generator with a fixed start gives the same bytes on each run. The start must not
  // be zero, because shifting and xoring zero yields zero again and the file would hold nothing
  // but zero bytes.
  std::uint32_t state = 2463534242u;
  for (char& c : png) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  const std::filesystem::path path = home_.dir().path() / "shot.png";
  {
    // The inner scope closes the stream, so the bytes are flushed to disk before the server is
    // asked to read the file.
    std::ofstream out(path, std::ios::binary);
    out << png;
  }
  // The caption and the image item are joined by one newline, and the item is JSON indented by two
  // spaces. The 20,000,000 bytes become 26,666,668 base64 characters: 6,666,667 groups of three,
  // the last one padded, at four characters each.
  const std::string expected = "the page\n{\n  \"type\": \"image\",\n  \"data\": \"" +
                               platform::text::base64_encode(png) + "\",\n  \"mimeType\": \"image/png\"\n}";
  const Json arguments{{"server", "fx"}, {"tool", "shot"}, {"arguments", {{"text", "the page"}, {"path", path.string()}}}};
  const HouseExecuteOut out = run({server("fx", "plain")}, arguments.dump());
  EXPECT_EQ(out.tool_events[0].value("status", ""), "done") << out.results[0].value("error", "");
  const std::string content = out.results[0].value("content", "");
  const std::string result = out.tool_events[0].value("result", "");
  EXPECT_EQ(content.size(), expected.size());
  // Compared inside EXPECT_TRUE with a 200-character excerpt, because EXPECT_EQ would print both
  // strings of over 26 MB on a mismatch.
  EXPECT_TRUE(content == expected) << content.substr(0, 200);
  EXPECT_TRUE(result == expected) << result.substr(0, 200);
}

TEST_F(McpToolIntegration, StoredSecretsReachTheServerAndNeverTheCommandReplies) {
  // The number 8080 is deliberately not a string: it must arrive in the server's environment as
  // the text "8080".
  const std::vector<Json> servers = {server("fx", "plain", {{"API_KEY", "from settings"}, {"PORT", 8080}})};
  const std::string read_key = R"({"server":"fx","tool":"env","arguments":{"name":"API_KEY"}})";
  EXPECT_EQ(run(servers, read_key).results[0].value("content", ""), "from settings");
  EXPECT_EQ(run(servers, R"({"server":"fx","tool":"env","arguments":{"name":"PORT"}})").results[0].value("content", ""),
            "8080");

  auto stored = app_->shell->invoke("main", "virelo_mcp_setup_store_secret",
                                    {{"serverId", "fx"}, {"envKey", "API_KEY"}, {"value", "sk-stored"}});
  ASSERT_TRUE(stored) << stored.error();
  // The reply to storing is a bare null and the has_secret reply a bare boolean, so neither can
  // carry the value back to the window.
  EXPECT_EQ(*stored, Json(nullptr));
  EXPECT_EQ(*app_->shell->invoke("main", "virelo_mcp_setup_has_secret", {{"serverId", "fx"}, {"envKey", "API_KEY"}}),
            Json(true));
  // The changed secret starts the server again with it.
  EXPECT_EQ(run(servers, read_key).results[0].value("content", ""), "sk-stored");

  // An empty value is refused with an error; removing a secret has its own command.
  auto refused = app_->shell->invoke("main", "virelo_mcp_setup_store_secret",
                                     {{"serverId", "fx"}, {"envKey", "API_KEY"}, {"value", ""}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "API key value is required.");

  ASSERT_TRUE(app_->shell->invoke("main", "virelo_mcp_setup_clear_secrets", {{"serverId", "fx"}}));
  EXPECT_EQ(*app_->shell->invoke("main", "virelo_mcp_setup_has_secret", {{"serverId", "fx"}, {"envKey", "API_KEY"}}),
            Json(false));
  // With the stored value gone the one from the settings shows again, so a stored secret lies over
  // the settings' env and does not overwrite it.
  EXPECT_EQ(run(servers, read_key).results[0].value("content", ""), "from settings");

  // No builder package is installed next to the test program.
  auto builder = app_->shell->invoke("main", "virelo_mcp_setup_start", {{"input", Json::object()}});
  ASSERT_FALSE(builder);
  EXPECT_EQ(builder.error(), mcp::setup::PACKAGE_NOT_FOUND_TEXT);
}

// A server reached over HTTP gets the header the panel stored as a secret
// with every request, so its token need not sit in the URL; a server under
// another id never gets it.
TEST_F(McpToolIntegration, AStoredHeaderReachesAnHttpServer) {
  constexpr std::string_view TOKEN = "Bearer sk-http-header-4412";
  // A small MCP server over JSON-RPC. It tells whether the expected header came with a tool call,
  // so the test can see the header's effect in the tool's text without the token being echoed.
  support::LoopbackHttpServer web([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    // A DELETE is how an HTTP client ends its MCP session; it has no message to parse.
    if (request.method == "DELETE") return out.respond(200, "");
    auto message = platform::parse_json(request.body);
    // A message without an id is a JSON-RPC notification, which gets an empty 202 and no result.
    if (!message || !message->contains("id")) return out.respond(202, "");
    const std::string method = message->value("method", "");
    Json result = Json::object();
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-06-18"},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "web"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
      // The extra pair of braces makes the value of "tools" an array holding one object. The
      // "content" value below is built the same way.
      result = {{"tools", {{{"name", "whoami"}, {"description", "Says whether the caller is known."}}}}};
    } else {
      // A missing header reads as an empty string and so counts as an unknown caller.
      const bool known = request.headers.find("Authorization").value_or("") == TOKEN;
      result = {{"content", {{{"type", "text"}, {"text", known ? "known caller" : "unknown caller"}}}}};
    }
    // The request's own id goes back in the reply, since JSON-RPC clients pair answers with
    // requests by it.
    out.respond(200, Json{{"jsonrpc", "2.0"}, {"id", (*message)["id"]}, {"result", result}}.dump(),
                {{"Content-Type", "application/json"}});
  });
  // Both entries point at the same URL and differ just in their id, so a different answer can come
  // from nothing but the secret stored under "web". For an HTTP server the envKey is the header's
  // name.
  const std::vector<Json> servers = {{{"id", "web"}, {"transport", "http"}, {"url", web.url("/mcp")}},
                                     {{"id", "other"}, {"transport", "http"}, {"url", web.url("/mcp")}}};
  ASSERT_TRUE(app_->shell->invoke("main", "virelo_mcp_setup_store_secret",
                                  {{"serverId", "web"}, {"envKey", "Authorization"}, {"value", TOKEN}}));

  const auto web_call = run(servers, R"({"server":"web","tool":"whoami"})");
  EXPECT_EQ(web_call.results[0].value("content", ""), "known caller") << web_call.results[0].dump();
  const auto other_call = run(servers, R"({"server":"other","tool":"whoami"})");
  EXPECT_EQ(other_call.results[0].value("content", ""), "unknown caller") << other_call.results[0].dump();
  // The search text is an inner piece of the token, so a copy without its "Bearer" prefix would be
  // found as well.
  for (const auto* out : {&web_call, &other_call}) {
    EXPECT_EQ(out->results[0].dump().find("sk-http-header"), std::string::npos);
    EXPECT_EQ(out->tool_events[0].dump().find("sk-http-header"), std::string::npos);
  }
}

TEST_F(McpToolIntegration, DisconnectEndsTheSession) {
  const std::vector<Json> servers = {server("fx", "plain")};
  // Naming the server without a tool is enough to succeed and open its session.
  ASSERT_EQ(run(servers, R"({"server":"fx"})").tool_events[0].value("status", ""), "done");
  auto registry = app_->state->get<mcp::session::Registry>();
  ASSERT_EQ(registry->snapshot().size(), 1u);
  // A blank id is accepted with the same null reply but ends nothing. An id with spaces around it
  // is trimmed and does end its session.
  EXPECT_EQ(*app_->shell->invoke("main", "virelo_mcp_disconnect", {{"serverId", "  "}}), Json(nullptr));
  EXPECT_EQ(registry->snapshot().size(), 1u);
  EXPECT_EQ(*app_->shell->invoke("main", "virelo_mcp_disconnect", {{"serverId", " fx "}}), Json(nullptr));
  EXPECT_TRUE(registry->snapshot().empty());
  // Disconnecting does not bar the server: the next call opens a new session.
  EXPECT_EQ(run(servers, R"({"server":"fx","tool":"echo","arguments":{"text":"again"}})").results[0].value("content", ""),
            "again");
}

// Stop while a call waits on a server that never answers: the window's stop
// of that one call (through the token the route registers) and the turn's
// stop both end it at once as a stopped MCP card, and the session serves
// the next call.
TEST_F(McpToolIntegration, AStopEndsAHungCallAtOnceAsAStoppedCard) {
  enum class Stop { OneTool, Turn };
  for (const Stop which : {Stop::OneTool, Stop::Turn}) {
    SCOPED_TRACE(which == Stop::OneTool ? "the call's own stop" : "the turn's stop");
    const support::TempDir dir("vv-mcp-stop");
    const std::string call_log = (dir.path() / "calls").string();
    // The two passes share one registry, so each uses its own server id, and with it a new session
    // and a call log that starts out absent.
    const std::vector<Json> servers = {server(which == Stop::OneTool ? "one" : "turn", "plain",
                                              {{"MCP_FIXTURE_CALL_LOG", call_log}})};
    // The stopper thread and the callback of the route both touch this, hence the mutex. It is
    // declared before the routes, whose callback refers to it, so it outlives them.
    struct Registered {
      std::mutex mutex;
      std::vector<std::pair<std::string, std::string>> ids;
      std::optional<platform::runtime::CancellationToken> token;
    } registered;
    const auto routes = house_tools::routes::live_dispatch_routes(
        {.register_tool_cancel = [&](std::string_view thread_id, std::string_view call_id,
                                     platform::runtime::CancellationToken token) -> std::shared_ptr<void> {
          std::lock_guard lock(registered.mutex);
          registered.ids.emplace_back(thread_id, call_id);
          // Each registration replaces the one before, so this is the token of the latest call.
          // The returned handle owns a plain int, and letting it go leaves the stored token in
          // place.
          registered.token = std::move(token);
          return std::make_shared<int>(0);
        }});
    const house_tools::dispatch::DispatchTurn turn{.thread_id = "thread-1", .turn_id = "turn-1", .mcp_servers = servers};
    const Json context{{"threadId", "thread-1"}, {"turnId", "turn-1"}};
    const platform::runtime::CancellationToken turn_stop;
    const std::shared_ptr<turn_bus::HostTurnDispatch> no_bus;
    const std::shared_ptr<chat_lanes::ChatLaneHost> no_lanes;
    const std::optional<workspace_files::paths::ChatBinding> no_binding;
    const house_tools::dispatch::RunContext run_context;
    const auto handle = app_->handle();
    // Goes through the bound route instead of execute_mcp, because the route is what registers the
    // call's token. Calls that give no turn token get a fresh one, so the echo at the end of the
    // pass is not hit by the turn_stop cancelled earlier.
    const auto run_call = [&](const std::string& arguments,
                              const platform::runtime::CancellationToken& turn_token = {}) {
      const house_tools::dispatch::RoundScope scope{handle, turn, context, turn_token, no_bus, no_lanes, no_binding,
                                                    run_context};
      HouseExecuteOut out;
      routes.mcp->execute(call("mcp_call", arguments, "c1"), house_tools::wire::ToolKind::Mcp, scope, out);
      EXPECT_EQ(out.results.size(), 1u);
      return out;
    };
    const std::string server_id = servers[0]["id"];
    // Opens the session beforehand, so that the stop meets a call waiting on a tool and not a
    // server still starting up.
    ASSERT_EQ(run_call(R"({"server":")" + server_id + R"("})").tool_events[0].value("status", ""), "done");

    std::chrono::steady_clock::time_point stopped_at{};
    std::jthread stopper([&] {
      bool held = false;
      // Polls every 2 ms for at most 10 s until the call log has content. A file that exists but
      // is still empty does not count yet.
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           !held && std::chrono::steady_clock::now() < until;) {
        held = std::filesystem::exists(call_log) && std::filesystem::file_size(call_log) > 0;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // EXPECT and not ASSERT: an ASSERT would leave the thread before the stop is sent, and the
      // main thread would go on waiting in the hung call.
      EXPECT_TRUE(held) << "the server never got the call";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Taken before the cancel, so the time spent inside cancel() counts towards the measured
      // delay.
      stopped_at = std::chrono::steady_clock::now();
      if (which == Stop::Turn) return turn_stop.cancel();
      std::lock_guard lock(registered.mutex);
      ASSERT_TRUE(registered.token);
      registered.token->cancel();
    });
    const HouseExecuteOut out = run_call(R"({"server":")" + server_id + R"(","tool":"hang"})", turn_stop);
    // Taken before the join, so the wait for the other thread is not measured. The join must still
    // come before stopped_at is read, since that thread writes it without a lock.
    const auto returned_at = std::chrono::steady_clock::now();
    stopper.join();

    // The person's stop, whichever way it came, never a failure of the server.
    EXPECT_EQ(out.results[0].value("error", ""), "Stopped by user.");
    EXPECT_EQ(out.results[0].value("stopped", false), true);
    EXPECT_EQ(out.results[0].value("server", ""), server_id);
    EXPECT_EQ(out.tool_events[0].value("status", ""), "stopped");
    EXPECT_EQ(out.tool_events[0].value("label", ""), "MCP Call stopped");
    // The call limit is 45 s; a stop that waited for it would show here.
    EXPECT_LT(returned_at - stopped_at, std::chrono::seconds(1));
    {
      std::lock_guard lock(registered.mutex);
      // The hung call is the last one registered so far, under the turn's thread id and its own
      // call id.
      EXPECT_EQ(registered.ids.back(), (std::pair<std::string, std::string>{"thread-1", "c1"}));
    }
    // Stopping one call must leave the token of the turn untouched, or the rest of the turn would
    // end with it.
    if (which == Stop::OneTool) EXPECT_FALSE(turn_stop.is_cancelled()) << "the turn goes on";

    // A new turn's call.
    const HouseExecuteOut next = run_call(R"({"server":")" + server_id + R"(","tool":"echo","arguments":{"text":"on"}})");
    EXPECT_EQ(next.results[0].value("content", ""), "on") << next.results[0].dump();
  }
}

// The settings panel starts a session and reads every session's state and
// tools; a server that cannot start shows as failed with its reason.
TEST_F(McpToolIntegration, ThePanelConnectsAServerAndReadsTheSessionsState) {
  EXPECT_EQ(*app_->shell->invoke("main", "virelo_mcp_sessions", Json::object()), Json::array());

  // The id has spaces around it on purpose: the session is filed under the trimmed "fx", where the
  // turn's call finds it later.
  auto connected = app_->shell->invoke("main", "virelo_mcp_connect", {{"server", server(" fx ", "plain")}});
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(connected->value("serverId", ""), "fx");
  EXPECT_EQ(connected->value("state", ""), "connected");
  bool echo = false;
  for (const Json& tool : connected->value("tools", Json::array())) echo = echo || tool.value("name", "") == "echo";
  EXPECT_TRUE(echo) << connected->dump();

  Json broken = server("broken", "plain");
  broken["command"] = "/nonexistent/mcp-server";
  auto refused = app_->shell->invoke("main", "virelo_mcp_connect", {{"server", broken}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  // A blank id is refused before it leaves a trace: the list read next holds two sessions, not
  // three.
  auto missing = app_->shell->invoke("main", "virelo_mcp_connect", {{"server", Json{{"id", "  "}}}});
  EXPECT_FALSE(missing);

  auto sessions = app_->shell->invoke("main", "virelo_mcp_sessions", Json::object());
  ASSERT_TRUE(sessions) << sessions.error();
  std::map<std::string, Json> by_id;
  for (const Json& session : *sessions) by_id[session.value("serverId", "")] = session;
  ASSERT_EQ(by_id.size(), 2u) << sessions->dump();
  EXPECT_EQ(by_id["fx"].value("state", ""), "connected");
  EXPECT_EQ(by_id["broken"].value("state", ""), "failed");
  // A server that failed to start stays in the list, with the same reason the connect command
  // answered.
  EXPECT_EQ(by_id["broken"].value("error", ""), refused.error());

  // The turn's call reuses the session the panel started.
  EXPECT_EQ(run({server("fx", "plain")}, R"({"server":"fx","tool":"echo","arguments":{"text":"same"}})")
                .results[0]
                .value("content", ""),
            "same");
  // Counts the registry itself, still at two after the call: the connected fx and the failed
  // broken. A second session for the call would make it three.
  EXPECT_EQ(app_->state->get<mcp::session::Registry>()->snapshot().size(), 2u);
}

// The panel starts a builder job, polls it, and learns of its end from the
// event every window receives; a whole run answers with its result.
TEST_F(McpToolIntegration, BuilderJobsRunThroughTheCommandsAndTheirEndReachesTheWindow) {
  mcp::setup::BuilderSetup setup;
  setup.package_candidates = {support::make_fake_builder_package(home_.root() / "app")};
  // The setup commands take their package from this managed setup. Without it, as in the secrets
  // test above, starting a job fails with the package-not-found text.
  app_->state->manage<mcp::setup::BuilderSetup>(std::make_shared<mcp::setup::BuilderSetup>(setup));
  const Json input{{"id", "ready"}, {"name", " Weather "}, {"docsUrl", "https://docs.example/api"}};

  auto started = app_->shell->invoke("main", "virelo_mcp_setup_start", {{"input", input}});
  ASSERT_TRUE(started) << started.error();
  // The start command answers while the job is still queued, with the name already trimmed. The
  // jobDir in the reply is the key for later snapshots and for matching the event.
  EXPECT_EQ(started->value("phase", ""), "queued");
  EXPECT_EQ(started->value("name", ""), "Weather");
  const std::string job_dir = started->value("jobDir", "");

  const auto events = app_->shell->wait_for_events("main", 1);
  // Checked with ASSERT, because the lines below index the first event and must not run on an
  // empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, mcp::setup::SETUP_JOB_SETTLED_EVENT);
  EXPECT_EQ(events[0].payload.value("jobDir", ""), job_dir);
  EXPECT_EQ(events[0].payload.value("phase", ""), "ready");
  EXPECT_EQ(events[0].payload.value("authEnvKey", ""), "WEATHER_KEY");
  // The default is true, so a payload without the field fails this check and does not pass by
  // accident.
  EXPECT_EQ(events[0].payload.value("processAlive", true), false);

  auto snapshot = app_->shell->invoke("main", "virelo_mcp_setup_job_snapshot", {{"jobDir", job_dir}});
  ASSERT_TRUE(snapshot) << snapshot.error();
  // A poll after the end gives exactly what the event carried, so the panel may rely on either
  // one.
  EXPECT_EQ(*snapshot, events[0].payload);
  // The home folder exists but is no job's folder, so the command refuses to read it. The
  // snake_case argument name further down is refused as well.
  auto elsewhere = app_->shell->invoke("main", "virelo_mcp_setup_job_snapshot", {{"jobDir", home_.root().string()}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), mcp::setup::NOT_A_JOB_DIR_TEXT);
  EXPECT_FALSE(app_->shell->invoke("main", "virelo_mcp_setup_job_snapshot", {{"job_dir", job_dir}}));

  // Unlike start, this command answers once the job has ended, with the final phase in its reply.
  auto run = app_->shell->invoke("main", "virelo_mcp_setup_run", {{"input", input}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->value("phase", ""), "ready");
  EXPECT_EQ(run->value("toolCount", 0), 3);
  auto unreadable = app_->shell->invoke("main", "virelo_mcp_setup_run", {{"input", Json{{"name", 5}}}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "invalid type for `name`, expected a string");
  // The one event is still that of the started job; neither the full run nor the refused input
  // added another.
  EXPECT_EQ(app_->shell->events("main").size(), 1u) << "a run to the end sends no event";
}

}  // namespace
