// The window's Stop on one running card, over the routes the program binds:
// each long-running tool blocks on a peer that never answers (a research
// side call, the analysis service, the search page, an MCP server's tool),
// the cancel-tool command ends that call at once, and the turn goes on to
// the model's next answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_cancel/registrar.hpp"
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"
#include "house_tools/analysis/maker_settings.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "llm/service_endpoints.hpp"
#include "loop_harness.hpp"
#include "mcp/session/registry.hpp"
#include "platform/process/launch.hpp"
#include "support/loopback_http_server.hpp"

namespace tool_stop_test {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;
using support::FakeModelServer;

host_chat_turn::loop::LoopServices live_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace,
       .register_tool_cancel = host_chat_turn::tool_cancel::live_tool_cancel_registrar()});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

// A service on 127.0.0.1 that takes every request and never answers; it
// notes that a request reached it.
struct SilentService {
  SilentService()
      : server([this](const support::RecordedRequest&, support::ResponseWriter& out) {
          reached = true;
          out.hang();
        }) {}
  std::atomic<bool> reached = false;
  support::LoopbackHttpServer server;
};

// Points one outside service of the program at `base` for the test's life.
struct EndpointScope {
  EndpointScope(std::function<void(llm::Endpoints&)> point) : saved(llm::current_endpoints()) {
    llm::Endpoints endpoints = saved;
    point(endpoints);
    llm::set_endpoints(endpoints);
    llm::allow_loopback_http_for_tests(true);
  }
  ~EndpointScope() {
    llm::allow_loopback_http_for_tests(false);
    llm::set_endpoints(saved);
  }
  llm::Endpoints saved;
};

std::string without_trailing_slash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::optional<std::string> node_program() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

// One kind of card: how its call is set up to block, the call and the
// prefs the window sends with it, and how the test sees the call blocked.
struct Blocked {
  Json call_arguments;
  Json prefs = Json::object();
  std::function<bool()> waiting;
  std::shared_ptr<void> keep;  // the silent peer and the endpoints it took
};

struct Kind {
  const char* tool;
  const char* stopped_label;
  std::function<std::optional<Blocked>(LoopHarness&)> block;  // none: skipped here
};

std::vector<Kind> kinds() {
  return {
      {"research_codebase", "Research stopped",
       [](LoopHarness& h) -> std::optional<Blocked> {
         h.server.on(FakeModelServer::forced_tool("workspace_research_hunt"),
                     FakeModelServer::Reply::chunks({}).then_hang());
         return Blocked{.call_arguments = Json{{"question", "Where?"}},
                        .waiting = [&h] { return h.server.requests().size() >= 2; }};
       }},
      {"quorvex_analyze", "Quorvex stopped",
       [](LoopHarness& h) -> std::optional<Blocked> {
         std::ofstream(h.root / "main.cpp") << "int main() {}\n";
         h.turn.app.state->manage<host_chat_turn::turn_context::McpServerReader>(
             std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
         if (!house_tools::analysis::update_current_maker_settings(Json{{"analysisUploadAllowed", true}})) return {};
         auto service = std::make_shared<SilentService>();
         auto scope = std::make_shared<EndpointScope>(
             [&](llm::Endpoints& e) { e.analysis_base = without_trailing_slash(service->server.url("")); });
         const Json prefs{{"wakeToolPrefs",
                           {{"mcpServers", Json::array({{{"id", "quorvex"},
                                                         {"name", "Quorvex"},
                                                         {"url", "https://quorvex.vudovoveviz.app/mcp"}}})},
                            {"quorvexAuth", {{"idToken", "acct-token"}}}}}};
         return Blocked{.call_arguments = Json::object(),
                        .prefs = prefs,
                        .waiting = [service] { return service->reached.load(); },
                        .keep = std::make_shared<std::pair<std::shared_ptr<EndpointScope>, std::shared_ptr<SilentService>>>(
                            scope, service)};
       }},
      {"research_web", "Web Search stopped",
       [](LoopHarness&) -> std::optional<Blocked> {
         auto service = std::make_shared<SilentService>();
         auto scope = std::make_shared<EndpointScope>(
             [&](llm::Endpoints& e) { e.search_page_base = service->server.url(""); });
         return Blocked{.call_arguments = Json{{"queries", {"async runtime"}}},
                        .prefs = Json{{"wakeToolPrefs", {{"hasOpenRouterKey", true}}}},
                        .waiting = [service] { return service->reached.load(); },
                        .keep = std::make_shared<std::pair<std::shared_ptr<EndpointScope>, std::shared_ptr<SilentService>>>(
                            scope, service)};
       }},
      {"mcp_call", "MCP Call stopped",
       [](LoopHarness& h) -> std::optional<Blocked> {
         const auto node = node_program();
         if (!node) return std::nullopt;
         h.turn.app.state->manage<mcp::session::Registry>(mcp::session::new_shared_registry());
         h.turn.app.state->manage<host_chat_turn::turn_context::McpServerReader>(
             std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
         const std::string script =
             (std::filesystem::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fixture_server.mjs")
                 .string();
         const std::string call_log = (h.root.parent_path() / "mcp-calls").string();
         const Json servers = Json::array({{{"id", "fx"},
                                            {"name", "Fixture"},
                                            {"command", *node},
                                            {"args", {script, "plain"}},
                                            {"env", {{"MCP_FIXTURE_CALL_LOG", call_log}}}}});
         return Blocked{.call_arguments = Json{{"server", "fx"}, {"tool", "hang"}},
                        .prefs = Json{{"wakeToolPrefs", {{"mcpServers", servers}}}},
                        .waiting = [call_log] {
                          std::error_code error;
                          return std::filesystem::file_size(call_log, error) > 0 && !error;
                        }};
       }},
  };
}

// What the model's request said for the call `id`.
std::string tool_message(const FakeModelServer::Request& request, const std::string& id) {
  for (const Json& message : request.body.value("messages", Json::array())) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
      const Json& content = message["content"];
      return content.is_string() ? content.get<std::string>() : content.dump();
    }
  }
  return {};
}

Json stored_row(const Json& turn, std::string_view type, std::string_view call_id) {
  for (const Json& row : turn.value("rawEvents", Json::array())) {
    if (row.value("type", "") == type && row.value("toolCallId", "") == call_id) return row;
  }
  return Json::object();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(TurnLoopToolStopIntegration, StopOnOneCardEndsThatCallAndTheTurnAnswers) {
  // Each kind in a scope of its own, so that one failing still lets the
  // others show what they do.
  for (const Kind& kind : kinds()) [&] {
    SCOPED_TRACE(kind.tool);
    LoopHarness h(live_services());
    auto blocked = kind.block(h);
    if (!blocked) {
      std::cout << "[ skipped  ] " << kind.tool << ": its peer is not installed here\n";
      return;
    }
    const std::string call_id = std::string("call_") + kind.tool;
    h.server.push(one_call(call_id, kind.tool, blocked->call_arguments));
    h.server.push(loop_test::speech_reply("Carried on without it."));
    ASSERT_TRUE(h.start("Go", blocked->prefs));
    ASSERT_TRUE(eventually(blocked->waiting, std::chrono::seconds(20))) << "the call never reached its peer";

    const auto stopped_at = std::chrono::steady_clock::now();
    const Json request{{"request", {{"threadId", loop_test::THREAD}, {"callId", call_id}}}};
    ASSERT_TRUE(eventually(
        [&] {
          auto reply = h.turn.invoke("main", "virelo_host_chat_turn_cancel_tool", request);
          return reply && reply->is_boolean() && reply->get<bool>();
        },
        std::chrono::seconds(10)))
        << "no running call under that id";
    auto seal = h.seal(std::chrono::seconds(30));
    ASSERT_TRUE(seal);
    // Each peer would keep the call waiting for good, or until the call's
    // own time-out, well past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(10));
    EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);
    EXPECT_EQ(h.wake_requests().size(), 2u) << "the turn asked the model again after the stop";
    std::string fed;
    for (const auto& event : h.events()) fed += event.payload.dump();
    EXPECT_NE(fed.find(kind.stopped_label), std::string::npos) << fed.substr(0, 4000);
    EXPECT_NE(fed.find("Carried on without it."), std::string::npos);

    // The model is told the person stopped it, as a stopped command is, not
    // that it failed: a failure invites the same call again.
    const auto requests = h.wake_requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string told = tool_message(requests[1], call_id);
    EXPECT_EQ(told, "Stopped by user.\nstatus: stopped") << requests[1].body.dump().substr(0, 4000);
    // The stored call says the same, and the card reads it after a restart.
    ASSERT_TRUE(h.wait_window_unbound());
    auto stored = h.stored_turn();
    ASSERT_TRUE(stored);
    const Json result = stored_row(*stored, "tool_result", call_id);
    EXPECT_EQ(result.value("status", ""), "stopped") << result.dump();
    EXPECT_EQ(result.value("error", ""), "Stopped by user.") << result.dump();
  }();
}

// Escape stops the turn while the same calls run: each call is stored as the
// person's stop, and the next turn is told so, never "cancelled" as if the
// tool had failed.
TEST(TurnLoopToolStopIntegration, StoppingTheTurnDuringALongCallTellsTheNextTurnWhoStoppedIt) {
  for (const Kind& kind : kinds()) [&] {
    const std::string_view tool = kind.tool;
    if (tool != "research_codebase" && tool != "mcp_call") return;
    SCOPED_TRACE(kind.tool);
    LoopHarness h(live_services());
    auto blocked = kind.block(h);
    if (!blocked) {
      std::cout << "[ skipped  ] " << kind.tool << ": its peer is not installed here\n";
      return;
    }
    const std::string call_id = std::string("call_") + kind.tool;
    h.server.push(one_call(call_id, kind.tool, blocked->call_arguments));
    ASSERT_TRUE(h.start("Go", blocked->prefs));
    ASSERT_TRUE(eventually(blocked->waiting, std::chrono::seconds(20))) << "the call never reached its peer";
    ASSERT_TRUE(h.stop());
    auto seal = h.seal(std::chrono::seconds(30));
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->value("status", ""), "cancelled") << seal->dump(2);
    ASSERT_TRUE(h.wait_window_unbound());
    auto stored = h.stored_turn();
    ASSERT_TRUE(stored);
    const Json result = stored_row(*stored, "tool_result", call_id);
    EXPECT_EQ(result.value("status", ""), "stopped") << result.dump();
    EXPECT_EQ(result.value("error", ""), "Stopped by user.") << result.dump();

    const std::size_t asked = h.wake_requests().size();
    h.server.push(loop_test::speech_reply("Picking up again."));
    ASSERT_TRUE(h.start("Go on", Json{{"turnId", "turn_loop_2"}}));
    ASSERT_TRUE(h.seal(std::chrono::seconds(20), "turn_loop_2"));
    const auto requests = h.wake_requests();
    ASSERT_GT(requests.size(), asked);
    const std::string sent = requests[asked].body["messages"].dump();
    const std::string line = std::string("- ") + kind.tool;
    const auto at = sent.find(line);
    ASSERT_NE(at, std::string::npos) << sent.substr(0, 4000);
    const std::string recalled = sent.substr(at, sent.find("\\n", at + line.size()) - at);
    EXPECT_NE(recalled.find(": Stopped by user."), std::string::npos) << recalled;
    EXPECT_EQ(recalled.find("cancelled"), std::string::npos) << recalled;
  }();
}

}  // namespace tool_stop_test
