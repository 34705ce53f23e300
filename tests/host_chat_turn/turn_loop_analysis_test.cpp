// A scripted turn over the routes the program binds: the model asks
// quorvex_analyze, the chat's folder is uploaded to an analysis service on
// 127.0.0.1 once the person has allowed it, the blueprint lands in the
// folder and the next request carries the overview.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../house_tools/analysis/zip_fixture.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_cancel/registrar.hpp"
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"
#include "house_tools/analysis/maker_settings.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "llm/service_endpoints.hpp"
#include "loop_harness.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

// Builds the live routes with a cancel registrar as well as the side-call trace. The receipt
// families have to be set too: a turn without them refuses its tool calls and ends as failed.
host_chat_turn::loop::LoopServices analysis_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace,
       .register_tool_cancel = host_chat_turn::tool_cancel::live_tool_cancel_registrar()});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

// Points the process-wide analysis endpoint at a local server for as long as the object lives. The
// handler captures this object, so it must stay where it was built.
struct AnalysisServiceFake {
  AnalysisServiceFake()
      : server([this](const support::RecordedRequest& request, support::ResponseWriter& out) {
          // The answer to the upload names an archive on this same server, so the download comes
          // back here as a second request to /b.zip and falls into the else branch.
          if (request.target == "/virelo/analyze") {
            out.respond(200, "Layers.\n---\nBlueprint zip: " + server.url("/b.zip") + "\n");
          } else {
            out.respond(200, analysis_test::write_zip({{"OVERVIEW.md", "ANALYSIS-OVERVIEW-MARKER: three layers."},
                                                       {"reports/main.md", "main"}}));
          }
        }) {
    // The old endpoints are kept whole and only analysis_base is changed in the copy, so the other
    // services keep their addresses.
    saved = llm::current_endpoints();
    llm::Endpoints endpoints = saved;
    // Trailing slashes are trimmed, because a base ending in one could lead to a request for
    // //virelo/analyze, which would miss the exact match above and get the archive instead.
    endpoints.analysis_base = server.url("");
    while (endpoints.analysis_base.ends_with('/')) endpoints.analysis_base.pop_back();
    llm::set_endpoints(endpoints);
    llm::allow_loopback_http_for_tests(true);
  }
  // The body runs before the members are destroyed, so the endpoints no longer point at the server
  // by the time it goes away.
  ~AnalysisServiceFake() {
    llm::allow_loopback_http_for_tests(false);
    llm::set_endpoints(saved);
  }
  support::LoopbackHttpServer server;
  llm::Endpoints saved;
};

bool offers_analysis_tool(const Json& body, const std::string& name) {
  for (const Json& tool : body.value("tools", Json::array())) {
    if (tool["function"].value("name", "") == name) return true;
  }
  return false;
}

// The person's Quorvex sign-in and its server entry, as the window sends them.
const Json QUORVEX_PREFS = Json{
    {"wakeToolPrefs",
     {{"mcpServers", Json::array({{{"id", "quorvex"}, {"name", "Quorvex"}, {"url", "https://quorvex.vudovoveviz.app/mcp"}}})},
      {"quorvexAuth", {{"idToken", "acct-token"}}}}}};

class TurnLoopAnalysisIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    h.turn.app.state->manage<host_chat_turn::turn_context::McpServerReader>(
        std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
    // One file that may be uploaded and one whose value must not turn up in the upload's body.
    std::ofstream(h.root / "main.cpp") << "int main() {}\n";
    std::ofstream(h.root / ".env") << "TOKEN=never-uploaded\n";
  }
  // Both replies are queued before the start: the first makes the call, the second ends the turn.
  // The result of the tool is read from the second request's messages. With fewer than two
  // requests it returns an empty string, so nothing is indexed out of range. The checks are EXPECT
  // because ASSERT needs a function returning void.
  std::string run_turn() {
    h.server.push(one_call("call_q", "quorvex_analyze", Json::object()));
    h.server.push(loop_test::speech_reply("Done."));
    EXPECT_TRUE(h.start("Give me an architecture overview", QUORVEX_PREFS));
    auto seal = h.seal(std::chrono::seconds(30));
    EXPECT_TRUE(seal);
    if (seal) EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);
    const auto wakes = h.wake_requests();
    EXPECT_EQ(wakes.size(), 2u);
    if (wakes.size() < 2) return "";
    EXPECT_TRUE(offers_analysis_tool(wakes[0].body, "quorvex_analyze"));
    return wakes[1].body["messages"].dump();
  }
  // Declared before the harness, so the endpoints are redirected before the harness is built and
  // the fake outlives it.
  AnalysisServiceFake service;
  LoopHarness h{analysis_services()};
};

TEST_F(TurnLoopAnalysisIntegration, TheOverviewReachesTheNextRequest) {
  ASSERT_TRUE(house_tools::analysis::update_current_maker_settings(Json{{"analysisUploadAllowed", true}}));
  const std::string second = run_turn();
  EXPECT_NE(second.find("ANALYSIS-OVERVIEW-MARKER"), std::string::npos) << second;
  EXPECT_TRUE(std::filesystem::exists(h.root / "_quorvex_blueprints" / "main.md"));
  const auto requests = service.server.requests();
  // One request uploads the folder and one fetches the archive. The sign-in's idToken is expected
  // as the bearer token of the first.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.find("Authorization").value_or(""), "Bearer acct-token");
  EXPECT_EQ(requests[0].body.find("never-uploaded"), std::string::npos);
}

TEST_F(TurnLoopAnalysisIntegration, WithoutThePersonsPermissionNothingIsUploaded) {
  const std::string second = run_turn();
  // A refusal is an ordinary tool result: run_turn still expects two requests and a completed
  // turn, and the model reads the reason in the second.
  EXPECT_NE(second.find("not allowed yet"), std::string::npos) << second;
  EXPECT_TRUE(service.server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(h.root / "_quorvex_blueprints"));
}

}  // namespace
