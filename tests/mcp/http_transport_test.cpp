// The streamable-HTTP transport against a scripted server on 127.0.0.1: the
// session and version headers, answers as JSON or as event streams with
// noise in them, HTTP failures, and a session the server forgets.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mcp/session/registry.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using platform::Json;
using namespace std::chrono_literals;

// Plays the MCP server for both tests. The mutex guards seen, which handle appends to and the
// tests read at the end; the two atomics can be used from the test body without the lock.
struct ScriptedServer {
  std::mutex mutex;
  std::vector<support::RecordedRequest> seen;
  // Counts the initialize requests answered, and its new value names the session: the first is
  // session-1, the second session-2.
  std::atomic<int> sessions{0};
  // Works once per setting: the next message that has an id and is not initialize gets a 404 and
  // clears it.
  std::atomic<bool> forget{false};

  void handle(const support::RecordedRequest& request, support::ResponseWriter& out) {
    {
      // The inner block releases the lock before any answer is written, so a slow reply never
      // holds up a reader of seen.
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }
    // Answered before the body is parsed, since a DELETE need not carry JSON and would otherwise
    // end in the 400 below.
    if (request.method == "DELETE") return out.respond(200, "");
    auto parsed = platform::parse_json(request.body);
    if (!parsed) return out.respond(400, "bad json");
    const Json message = *parsed;
    const std::string method = message.value("method", "");
    // A message without an id is a notification and gets no JSON-RPC answer, only a 202. This
    // stands before the forget check, so a notification cannot use up the flag.
    if (!message.contains("id")) return out.respond(202, "");
    const Json id = message["id"];
    auto reply = [&](const Json& result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump(); };
    if (method == "initialize") {
      const std::string session = "session-" + std::to_string(++sessions);
      return out.respond(200,
                         reply({{"protocolVersion", "2025-06-18"},
                                {"capabilities", {{"tools", Json::object()}}},
                                {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}}),
                         {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}});
    }
    // exchange reads and clears in one step, so exactly one request is refused. initialize has
    // already returned above, so the client can always open a new session.
    if (forget.exchange(false)) return out.respond(404, "no such session");
    if (method == "tools/list") {
      // The answer comes last, after a comment, an event that is not JSON and a notification. Its
      // data line is cut after 10 bytes into two writes and ends in CRLF where the earlier events
      // end in LF, so the client has to skip the noise, join chunks and accept both line endings.
      out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
      out.write(": keep-alive\n\nevent: message\ndata: not json\n\n");
      out.write("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n");
      const std::string payload = reply({{"tools", {{{"name", "echo"}, {"description", "Echo."}}, {{"name", "boom"}}}}});
      out.write("data: " + payload.substr(0, 10));
      out.write(payload.substr(10) + "\r\n\r\n");
      return out.finish();
    }
    // Any other method with an id is treated as a tool call; a name other than boom echoes its
    // arguments.
    const std::string tool = message["params"].value("name", "");
    if (tool == "boom") return out.respond(500, "boom inside");
    // The charset parameter makes the client recognise the media type without comparing the whole
    // header value.
    return out.respond(200, reply({{"content", {{{"type", "text"}, {"text", "said " + message["params"]["arguments"].dump()}}}}}),
                       {{"Content-Type", "application/json; charset=utf-8"}});
  }
};

TEST(McpHttpTransport, SessionHeadersStreamsFailuresAndAForgottenSession) {
  // Declared before the server, whose handler refers to it, so it is destroyed after it. The
  // registry comes last and goes first, while the server can still answer it.
  ScriptedServer script;
  support::LoopbackHttpServer server([&](const support::RecordedRequest& r, support::ResponseWriter& w) { script.handle(r, w); });
  mcp::session::Registry registry(mcp::session::RegistryLimits{.connect = 5'000ms, .call = 5'000ms});
  const mcp::config::Http config{server.url("/mcp")};

  auto said = registry.call("s", config, "echo", {{"x", 1}});
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(*said, "said {\"x\":1}");

  auto failed = registry.call("s", config, "boom", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "tools/call: Transport send error: HTTP status 500: boom inside");

  // Set only once a session exists, so that the 404 hits the next tools/call. That call fails
  // instead of being repeated; the one after it opens session-2 by itself.
  script.forget = true;
  auto forgotten = registry.call("s", config, "echo", Json::object());
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "tools/call: Transport closed");
  auto again = registry.call("s", config, "echo", {{"y", 2}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(script.sessions.load(), 2) << "the forgotten session was replaced by a new one";

  // The server may record from another thread while the registry is alive, so seen is read under
  // its lock.
  std::lock_guard lock(script.mutex);
  ASSERT_GE(script.seen.size(), 4u);
  EXPECT_FALSE(script.seen[0].headers.find("Mcp-Session-Id")) << "initialize goes without a session";
  EXPECT_EQ(script.seen[0].headers.find("Accept").value_or(""), "application/json, text/event-stream");
  // Entry 1 is the first request after the initialize answer, so it must already carry the session
  // id and the protocol version given there.
  EXPECT_EQ(script.seen[1].headers.find("Mcp-Session-Id").value_or(""), "session-1");
  EXPECT_EQ(script.seen[1].headers.find("MCP-Protocol-Version").value_or(""), "2025-06-18");
  EXPECT_EQ(script.seen.back().headers.find("Mcp-Session-Id").value_or(""), "session-2");
}

// The configured headers go with every request, so a token need not sit in
// the URL; they never take the place of the protocol's own.
TEST(McpHttpTransport, ConfiguredHeadersGoWithEveryRequest) {
  ScriptedServer script;
  support::LoopbackHttpServer server([&](const support::RecordedRequest& r, support::ResponseWriter& w) { script.handle(r, w); });
  mcp::session::Registry registry(mcp::session::RegistryLimits{.connect = 5'000ms, .call = 5'000ms});
  // Accept collides on purpose with a header the transport sets itself; Authorization does not.
  const mcp::config::Http config{server.url("/mcp"), {{"Authorization", "Bearer sk-header-62"}, {"Accept", "text/html"}}};

  auto said = registry.call("s", config, "echo", {{"x", 1}});
  ASSERT_TRUE(said) << said.error();
  // Ends the session with a DELETE, which has to be recorded before the checks below. It must run
  // before the lock is taken, because handle needs the same mutex to record the request.
  registry.disconnect("s");

  std::lock_guard lock(script.mutex);
  ASSERT_GE(script.seen.size(), 4u) << "initialize, initialized, tools/list, tools/call and the DELETE";
  for (const auto& request : script.seen) {
    SCOPED_TRACE(request.method + " " + request.body);
    EXPECT_EQ(request.headers.find("Authorization").value_or(""), "Bearer sk-header-62");
    // Accept is checked on POST alone, while the configured Authorization must be on the DELETE as
    // well.
    if (request.method == "POST") {
      EXPECT_EQ(request.headers.find("Accept").value_or(""), "application/json, text/event-stream");
    }
  }
  EXPECT_EQ(script.seen.back().method, "DELETE");
}

}  // namespace
