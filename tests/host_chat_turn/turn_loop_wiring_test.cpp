// What the loop hands the model and the window through the pieces the
// program binds: the offered tools follow the bound routes, terminal cards
// carry the command's intent, an orchestrated turn carries its polish
// directives, and the rounds that only failed at the terminal are the ones
// evicted once a command has worked.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_round/terminal_rounds.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

host_chat_turn::loop::LoopServices program_routes() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

std::set<std::string> offered_tools(const support::FakeModelServer::Request& request) {
  std::set<std::string> names;
  for (const Json& tool : request.body.value("tools", Json::array())) {
    names.insert(tool["function"].value("name", ""));
  }
  return names;
}

TEST(TurnLoopWiring, OffersOnlyTheToolsWhoseRouteIsBound) {
  struct Case {
    std::string name;
    host_chat_turn::loop::LoopServices services;
    std::set<std::string> expected;
    // The agent browser the program finds (VUDOVOVEVIZ_BROWSER).
    std::string browser = "/bin/true";
  };
  host_chat_turn::loop::LoopServices none;
  none.routes = house_tools::dispatch::DispatchRoutes{};
  std::vector<Case> cases;
  // The browser's tab tools wait for a working tab; opening a page is offered.
  cases.push_back({"the program's routes: reads, queries, terminal, file creation, skills, workspace research, the "
                   "question, snippets and the browser",
                   program_routes(),
                   {"workspace_read_files", "workspace_query", "terminal_run", "files_create_new", "skill_use",
                    "research_codebase", "user_ask_question", "user_snippets_stash", "user_snippets_search",
                    "browser_inspect_page"}});
  // With no browser installed, opening a page could only fail: not offered.
  cases.push_back({"the program's routes without an agent browser", program_routes(),
                   {"workspace_read_files", "workspace_query", "terminal_run", "files_create_new", "skill_use",
                    "research_codebase", "user_ask_question", "user_snippets_stash", "user_snippets_search"},
                   "/nonexistent/agent-browser"});
  cases.push_back({"no route bound: no tool at all", none, {}});
  for (auto& c : cases) {
    support::ScopedEnv env;
    env.set("VUDOVOVEVIZ_BROWSER", c.browser);
    LoopHarness h(c.services);
    h.server.push(loop_test::speech_reply("Done."));
    ASSERT_TRUE(h.start("Look around"));
    ASSERT_TRUE(h.seal());
    const auto requests = h.wake_requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(offered_tools(requests[0]), c.expected) << c.name;
  }
}

TEST(TurnLoopWiringIntegration, TerminalCardsCarryTheCommandsIntent) {
  // The program's routes, but the window has no terminal core: the call is
  // offered and fires, and nothing runs.
  LoopHarness h(program_routes());
  h.server.push(one_call("call_dev", "terminal_run", Json{{"command", "npm run dev"}}));
  h.server.push(loop_test::speech_reply("Started."));
  ASSERT_TRUE(h.start("Start the app"));
  ASSERT_TRUE(h.seal());
  std::vector<std::string> intents;
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") != "paint_face") continue;
    const Json& face = delta["face"];
    if (face.value("name", "") != "terminal_run") continue;
    const Json observation = face.value("observation", Json::object());
    if (observation.value("command", "") != "npm run dev") continue;
    intents.push_back(observation.value("terminalIntent", ""));
  }
  // One card from the streamed call, one as the call fires.
  ASSERT_GE(intents.size(), 2u);
  for (const auto& intent : intents) EXPECT_EQ(intent, "run_app");
}

TEST(TurnLoopWiring, AnOrchestratedTurnCarriesItsPolishDirectivesFirst) {
  LoopHarness h;
  h.server.push(loop_test::speech_reply("Polished."));
  host_chat_turn::turn_request::HostChatTurnRequest request;
  request.thread_id = std::string(loop_test::THREAD);
  request.text = "Tidy the header.";
  request.window_label = "main";
  request.workspace_root = h.root.string();
  request.orchestrated = true;
  request.backend = turn_bus::provider_seat::BackendModelConfig{
      "openai_compatible", std::string(loop_test::API_KEY), std::string(loop_test::MODEL), "", h.server.endpoint(),
      std::nullopt};
  host_chat_turn::loop::TurnEntryExtras extras;
  extras.polish_directives = "  Align the header to the grid.  ";
  auto result = host_chat_turn::loop::run_host_chat_turn(h.turn.handle(), request, h.services, extras);
  ASSERT_TRUE(result) << result.error();
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& messages = requests[0].body["messages"];
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].value("content", Json()).dump(), Json("Align the header to the grid.").dump())
      << messages.dump(2);
  std::size_t polish = 0;
  for (const Json& message : messages) polish += message.dump().find("Align the header") != std::string::npos;
  EXPECT_EQ(polish, 1u);
}

// The eviction reads the turn's collapsed receipts: a round that only failed
// at the terminal goes once a command worked; one that also ran a command
// stays.
TEST(TurnLoopWiring, FailedTerminalRoundsAreEvictedByTheirReceipts) {
  namespace receipt = house_tools::receipts::receipt;
  const host_chat_turn::tool_round::AgentTerminalRounds rounds;
  const house_tools::receipts::ReceiptsByCall receipts = {
      {"only_failed", {receipt::TerminalFailed{}, receipt::Edited{{"/a.txt"}}}},
      {"failed_then_ran", {receipt::TerminalFailed{}, receipt::TerminalRan{.command = "make"}}},
      {"ran", {receipt::TerminalRan{.command = "make"}}},
      {"edited", {receipt::Edited{{"/b.txt"}}}},
  };
  EXPECT_EQ(rounds.evict_superseded_failed_terminal_wire_rounds({}, receipts),
            host_chat_turn::tool_round::CallIdSet{"only_failed"});
  EXPECT_TRUE(rounds.evict_superseded_failed_terminal_wire_rounds({}, {}).empty());

  const Json failed{{"wireKind", "terminal"}, {"exitCode", 2}};
  const Json worked{{"wireKind", "terminal"}, {"exitCode", 0}, {"terminalStatus", "completed"}};
  EXPECT_TRUE(rounds.execute_has_resolved_terminal(Json{{"results", {failed, worked}}}));
  EXPECT_FALSE(rounds.execute_has_resolved_terminal(Json{{"results", {failed}}}));
}

}  // namespace
