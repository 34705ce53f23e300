// A server's answer larger than a message is allowed to be fails its call at
// once, saying so, however the server writes it (its id before the result
// or after, a line it ends or one it never does), and costs this process a
// small multiple of what the model may be given; an answer within the
// budget still gives the model its cut text. The session serves on after
// any answer whose line ends.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mcp/protocol/transport.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/session/tool_call.hpp"
#include "mcp_test_servers.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peak_memory.hpp"

namespace {

using mcp::session::Registry;
using mcp::session::RegistryLimits;
using platform::Json;
using support::MIB;
using namespace std::chrono_literals;

const std::string TOO_LARGE_CALL = "tools/call: " + std::string(mcp::protocol::ANSWER_TOO_LARGE_TEXT);

struct AnswerCase {
  const char* name;
  Json arguments;
  bool answered;  // the model gets a (cut) text
  // The next call on the session is answered. A line that never ends takes
  // in whatever the server writes after it, so nothing more can be read.
  bool serves_on = true;
};

TEST(McpAnswerBoundsIntegration, AnAnswerPastTheMessageBudgetFailsItsCallAtOnce) {
  VV_REQUIRE_NODE(node);
  const std::vector<AnswerCase> cases = {
      {"100 MB, id first", {{"bytes", 100 * 1000 * 1000}}, false},
      {"100 MB, id last", {{"bytes", 100 * 1000 * 1000}, {"idLast", true}}, false},
      {"60 MB as structured content", {{"bytes", 60 * 1000 * 1000}, {"structured", true}, {"idLast", true}}, false},
      {"a line that never ends", {{"bytes", 20 * 1000 * 1000}, {"endless", true}}, false, false},
      {"3 MiB, within the budget", {{"bytes", 3 * MIB}}, true},
      {"3 MiB structured, within the budget", {{"bytes", 3 * MIB}, {"structured", true}}, true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const support::PeakRun run = support::measure_in_child([&] {
      // A call limit no answer here should come near: a dropped answer that
      // waited it out would fail the time bound below.
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      const auto config = mcp_test::fixture_config(node, "plain");
      auto connected = registry.ensure("big", config);
      if (!connected) return "connect failed: " + connected.error();
      const auto began = std::chrono::steady_clock::now();
      auto answer = registry.call("big", config, "big", c.arguments);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      std::string report = std::to_string(took.count()) + " ";
      report += answer ? "ok " + std::to_string(answer->size()) : "error " + answer.error();
      if (!c.serves_on) return report;
      auto after = registry.call("big", config, "echo", Json{{"text", "still here"}});
      report += after ? " | " + *after : " | " + after.error();
      return report;
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] %s: peak +%zu MiB in %lld ms; %s\n", c.name, run.growth_bytes / MIB,
                static_cast<long long>(run.took.count()), run.report.substr(0, 200).c_str());
    const std::size_t space = run.report.find(' ');
    const long long call_ms = std::stoll(run.report.substr(0, space));
    const std::string rest = run.report.substr(space + 1);
    if (c.answered) {
      EXPECT_TRUE(rest.starts_with("ok ")) << rest;
      const std::size_t shown = std::stoull(rest.substr(3));
      EXPECT_GT(shown, mcp::session::RESULT_BUDGET_BYTES);
      EXPECT_LT(shown, mcp::session::RESULT_BUDGET_BYTES + 200);
    } else {
      EXPECT_TRUE(rest.starts_with("error " + TOO_LARGE_CALL)) << rest;
    }
    if (c.serves_on) EXPECT_TRUE(rest.ends_with(" | still here")) << rest;
    // Long before the call limit: reading 100 MB through a pipe is the wait.
    EXPECT_LT(call_ms, 20'000);
    // What a message may hold, a few times over: the line, its tree, the
    // pretty copy and the model's text.
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 12 * mcp::protocol::MESSAGE_BUDGET_BYTES);
  }
}

// The same over streamable HTTP: a JSON answer and an event stream whose
// event passes the budget each fail the call at once, as too large.
class HttpBigServer {
 public:
  HttpBigServer()
      : server_([](const support::RecordedRequest& request, support::ResponseWriter& out) {
          if (request.method == "DELETE") return out.respond(200, "");
          auto parsed = platform::parse_json(request.body);
          if (!parsed || !parsed->contains("id")) return out.respond(202, "");
          const Json& message = *parsed;
          const Json id = message["id"];
          const std::string method = message.value("method", "");
          const auto reply = [&](const Json& result) {
            out.respond(200, Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump(),
                        {{"Content-Type", "application/json"}});
          };
          if (method == "initialize") {
            return reply({{"protocolVersion", message["params"]["protocolVersion"]},
                          {"capabilities", {{"tools", Json::object()}}},
                          {"serverInfo", {{"name", "big"}, {"version", "1"}}}});
          }
          if (method == "tools/list") {
            return reply({{"tools", Json::array({{{"name", "json"}, {"inputSchema", {{"type", "object"}}}},
                                                 {{"name", "events"}, {"inputSchema", {{"type", "object"}}}}})}});
          }
          const bool events = message["params"].value("name", "") == "events";
          const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() +
                                   ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"";
          const std::string piece(64 * 1024, 'a');
          if (events) {
            out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
            out.write("data: " + head);
          } else {
            out.start_chunked(200, {{"Content-Type", "application/json"}});
            out.write(head);
          }
          for (std::size_t sent = 0; out.ok() && sent < 100 * MIB; sent += piece.size()) out.write(piece);
          out.write(events ? "\"}]}}\n\n" : "\"}]}}");
          out.finish();
        }) {}
  mcp::config::McpServerConfig config() const { return mcp::config::Http{server_.url("/mcp")}; }

 private:
  support::LoopbackHttpServer server_;
};

TEST(McpAnswerBoundsIntegration, OverHttpAnAnswerPastTheBudgetFailsItsCallAtOnceToo) {
  for (const char* tool : {"json", "events"}) {
    SCOPED_TRACE(tool);
    const support::PeakRun run = support::measure_in_child([&] {
      HttpBigServer server;
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      auto answer = registry.call("big-http", server.config(), tool, Json::object());
      return answer ? "ok " + std::to_string(answer->size()) : "error " + answer.error();
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] over HTTP, a 100 MiB answer as %s: peak +%zu MiB in %lld ms; %s\n", tool,
                run.growth_bytes / MIB, static_cast<long long>(run.took.count()), run.report.c_str());
    EXPECT_EQ(run.report, "error " + TOO_LARGE_CALL);
    EXPECT_LT(run.took, 20s);
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 12 * mcp::protocol::MESSAGE_BUDGET_BYTES);
  }
}

}  // namespace
