// A scripted turn over the routes the program binds: the model asks
// research_codebase, the research side calls ask the turn's own model, and
// the next request carries the brief; the window can stop that one call.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "host_chat_turn/loop/code_index_map_mint.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_cancel/registrar.hpp"
#include "house_tools/research/codebase.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;
using support::FakeModelServer;
namespace research = house_tools::research;

// Every test calls this anew for its own harness. The cancel registrar matters to the last test,
// which stops a running call by its id.
host_chat_turn::loop::LoopServices research_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace,
       .register_tool_cancel = host_chat_turn::tool_cancel::live_tool_cancel_registrar()});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

// Builds a complete chat reply whose only content is one call of the given tool. The arguments are
// dumped to a string because the chat completions format carries them as JSON text, not as a
// nested object.
FakeModelServer::Reply forced(std::string_view tool, const Json& arguments) {
  const Json call{{"id", "s1"},
                  {"type", "function"},
                  {"function", {{"name", std::string(tool)}, {"arguments", arguments.dump()}}}};
  return FakeModelServer::Reply::whole(
      200, Json{{"model", loop_test::MODEL},
                {"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                          {"finish_reason", "tool_calls"}}})},
                {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}}}}
               .dump());
}

TEST(TurnLoopResearchIntegration, TheNextRequestCarriesTheBrief) {
  LoopHarness h(research_services());
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(
      std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
  std::ofstream(h.root / "greeting.ts") << "export const greeting = 'hello';\n";

  // Side calls and wakes reach the same server. Side-call replies are tied to the tool the request
  // forces, while wake replies are pushed in order, so a hunt or brief doesn't use up a reply
  // meant for a wake.
  h.server.on(FakeModelServer::forced_tool(std::string(research::HUNT_SCHEMA_NAME)),
              forced(research::HUNT_SCHEMA_NAME, {{"queries", {"greeting"}}, {"paths", {"greeting.ts"}}}));
  h.server.on(FakeModelServer::forced_tool(std::string(research::BRIEF_SCHEMA_NAME)),
              forced(research::BRIEF_SCHEMA_NAME,
                     {{"query_response", "BRIEF-MARKER: the greeting lives in greeting.ts"},
                      {"evidence", Json::array({{{"path", "greeting.ts"}, {"summary", "exports it"}}})}}));
  h.server.push(one_call("call_research", "research_codebase", Json{{"question", "Where is the greeting?"}}));
  h.server.push(loop_test::speech_reply("It is in greeting.ts."));
  ASSERT_TRUE(h.start("Find the greeting"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  // Two wakes are expected, one that asks for the research and one that speaks. The hunt and the
  // brief are not among them and are counted separately below from all the server's requests.
  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 2u);
  const std::string second = wakes[1].body["messages"].dump();
  EXPECT_NE(second.find("BRIEF-MARKER"), std::string::npos) << second;

  // The hunt saw the chat's folder tree and the brief saw the file's body.
  std::vector<FakeModelServer::Request> hunts;
  std::vector<FakeModelServer::Request> briefs;
  for (auto& request : h.server.requests()) {
    if (request.forced_tool() == research::HUNT_SCHEMA_NAME) hunts.push_back(request);
    if (request.forced_tool() == research::BRIEF_SCHEMA_NAME) briefs.push_back(request);
  }
  ASSERT_EQ(hunts.size(), 1u);
  ASSERT_EQ(briefs.size(), 1u);
  const std::string hunt_user = hunts[0].body["messages"][1]["content"];
  EXPECT_TRUE(hunt_user.starts_with("FOLDER TREE:\n")) << hunt_user;
  EXPECT_NE(hunt_user.find("\u2501\u2501\u2501 FOLDER TREE \u2501\u2501\u2501"), std::string::npos) << hunt_user;
  // The file's source line appears in no scripted reply, so finding it here shows that the path
  // the hunt chose was read from disk.
  const std::string brief_user = briefs[0].body["messages"][1]["content"];
  EXPECT_NE(brief_user.find("export const greeting = 'hello';"), std::string::npos) << brief_user;

  // The card settled with its label.
  std::string fed;
  for (const auto& event : h.events()) fed += event.payload.dump();
  EXPECT_NE(fed.find("Workspace research: greeting"), std::string::npos);
}

// A project of a few hundred files, three of them large, and a model that
// picks what to read only from names its hunt was shown: the file the
// folder tree alone could not name is read, and what the next wake carries
// of the research stays within the result's budget though no brief came.
TEST(TurnLoopResearchIntegration, TheHuntPicksAFileByNameAndTheNextWakeStaysSmall) {
  LoopHarness h(research_services());
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(
      std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
  // This makes 30 folders of 10 files, 300 in all; the parser and the three large files bring the
  // project to 304.
  for (int module = 0; module < 30; ++module) {
    const auto folder = h.root / "src" / ("mod_" + std::to_string(module));
    std::filesystem::create_directories(folder);
    for (int unit = 0; unit < 10; ++unit) {
      std::ofstream(folder / ("unit_" + std::to_string(unit) + ".c"))
          << "int mod" << module << "_unit" << unit << "(void) { return " << unit << "; }\n";
    }
  }
  std::filesystem::create_directories(h.root / "src" / "net" / "tls");
  // The text has five lines, counting the blank one, which is where the "(Lines: 5)" expected in
  // the hunt's request comes from.
  std::ofstream(h.root / "src" / "net" / "tls" / "handshake_parser.c")
      << "#include <stdint.h>\n\nint tls_handshake_parse(const uint8_t *record) {\n  return record[0] == 22;\n}\n";
  const std::vector<std::string> large{"/src/engine/core_0.c", "/src/engine/core_1.c", "/src/engine/core_2.c"};
  std::filesystem::create_directories(h.root / "src" / "engine");
  for (const std::string& path : large) {
    // The leading slash is cut off because joining a path with an absolute one drops the left
    // side, and the file would land outside the test's root.
    std::ofstream body(h.root / path.substr(1));
    // Each large file comes to roughly 390 kB, and only its line for index 8000 contains
    // "handshake". Sending even one of them whole would swell a request.
    for (int line = 0; line < 16000; ++line) {
      body << (line == 8000 ? "  if (handshake_done(c)) {\n" : "  total += table[" + std::to_string(line) + "];\n");
    }
  }

  // The hunt asks for the parser only when its request names it.
  const std::string parser = "/src/net/tls/handshake_parser.c";
  Json named_paths = Json::array({parser});
  for (const std::string& path : large) named_paths.push_back(path);
  // A hunt that lists the parser satisfies this handler and the general one below, so this one has
  // to win. The general reply names only the large files, and with it the parser's source would
  // not reach the result.
  h.server.on(
      [&parser](const FakeModelServer::Request& request) {
        if (request.forced_tool() != research::HUNT_SCHEMA_NAME) return false;
        const std::string user = request.body["messages"][1]["content"];
        // The line breaks on both sides demand a whole line of the listing, so the path inside
        // some longer line doesn't count.
        return user.find("\n" + parser + " (Lines: 5)\n") != std::string::npos;
      },
      forced(research::HUNT_SCHEMA_NAME, {{"queries", {"handshake"}}, {"paths", named_paths}}));
  h.server.on(FakeModelServer::forced_tool(std::string(research::HUNT_SCHEMA_NAME)),
              forced(research::HUNT_SCHEMA_NAME, {{"queries", {"handshake"}}, {"paths", large}}));
  // Every brief is refused as too long, so the research has to return a result made without one.
  h.server.on(FakeModelServer::forced_tool(std::string(research::BRIEF_SCHEMA_NAME)),
              FakeModelServer::Reply::whole(413, R"({"error":"prompt too long"})"));
  h.server.push(one_call("call_research", "research_codebase", Json{{"question", "Where is the TLS handshake parsed?"}}));
  h.server.push(loop_test::speech_reply("In the parser."));
  ASSERT_TRUE(h.start("Find the handshake parser"));
  auto seal = h.seal(std::chrono::seconds(60));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 2u);
  std::string result;
  for (const Json& message : wakes[1].body["messages"]) {
    if (message.value("role", "") == "tool") result = message.value("content", "");
  }
  // The signature is in none of the scripted replies, so it can only come from the file the hunt
  // picked.
  EXPECT_NE(result.find("int tls_handshake_parse(const uint8_t *record) {"), std::string::npos) << result;
  EXPECT_LE(result.size(), research::FALLBACK_RESULT_BUDGET_BYTES + 1024) << "the research result is " << result.size();
  // The second wake carries the first one's conversation plus the call and its result, so the
  // difference is what the research added. The sizes are unsigned: a shorter second body would
  // wrap to a huge number and fail the check below.
  const std::size_t grown = wakes[1].raw.body.size() - wakes[0].raw.body.size();
  EXPECT_LE(grown, research::FALLBACK_RESULT_BUDGET_BYTES + 4096) << "the next request grew by " << grown;

  // Each brief request is measured, though the server refused them all. The loop sets no number of
  // attempts.
  for (auto& request : h.server.requests()) {
    if (request.forced_tool() != research::BRIEF_SCHEMA_NAME) continue;
    const std::string asked = request.body["messages"][1]["content"];
    EXPECT_LE(asked.size(), research::BRIEF_EVIDENCE_BUDGET_BYTES + 1024) << "the brief was asked " << asked.size();
  }
}

// The window's stop for one call ends the research as stopped and the turn
// goes on to its next wake.
TEST(TurnLoopResearchIntegration, TheWindowStopsOneResearchCall) {
  LoopHarness h(research_services());
  // The hunt's reply never finishes, so the research is still running when the stop arrives.
  h.server.on(FakeModelServer::forced_tool(std::string(research::HUNT_SCHEMA_NAME)),
              FakeModelServer::Reply::chunks({}).then_hang());
  h.server.push(one_call("call_research", "research_codebase", Json{{"question", "Where?"}}));
  h.server.push(loop_test::speech_reply("Stopped looking."));
  ASSERT_TRUE(h.start("Look"));
  // The first request is the wake and the second is the hunt, so after this the research is known
  // to be under way.
  ASSERT_TRUE(h.wait_requests(2));
  bool cancelled = false;
  // The stop is retried until it is accepted, up to 200 times with 10 ms between, about two
  // seconds in all. The reply's type is checked before it is read, because reading a non-boolean
  // as bool throws.
  for (int i = 0; i < 200 && !cancelled; ++i) {
    auto reply = h.turn.invoke("main", "virelo_host_chat_turn_cancel_tool",
                               Json{{"request", {{"threadId", loop_test::THREAD}, {"callId", "call_research"}}}});
    cancelled = reply && reply->is_boolean() && reply->get<bool>();
    if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(cancelled);
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  // A stopped call must not end its turn: the status is that of a finished turn, not "cancelled",
  // and the second wake below shows the model was asked again.
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);
  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 2u);
  std::string fed;
  for (const auto& event : h.events()) fed += event.payload.dump();
  EXPECT_NE(fed.find("Research stopped"), std::string::npos) << fed;
}

}  // namespace
