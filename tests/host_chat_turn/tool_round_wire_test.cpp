/*
 * Plays whole tool rounds through a simulated chat turn and checks what the model would be sent at
 * each wake. TurnBench keeps the state that must survive between steps: round() evicts, ages,
 * resolves the speech and appends the new round to the wire, and inject() then rebuilds the open
 * part of the context from that wire. A round is therefore seen whole once and as a tip later. The
 * tests differ in how they interleave the two calls; the last two follow the entire request over
 * five and fifty rounds.
 */
#include "host_chat_turn/tool_round/confirmation_round.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "host_chat_turn/tool_round/round_calls.hpp"
#include "host_chat_turn/tool_round/round_fold.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "host_chat_turn/tool_round/wire_injection.hpp"
#include "host_chat_turn/tool_round/wire_upkeep.hpp"
#include "house_tools/inspect/ageing.hpp"
#include "tool_round_fixture.hpp"

namespace host_chat_turn::tool_round {
namespace {

using namespace fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the real skills seat. It notes whether a skills list was passed, and removes an
// earlier seat before adding its own, so repeated injections leave one seat message instead of a
// pile.
class RecordingSkillsSeat : public SkillsSeat {
 public:
  mutable std::vector<bool> given;  // true when skills were passed
  void apply_host_skills_seat(ToolWire& suffix, const std::vector<Json>* skills) const override {
    given.push_back(skills != nullptr);
    std::erase_if(suffix, [](const llm::ChatMessage& m) { return m.seat == llm::WorldSeat::Skills; });
    llm::ChatMessage seat = llm::ChatMessage::bare("system", skills ? "skills" : "no skills");
    seat.seat = llm::WorldSeat::Skills;
    suffix.push_back(std::move(seat));
  }
};

// One chat turn's tool-round state, driven in the order the turn loop runs
// the steps: injection before every wake; after a wake's tools ran the
// eviction, the file-hang ageing, the speech and the confirmation round.
struct TurnBench {
  WireTables tables;
  InjectionFlags flags;
  HeldResearch research;
  turn_context::CodingTurnContext context;
  std::vector<Json> skills;
  std::optional<Json> deposit;
  FileHangAges ages;
  side_calls::SideCallContext side;
  platform::runtime::CancellationToken token;
  RecordingSkillsSeat skills_seat;
  // Points at this bench's own skills_seat. A copied bench would go on recording into the
  // original's seat, so the tests use each bench in place.
  RoundServices services{fixture::families(), nullptr, &skills_seat};
  std::uint32_t wake = 1;
  // round() does not raise this; a test that depends on the number of file-changing rounds sets it
  // by hand.
  std::uint32_t file_rounds = 0;

  TurnBench() {
    context.model = side.model = "test/model";
    context.messages = {llm::ChatMessage::bare("system", "base"), llm::ChatMessage::user("fix the build")};
    // The system message "base" is sealed and the user message is not. Injection may rebuild only
    // what follows the sealed part, which is also where the per-wake listing starts.
    context.sealed_len = 1;
  }

  void inject() {
    inject_host_turn_tool_wire(context, flags, research, tables,
                               InjectionInput{false, deposit, skills, file_rounds, "(now)"}, services);
  }

  // Runs one tool round of `calls`, answered by `couriers`.
  void round(std::vector<llm::ToolCall> calls, std::vector<Json> couriers, std::string speech = "") {
    llm::ToolsCompletion completion;
    completion.content = speech;
    completion.tool_calls = calls;
    const Json execute = {{"ok", true}, {"results", couriers}, {"toolEvents", Json::array()}};
    std::vector<house_tools::wire::ExpandedToolCall> expanded;
    for (const auto& c : calls) expanded.push_back({c.id, c.function.name, c.id, Json::object(), false});

    // Eviction must run before the new round is appended. At this point the wire holds only
    // earlier rounds, so a successful query removes older queries; run afterwards, it would find
    // the new query's own round there as well.
    evict_superseded_wire_rounds(execute, tables.wire, tables.receipts_by_call, tables.collapsed_rounds,
                                 house_tools::inspect::superseded_file_paths_from_execute(execute), deposit, true, services);
    apply_path_a_file_hang_age(FileHangInputs{ages, deposit, context.messages}, execute, tables, true, services);
    const std::string said = resolve_host_assistant_tool_speech(wake, speech, expanded, false);
    append_host_confirmation_tool_round(
        tables, ConfirmationRoundInput{completion, execute, expanded, {}, {}, said, true}, side, token, services);
    // Carries this round over to the next inject(), which leaves it whole; the inject() after that
    // collapses it, unless another round has done so first.
    mark_round_confirmed(flags);
    ++wake;
  }

  std::string request_body() const {
    platform::OrderedJson messages = platform::OrderedJson::array();
    for (const auto& m : context.messages) messages.push_back(m.to_json());
    return platform::dump_compact(messages);
  }
};

Json terminal_ran(const std::string& id, const std::string& command, std::size_t output_bytes = 20) {
  return {{"wireKind", "terminal"}, {"transportToolCallId", id}, {"name", "terminal_run"}, {"command", command},
          {"output", std::string(output_bytes, 'o')}};
}

// The two texts surface at different times: content is the answer while the round is whole, and
// displayResult is what the tip shows for a limited number of builds once the round has collapsed.
Json mcp_called(const std::string& id, const std::string& tool) {
  return {{"wireKind", "mcp"}, {"transportToolCallId", id}, {"name", "mcp_call"}, {"tool", tool},
          {"displayResult", "42 rows"}, {"content", "row data"}};
}

Json query_found(const std::string& id, const std::string& path) {
  return {{"wireKind", "query"}, {"transportToolCallId", id}, {"name", "workspace_query"}, {"paths", {path}}};
}

// "lost" is called but no courier answers it. It still gets a result message with a fixed text, so
// no call is left unanswered, and it takes its place in the tip order. The second round is not
// listed as collapsed because it is still whole.
TEST(ConfirmationRound, WritesTheRoundWholeAndCollapsesEarlierOnes) {
  TurnBench turn;
  turn.round({call("t1", "terminal_run", R"({"command":"make","note":"x"})")}, {terminal_ran("t1", "make")}, "Building.");
  EXPECT_THAT(outline(turn.tables.wire),
              ElementsAre("assistant[t1]:Building.", "tool(t1):terminal confirmation of make owning 0"));

  // The next round collapses the first before it is written itself.
  turn.round({call("t2"), call("lost")}, {terminal_ran("t2", "make test")});
  EXPECT_THAT(outline(turn.tables.wire),
              ElementsAre("assistant[t1]:Building.", "tool(t1):✓ Ran: `make`", "assistant[t2,lost]:",
                          "tool(t2):terminal confirmation of make test owning 0",
                          "tool(lost):" + std::string(NO_TIPPABLE_RESULT_TEXT)));
  EXPECT_EQ(turn.tables.collapsed_rounds, (std::vector<CollapsedWireRound>{{{"t1"}}}));
  EXPECT_THAT(turn.tables.tip_order, ElementsAre("t1", "t2", "lost"));
}

TEST(ConfirmationRound, SkillOnlyRoundsWriteSpeechOrNothing) {
  const Json skill = {{"wireKind", "skill"}, {"skill", "tdd"}, {"transportToolCallId", "sk"}, {"name", "skill_use"}};
  TurnBench silent;
  silent.round({call("sk", "skill_use")}, {skill});
  EXPECT_THAT(silent.tables.wire, IsEmpty());

  TurnBench spoken;
  spoken.round({call("sk", "skill_use")}, {skill}, "Loading the skill.");
  EXPECT_THAT(outline(spoken.tables.wire), ElementsAre("assistant:Loading the skill."));
  // The speech is kept as plain text. With the call attached, the message would announce a tool
  // call that has no result message after it.
  EXPECT_FALSE(spoken.tables.wire[0].tool_calls.has_value());
}

TEST(ConfirmationRound, ResultMessagesCarryTheSeatedFiles) {
  TurnBench turn;
  Json read = {{"wireKind", "inspect"}, {"transportToolCallId", "r1"}, {"name", "workspace_read_files"},
               {"inspectPaths", {"/a.txt"}},
               {"resultFileBlocks", {{{"sourceFile", "/a.txt"}, {"contentFingerprint", "c_1:3"}}}}};
  turn.round({call("r1", "workspace_read_files")}, {read});
  ASSERT_EQ(turn.tables.wire.size(), 2u);
  EXPECT_EQ(turn.tables.wire[1].seated_fingerprints, (Json{{"/a.txt", "c_1:3"}}));
}

TEST(ConfirmationRound, NoCallsLeaveTheWireAlone) {
  TurnBench turn;
  turn.round({}, {}, "just talking");
  EXPECT_THAT(turn.tables.wire, IsEmpty());
}

// The first inject after a round keeps the result whole and arms the collapse; the second, with no
// round in between, carries it out. Pending research waits for the same moment: it is still
// unseated after the first of these two builds and seated after the second.
TEST(WireInjection, CollapseWaitsForTheSecondBuildAfterARound) {
  TurnBench turn;
  turn.research.pending = {{{"how"}, "answer"}};
  turn.inject();
  EXPECT_THAT(outline(turn.context.messages),
              ElementsAre("system:base", "user:fix the build", "system:skills",
                          "system:(now)\n--- Next move ---\n" + std::string(NEXT_MOVE_INSTRUCTION)));
  turn.round({call("t1")}, {terminal_ran("t1", "make")});
  turn.inject();
  EXPECT_EQ(turn.tables.wire[1].content, "terminal confirmation of make owning 0") << "the rewake keeps it whole";
  EXPECT_TRUE(turn.research.seated.empty());
  EXPECT_TRUE(turn.flags.collapse_on_injection);

  turn.inject();  // an empty-expand rewake
  EXPECT_EQ(turn.tables.wire[1].content, "✓ Ran: `make`");
  EXPECT_EQ(turn.research.seated.size(), 1u);
  // Every wire message appears once, however often it was injected.
  const auto lines = outline(turn.context.messages);
  // Injection has to replace its earlier output. Had it only appended, this line or its whole form
  // would be repeated for each build.
  EXPECT_EQ(std::ranges::count(lines, "tool(t1):✓ Ran: `make`"), 1);
  EXPECT_EQ(turn.context.messages[0].content, "base");
}

// At 0 and 1 file-changing rounds the seat receives the skills, at 2 it receives null. The seat
// message itself remains, now reading "no skills", so the count is still one.
TEST(WireInjection, SkillsLeaveTheSeatOnceFilesChangedTwice) {
  TurnBench turn;
  turn.skills = {Json{{"id", "tdd"}}};
  turn.inject();
  turn.file_rounds = 1;
  turn.inject();
  turn.file_rounds = 2;
  turn.inject();
  EXPECT_THAT(turn.skills_seat.given, ElementsAre(true, true, false));
  EXPECT_EQ(std::ranges::count_if(turn.context.messages,
                                  [](const auto& m) { return m.seat == llm::WorldSeat::Skills; }),
            1);
}

// The request a five-round turn sends at each wake, round by round: each
// round lands whole, the next round's confirmation collapses it into its tip,
// the MCP display counts down once per build, a fresh query evicts the older
// one, and an empty-expand rewake collapses the last round.
TEST(WireInjection, FiveRoundTurnRequestsPerWake) {
  TurnBench turn;
  std::vector<std::vector<std::string>> wakes;
  // Records one request as outline lines, leaving out the sealed part. It calls inject(), so each
  // use also moves the turn on by a build: countdowns fall and an armed collapse happens.
  auto wake = [&] {
    turn.inject();
    std::vector<std::string> open;
    for (std::size_t i = turn.context.sealed_len; i < turn.context.messages.size(); ++i) {
      open.push_back(outline({turn.context.messages[i]})[0]);
    }
    open.pop_back();  // the next-move note, checked elsewhere
    wakes.push_back(open);
  };
  wake();
  turn.round({call("t1")}, {terminal_ran("t1", "make", 5000)}, "Building first.");
  wake();
  turn.round({call("m2", "mcp_call")}, {mcp_called("m2", "rows")});
  wake();
  turn.round({call("q3", "workspace_query")}, {query_found("q3", "/a.cpp")});
  wake();
  turn.round({call("q4", "workspace_query")}, {query_found("q4", "/b.cpp")});
  wake();
  turn.round({call("t5")}, {terminal_ran("t5", "make test")});
  wake();
  // Written straight to the wire with no round() before the next wake. That makes the following
  // inject() the second build since t5, so it is the injection, not a later confirmation, that
  // collapses t5.
  turn.tables.wire.push_back(llm::ChatMessage::bare("system", mint_empty_expand_bookend({})));
  wake();
  wake();

  const std::string user = "user:fix the build";
  const std::string skills = "system:skills";
  const std::string mcp_receipt = "tool(m2):row data";
  ASSERT_EQ(wakes.size(), 8u);
  EXPECT_THAT(wakes[0], ElementsAre(user, skills));
  EXPECT_THAT(wakes[1], ElementsAre(user, skills, "assistant[t1]:Building first.",
                                    "tool(t1):terminal confirmation of make owning 0"));
  EXPECT_THAT(wakes[2], ElementsAre(user, skills, "assistant[t1]:Building first.", "tool(t1):✓ Ran: `make`",
                                    "assistant[m2]:", mcp_receipt));
  // Confirming q3 collapsed m2, so its answer changes from "row data" to the tip with its display.
  // This is the first of the four builds that show the display: wakes 3, 4, 5 and 6. The q3 answer
  // is empty because its courier carries only paths.
  EXPECT_THAT(wakes[3], ElementsAre(user, skills, "assistant[t1]:Building first.", "tool(t1):✓ Ran: `make`",
                                    "assistant[m2]:", "tool(m2):✓ Called MCP: rows\n\n42 rows", "assistant[q3]:",
                                    "tool(q3):"));
  // q4 takes the place of q3, call and answer together, so the request is no longer than at the
  // wake before.
  EXPECT_THAT(wakes[4], ElementsAre(user, skills, "assistant[t1]:Building first.", "tool(t1):✓ Ran: `make`",
                                    "assistant[m2]:", "tool(m2):✓ Called MCP: rows\n\n42 rows", "assistant[q4]:",
                                    "tool(q4):"));
  EXPECT_THAT(wakes[5], ElementsAre(user, skills, "assistant[t1]:Building first.", "tool(t1):✓ Ran: `make`",
                                    "assistant[m2]:", "tool(m2):✓ Called MCP: rows\n\n42 rows", "assistant[q4]:",
                                    "tool(q4):", "assistant[t5]:",
                                    "tool(t5):terminal confirmation of make test owning 0"));
  EXPECT_THAT(wakes[6], ElementsAre(user, skills, "assistant[t1]:Building first.", "tool(t1):✓ Ran: `make`",
                                    "assistant[m2]:", "tool(m2):✓ Called MCP: rows\n\n42 rows", "assistant[q4]:",
                                    "tool(q4):", "assistant[t5]:", "tool(t5):✓ Ran: `make test`",
                                    "system:" + mint_empty_expand_bookend({})));
  // The display has been shown on four builds since the round collapsed.
  EXPECT_THAT(wakes[7], ElementsAre(user, skills, "assistant[t1]:Building first.", "tool(t1):✓ Ran: `make`",
                                    "assistant[m2]:", "tool(m2):✓ Called MCP: rows", "assistant[q4]:", "tool(q4):",
                                    "assistant[t5]:", "tool(t5):✓ Ran: `make test`",
                                    "system:" + mint_empty_expand_bookend({})));
}

// How the request grows over a long turn of rounds that collapse: every
// round adds its small tip, never its bulky result.
TEST(WireInjection, RequestBytesPerWakeStayBoundedOverFiftyRounds) {
  // Each round produces 20,000 bytes of output, a million over the whole turn. A single one of
  // them left in the request would already break the final limit, and would show as a jump between
  // two wakes.
  TurnBench turn;
  std::vector<std::size_t> bytes;
  turn.inject();
  bytes.push_back(turn.request_body().size());
  for (int r = 1; r <= 50; ++r) {
    const std::string id = "t" + std::to_string(r);
    turn.round({call(id, "terminal_run", R"({"command":"step )" + std::to_string(r) + R"("})")},
               {terminal_ran(id, "step " + std::to_string(r), 20'000)});
    turn.inject();
    bytes.push_back(turn.request_body().size());
  }
  std::cout << "request bytes per wake:";
  for (std::size_t i = 0; i < bytes.size(); i += 5) std::cout << " " << i << ":" << bytes[i];
  std::cout << " 50:" << bytes.back() << "\n";
  // Each collapsed round costs a fixed few hundred bytes of call and tip.
  for (std::size_t i = 2; i < bytes.size(); ++i) EXPECT_LT(bytes[i] - bytes[i - 1], 400u) << "wake " << i;
  // Forty-nine steps of at most 399 bytes could add 19,551 by themselves, so this limit also holds
  // the base request and the first round to a small size.
  EXPECT_LT(bytes.back(), 20'000u);
}

}  // namespace
}  // namespace host_chat_turn::tool_round
