/*
 * Checks the texts a tool round leaves for the model and the user. Results of a round, called
 * couriers, are filed by the call they answer into tips and joined receipts; other functions
 * choose the line spoken with silent calls, detect seated files, keep the next-move note last and
 * word the text for calls that failed to expand. The last test picks the calls that are confirmed,
 * dropping skill calls without a fire receipt.
 */
#include "host_chat_turn/tool_round/round_tips.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_chat_turn/tool_round/round_calls.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "tool_round_fixture.hpp"

namespace host_chat_turn::tool_round {
namespace {

using namespace fixture;
using house_tools::wire::ExpandFailure;
using house_tools::wire::ExpandedToolCall;
using ::testing::ElementsAre;
using house_tools::receipts::ReceiptList;

// An empty transport or id leaves the member out, which is how the next test makes a courier that
// can be filed only by its id.
Json terminal_courier(std::string transport, std::string command, std::string id = "") {
  Json c = {{"wireKind", "terminal"}, {"command", command}, {"name", "terminal_run"}};
  if (!transport.empty()) c["transportToolCallId"] = transport;
  if (!id.empty()) c["id"] = id;
  return c;
}

TEST(RoundTips, CouriersFileTheirTipsAndReceiptsUnderTheTransportId) {
  // The first courier has no transport id; its id t1:p2 is filed under t1, the part before the
  // colon. The third repeats the second, so t1 ends with two tips, not three.
  const Json execute = {{"results",
                         {terminal_courier("", "make", "t1:p2"), terminal_courier("t1", "make test"),
                          terminal_courier("t1", "make test"),
                          {{"wireKind", "skill"}, {"skill", "tdd"}, {"transportToolCallId", "sk"}},
                          {{"wireKind", "mcp"}, {"transportToolCallId", "e1"}, {"name", "mcp_call"}, {"error", " boom "}}}}};
  const std::vector<llm::ToolCall> calls = {call("t1"), call("sk"), call("e1", "mcp.call"), call("none", "browser_go")};
  ReceiptsByCall tips;
  std::vector<std::string> order = {"older"};
  auto ingest = ingest_host_round_tips(calls, execute, tips, order, {}, true, fixture::families());

  // The call sk gets no tip, so it does not enter the order; the call none has no courier at all
  // and still gets a rejection tip, so it does.
  EXPECT_THAT(order, ElementsAre("older", "t1", "e1", "none"));
  EXPECT_EQ(tips.at("t1"), (ReceiptList{receipt::TerminalRan{"make", "", "", false, 0},
                                        receipt::TerminalRan{"make test", "", "", false, 0}}));
  // Joined once each: the repeat adds nothing.
  EXPECT_EQ(ingest.receipts.at("t1"), "terminal confirmation of make owning 0\n\nterminal confirmation of make test owning 0");
  EXPECT_FALSE(tips.contains("sk"));
  EXPECT_FALSE(ingest.receipts.contains("sk"));
  EXPECT_FALSE(ingest.results.contains("sk"));
  // A failed courier's tips are its rejection, naming the courier's tool.
  EXPECT_EQ(tips.at("e1"), (ReceiptList{receipt::Tip{house_tools::receipts::mint_rejected_collapse_tip("mcp_call", "boom")}}));
  EXPECT_EQ(tips.at("none"), (ReceiptList{receipt::Tip{house_tools::receipts::mint_rejected_collapse_tip(
                                 "browser_go", NO_TIPPABLE_RESULT_TEXT)}}));
  EXPECT_EQ(ingest.receipts.at("none"), NO_TIPPABLE_RESULT_TEXT);
}

TEST(RoundTips, SpeechForASilentRound) {
  auto expanded = [](std::vector<std::string> names) {
    std::vector<ExpandedToolCall> out;
    for (auto& n : names) out.push_back(ExpandedToolCall{"x", n, "x", Json::object(), false});
    return out;
  };
  struct Case {
    std::string name;
    std::uint32_t wake;
    std::string speech;
    std::vector<std::string> calls;
    bool mise;
    std::string expected;  // "*" for any canned inspect line
  };
  // The speech is trimmed and used if anything is left. Otherwise a canned line is given on wake
  // 1: a search gives SEARCH_SPEECH, a read gives an inspect line if the flag is set, and a read
  // without the flag silences even a search beside it. Tool names are normalised first, so "
  // research.web " counts as research_web.
  const std::vector<Case> cases = {
      {"own words win, trimmed", 3, "  On it. ", {"research_web"}, false, "On it."},
      {"blank words on a later wake stay empty", 2, " \n", {"research_web"}, true, ""},
      {"first-wake search", 1, "", {"terminal_run", " research.web "}, false, std::string(SEARCH_SPEECH)},
      {"first-wake read without the mise gives nothing, even beside a search", 1, "",
       {"research_web", "workspace_read_files"}, false, ""},
      {"first-wake read with the mise", 1, "", {"deduzuzu_lookup"}, true, "*"},
      {"first-wake other tools", 1, "", {"terminal_run"}, true, ""},
  };
  for (const auto& c : cases) {
    const auto calls = expanded(c.calls);
    const std::string got = resolve_host_assistant_tool_speech(c.wake, c.speech, calls, c.mise);
    if (c.expected == "*") {
      EXPECT_NE(std::ranges::find(INSPECT_OWNERSHIP_SPEECHES, got), INSPECT_OWNERSHIP_SPEECHES.end()) << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  EXPECT_EQ(inspect_speech_index(1, 0), 0x9E3779B97F4A7C15ULL % 10);
  // The product wraps in 64-bit unsigned arithmetic before 5 is added and the remainder taken, so
  // the formula has to use the same width.
  EXPECT_EQ(inspect_speech_index(2, 5), (2 * 0x9E3779B97F4A7C15ULL + 5) % 10);
}

TEST(RoundTips, SeatedFilesFromMessagesWireOrDepositEntries) {
  const ToolWire plain = {llm::ChatMessage::user("hi")};
  const ToolWire seated = {answer("r", "x").with_seated_fingerprints(Json{{"/a", "c_1"}})};
  EXPECT_FALSE(seated_files_this_turn(plain, plain, std::nullopt));
  EXPECT_TRUE(seated_files_this_turn(plain, seated, std::nullopt));
  EXPECT_TRUE(seated_files_this_turn(seated, {}, std::nullopt));
  // The entry is a bare 1: a non-empty entries array is enough, whatever it holds. An empty array,
  // a string or a deposit with only paths does not count.
  EXPECT_TRUE(seated_files_this_turn(plain, {}, Json{{"entries", {1}}}));
  for (const Json& deposit : {Json{{"entries", Json::array()}}, Json{{"entries", "x"}}, Json{{"paths", {"/a"}}}}) {
    EXPECT_FALSE(seated_files_this_turn(plain, {}, deposit)) << deposit;
  }
}

TEST(RoundTips, ActionsTakenNoteIsReplacedAndKeptLast) {
  ToolWire open = {llm::ChatMessage::user("do it")};
  deposit_host_actions_taken_from_tips(open, "(first)");
  // The answer lands after the first note, so the second deposit has to remove that note from the
  // middle and append its own: user, answer and note make three.
  open.push_back(answer("t", "x"));
  deposit_host_actions_taken_from_tips(open, "(second)");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open.back().role, "system");
  EXPECT_EQ(open.back().seat, llm::WorldSeat::NextMove);
  EXPECT_EQ(open.back().content, "(second)\n--- Next move ---\n" + std::string(NEXT_MOVE_INSTRUCTION));
}

TEST(ExpandBookend, TextTable) {
  auto failure = [](std::string action, std::string transport, std::string detail) {
    return ExpandFailure{"id", std::move(transport), std::move(action), "arguments_json_parse", std::move(detail)};
  };
  const std::string closing = "\n" + std::string(BOOKEND_CLOSING);
  const std::string head = std::string(BOOKEND_HEADING) + "\n";
  std::vector<ExpandFailure> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back(failure("a" + std::to_string(i), "", ""));
  std::string eight_lines;
  // Each line ends in a newline and closing starts with one, so the eight-failure case cuts the
  // last newline off; with nine, the "and 1 more" line follows directly.
  for (int i = 1; i <= 8; ++i) eight_lines += "- a" + std::to_string(i) + ": arguments_json_parse\n";

  const std::string ascii401(401, 'x');
  // 399 bytes plus the two of é make 401, so a cut at 400 would split the character; the cut moves
  // back to 399.
  const std::string straddle = std::string(399, 'y') + "é";  // bytes 399..400 are one character
  struct Case {
    std::string name;
    std::vector<ExpandFailure> failures;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::string(BOOKEND_NO_REASON_TEXT)},
      {"names fall back", {failure(" ", " t ", ""), failure("", "", " ")},
       head + "- t: arguments_json_parse\n- (unknown): arguments_json_parse" + closing},
      {"detail after an em dash", {failure("edit", "", " bad json ")},
       head + "- edit: arguments_json_parse — bad json" + closing},
      {"a 400-byte detail stays whole", {failure("e", "", std::string(400, 'x'))},
       head + "- e: arguments_json_parse — " + std::string(400, 'x') + closing},
      {"401 bytes are cut", {failure("e", "", ascii401)},
       head + "- e: arguments_json_parse — " + std::string(400, 'x') + "…" + closing},
      {"a straddling character is left out", {failure("e", "", straddle + "z")},
       head + "- e: arguments_json_parse — " + std::string(399, 'y') + "…" + closing},
      {"nine failures", nine, head + eight_lines + "- …and 1 more" + closing},
      {"eight failures", std::vector<ExpandFailure>(nine.begin(), nine.begin() + 8),
       head + eight_lines.substr(0, eight_lines.size() - 1) + closing},
  };
  for (const auto& c : cases) EXPECT_EQ(mint_empty_expand_bookend(c.failures), c.expected) << c.name;
}

TEST(ConfirmedCalls, SkillCallsNeedAFireReceiptAndFiredCallsTakeTheirRemint) {
  llm::ToolCall streamed = call("w", "workspace_edit_file", R"({"path":"a","content":"big"})");
  streamed.thought_signature = "sig";
  const std::vector<llm::ToolCall> calls = {call("sk1", "skill_use"), call("sk2", "skill_use"), streamed,
                                            call("k", "workspace_read_files", R"({"paths":["x"]})"),
                                            call("plain")};
  // Each receipt holds a name, arguments and a flag. The one for w has a blank name and padded
  // arguments without the big content; the one for k sets the flag, and the live arguments then
  // win over ["y"].
  const house_tools::receipts::FireReceiptMap fires = {
      {"sk2", {"skill_use", R"({"name":"tdd"})", false}},
      {"w", {"  ", R"( {"path":"a"} )", false}},
      {"k", {"workspace_read_files", R"({"paths":["y"]})", true}},
  };
  const auto confirmed = confirmed_round_calls(calls, {"sk1", "sk2"}, fires);
  // sk1 is a skill call without a receipt and drops out, leaving four of five; plain has no
  // receipt either but is no skill call, so it passes unchanged.
  ASSERT_EQ(confirmed.size(), 4u);
  EXPECT_EQ(confirmed[0].id, "sk2");
  EXPECT_EQ(confirmed[1].function.name, "workspace_edit_file") << "a blank re-minted name keeps the streamed one";
  EXPECT_EQ(confirmed[1].function.arguments, R"({"path":"a"})");
  EXPECT_EQ(confirmed[1].thought_signature, "sig");
  EXPECT_EQ(confirmed[2].function.arguments, R"({"paths":["x"]})") << "kept live arguments";
  EXPECT_EQ(confirmed[3], calls[4]);
}

}  // namespace
}  // namespace host_chat_turn::tool_round
