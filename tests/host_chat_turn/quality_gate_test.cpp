// The quality gate's question and the reading of its answer: the messages it
// sends, its schema, the verdict spellings, the answer record, the hand-back
// text and the redo instruction that stays in the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_chat_turn/quality_gate/answer.hpp"
#include "host_chat_turn/quality_gate/request.hpp"
#include "platform/json_record/json_record.hpp"

namespace host_chat_turn::quality_gate {
namespace {

using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;

ChatMessage seated(std::string role, std::string text, WorldSeat seat) {
  ChatMessage message = ChatMessage::bare(std::move(role), std::move(text));
  message.seat = seat;
  return message;
}

// The wire already holds an instruction on the gate's seat and a message on the actions seat, so
// the tests can tell replacing from adding.
turn_context::CodingTurnContext context_with_wire() {
  turn_context::CodingTurnContext context;
  context.messages.push_back(ChatMessage::bare("system", "You are the coding agent."));
  context.messages.push_back(ChatMessage::user("Fix the loader."));
  context.messages.push_back(seated("system", "old redo instruction", WorldSeat::QualityGate));
  context.messages.push_back(seated("system", "actions taken so far", WorldSeat::ActionsTaken));
  return context;
}

// Returns the last message on the seat, or null if there is none, and writes the number of matches
// to count, which must not be null. The pointer refers into the vector, so it is good only until
// the vector changes or goes away.
const ChatMessage* on_seat(const std::vector<ChatMessage>& messages, WorldSeat seat, int* count) {
  const ChatMessage* found = nullptr;
  *count = 0;
  for (const auto& message : messages) {
    if (message.seat == seat) {
      found = &message;
      ++*count;
    }
  }
  return found;
}

TEST(QualityGateRequest, TheMessagesCarryTheInstructionOnItsSeatAndDropTheActionsTaken) {
  const turn_context::CodingTurnContext context = context_with_wire();
  const auto before = context.messages;
  std::vector<std::string> paths;
  // Thirty paths are more than the request lists: the first 24 are named, and the text ends right
  // after them with no note about the other six.
  for (int i = 1; i <= 30; ++i) paths.push_back("src/f" + std::to_string(i) + ".cpp");

  const auto messages = quality_gate_messages(context, "  Done with the loader.  ", " keep it fast ", paths, false);
  // The context is compared with a copy taken earlier, because the gate's messages must be built
  // beside the turn's wire and not in it.
  EXPECT_EQ(context.messages, before) << "the turn's own wire changed";
  int gates = 0;
  int actions = 0;
  const ChatMessage* gate = on_seat(messages, WorldSeat::QualityGate, &gates);
  on_seat(messages, WorldSeat::ActionsTaken, &actions);
  // Exactly one message on the seat means that the old instruction was replaced. The check stops
  // the test on failure, since gate is dereferenced next.
  ASSERT_EQ(gates, 1);
  EXPECT_EQ(actions, 0);
  const std::string text = gate->content;
  EXPECT_TRUE(text.starts_with(quality_gate_instruction())) << text.substr(0, 80);
  // The expectation is trimmed and stands on its own line before the list of files.
  EXPECT_NE(text.find("\nUser expects: keep it fast\nEdited this turn:\n- src/f1.cpp\n"), std::string::npos);
  EXPECT_NE(text.find("- src/f24.cpp"), std::string::npos);
  EXPECT_EQ(text.find("- src/f25.cpp"), std::string::npos);
  EXPECT_TRUE(text.ends_with("- src/f24.cpp"));
  bool closer = false;
  // The trimmed closer is added as an assistant message, so the gate sees it as something the
  // agent said.
  for (const auto& message : messages) closer = closer || (message.role == "assistant" &&
                                                           message.content == "Done with the loader.");
  EXPECT_TRUE(closer);

  struct Case {
    const char* expects;
    const char* closer;
    bool expects_line;
    bool closer_message;
  };
  // After trimming, a blank expectation or exactly "(none)" gives no line. The comparison respects
  // case, so "(None)" is treated as real text. A blank closer adds no assistant message.
  for (const Case& c : {Case{"(none)", "   ", false, false}, Case{"  (none) ", "x", false, true},
                        Case{" \t ", "x", false, true}, Case{"(None)", "x", true, true}}) {
    const auto out = quality_gate_messages(context, c.closer, c.expects, {}, true);
    int n = 0;
    const std::string body = on_seat(out, WorldSeat::QualityGate, &n)->content;
    EXPECT_EQ(body.find("User expects:") != std::string::npos, c.expects_line) << c.expects;
    EXPECT_TRUE(body.ends_with("\nEdited this turn:\n- (none recorded)"));
    const bool spoken =
        std::any_of(out.begin(), out.end(), [](const ChatMessage& m) { return m.role == "assistant"; });
    EXPECT_EQ(spoken, c.closer_message) << c.closer;
  }
}

TEST(QualityGateRequest, TheInstructionAndSchemaAsWritten) {
  const std::string_view text = quality_gate_instruction();
  EXPECT_TRUE(text.starts_with("You are about to mark this task as complete. That closer has not been shown"));
  EXPECT_NE(text.find("This is a waypoint \u2014 check the work"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n{\"transition\":\"\",\"verdict\":\"acceptable\",\"next_pass\":\"\","
                             "\"agent_instruction\":\"\"}"));
  // Counting starts at 1 because the last line has no line break after it: 11 breaks make 12
  // lines.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 12u);

  const std::string schema = quality_gate_response_schema().dump();
  // Object keys come out in alphabetical order, so "agent_instruction" leads the properties
  // although "transition" is asked for first. The "required" list is an array and keeps its
  // written order.
  EXPECT_TRUE(schema.starts_with("{\"additionalProperties\":false,\"properties\":{\"agent_instruction\":"));
  EXPECT_NE(schema.find("\"required\":[\"transition\",\"verdict\",\"next_pass\",\"agent_instruction\"],\"type\":"
                        "\"object\"}"),
            std::string::npos);
  EXPECT_NE(schema.find("\"enum\":[\"acceptable\",\"polish_only\",\"redo\"]"), std::string::npos);
  const std::size_t next = schema.find("\"next_pass\":{");
  const std::size_t transition = schema.find("\"transition\":{");
  const std::size_t verdict = schema.find("\"verdict\":{");
  EXPECT_LT(next, transition);
  EXPECT_LT(transition, verdict);
}

TEST(QualityGateRequest, VerdictSpellings) {
  struct Case {
    const char* text;
    QualityGateVerdict verdict;
  };
  // Case, outer blanks (the wide U+3000 space included) and hyphens in place of spaces make no
  // difference. The whole text must match a known spelling, though: "redo!" and "polish" are not
  // recognised. Whatever is not recognised counts as acceptable, so an odd answer does not send
  // the agent back to work.
  for (const Case& c : {Case{"Redo", QualityGateVerdict::Redo}, Case{"  REDO \u3000", QualityGateVerdict::Redo},
                        Case{"redo-before-handback", QualityGateVerdict::Redo},
                        Case{"redo before handback to user", QualityGateVerdict::Redo},
                        Case{"polish only", QualityGateVerdict::PolishOnly},
                        Case{"Next-Pass", QualityGateVerdict::PolishOnly},
                        Case{"polishonly", QualityGateVerdict::PolishOnly},
                        Case{"", QualityGateVerdict::Acceptable}, Case{"accept", QualityGateVerdict::Acceptable},
                        Case{"redo!", QualityGateVerdict::Acceptable}, Case{"polish", QualityGateVerdict::Acceptable},
                        Case{"acceptable", QualityGateVerdict::Acceptable}}) {
    EXPECT_EQ(parse_verdict(c.text), c.verdict) << c.text;
  }
}

TEST(QualityGateRequest, ReadingTheAnswerRecord) {
  namespace record = platform::json_record;
  // The fields are, in order, transition, verdict, next pass and agent instruction. The array form
  // below relies on the same order.
  const QualityGateJson redo{"", "redo", "", "fix the loader"};
  struct Case {
    const char* text;
    std::optional<QualityGateJson> read;
  };
  // Missing fields are left empty and unknown keys such as "nextPass" are ignored, so {} and []
  // style gaps are fine. A null value, a repeated key, a fifth array element or a bare string
  // makes the whole read fail. Reading does not trim; that is left to the answer built from the
  // record.
  const Case cases[] = {
      {R"({"verdict":"redo","agent_instruction":"fix the loader"})", redo},
      {R"(["","redo","","fix the loader"])", redo},
      {R"({"verdict":"redo","nextPass":"ignored","agent_instruction":"fix the loader"})", redo},
      {"[]", QualityGateJson{}},
      {R"({"verdict":null})", std::nullopt},
      {R"({"verdict":"redo","verdict":"acceptable"})", std::nullopt},
      {R"(["a","b","c","d","e"])", std::nullopt},
      {R"("redo")", std::nullopt},
      {R"({"transition":"  kept as read  "})", QualityGateJson{"  kept as read  ", "", "", ""}},
  };
  for (const Case& c : cases) {
    auto read = record::read_text_as<QualityGateJson>(c.text);
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read && c.read) EXPECT_EQ(*read, *c.read) << c.text;
  }
}

TEST(QualityGateAnswer, EffectiveVerdictAndTheHandBackText) {
  struct Case {
    QualityGateJson record;
    QualityGateVerdict effective;
    const char* handback;
  };
  // A verdict counts only with the text it depends on: a redo with a blank instruction and a
  // polish_only with a blank next pass both become acceptable. The next pass is added to the
  // hand-back only when the effective verdict is polish-only, so "ignored pass" does not appear.
  const Case cases[] = {
      {{"", "redo", "", " "}, QualityGateVerdict::Acceptable, "Closer."},
      {{"Checking.", "polish_only", "  ", ""}, QualityGateVerdict::Acceptable, "Checking.\n\nCloser."},
      {{" Checking. ", "polish_only", " Next: A, B. ", ""}, QualityGateVerdict::PolishOnly,
       "Checking.\n\nCloser.\n\nNext: A, B."},
      {{"Checking.", "acceptable", "ignored pass", ""}, QualityGateVerdict::Acceptable, "Checking.\n\nCloser."},
      {{"Checking.", "redo", "", "Fix it."}, QualityGateVerdict::Redo, "Checking.\n\nCloser."},
  };
  for (const Case& c : cases) {
    const QualityGateAnswer answer = QualityGateAnswer::from_record(c.record, "");
    EXPECT_EQ(answer.effective_verdict(), c.effective) << c.record.verdict;
    EXPECT_EQ(answer.merge_handback_speech("  Closer. "), c.handback) << c.record.verdict;
  }
  // With nothing to join, the result is empty and holds no stray blank lines.
  EXPECT_EQ(QualityGateAnswer{}.merge_handback_speech("  "), "");

  // A blank transition takes the one the feed showed while streaming.
  const QualityGateAnswer streamed = QualityGateAnswer::from_record({" ", "redo", "", "Fix it."}, "Looking again.");
  EXPECT_EQ(streamed.transition, "Looking again.");
  // The feed object uses the same snake case names as the model's answer and shows the substituted
  // transition, not the blank one from the record.
  EXPECT_EQ(streamed.to_feed_json(), (Json{{"transition", "Looking again."},
                                           {"verdict", "redo"},
                                           {"next_pass", ""},
                                           {"agent_instruction", "Fix it."}}));
}

TEST(QualityGateAnswer, TheRedoInstructionHoldsOneSeatInTheOpenWire) {
  turn_context::CodingTurnContext context;
  context.messages.push_back(ChatMessage::user("Fix the loader."));
  // With no answer and no closer, only the fixed text is injected, without an empty "Withheld
  // closer" section.
  QualityGateTurnState bare{};
  bare.inject_into_messages(context);
  int n = 0;
  EXPECT_EQ(on_seat(context.messages, WorldSeat::QualityGate, &n)->content, CONTINUE_TURN_TEXT);

  QualityGateTurnState full{QualityGateAnswer::from_record({"", "redo", "", " Handle empty files. "}, ""),
                            "  I fixed it.  "};
  // The second injection goes into the same context. It must take over the seat and not add to it,
  // so the count below stays at 1 and the agent sees only the latest instruction.
  full.inject_into_messages(context);
  EXPECT_EQ(on_seat(context.messages, WorldSeat::QualityGate, &n)->content,
            std::string(CONTINUE_TURN_TEXT) + "\n\nHandle empty files.\n\nWithheld closer:\nI fixed it.");
  EXPECT_EQ(n, 1);
}

TEST(QualityGateAnswer, TheTransitionOfAnAnswerStillArriving) {
  struct Case {
    const char* text;
    const char* transition;
  };
  // A text cut inside the key gives nothing yet, while one cut inside the value gives what has
  // arrived so far, here "Checking the lo". The value is trimmed, a number gives an empty string,
  // and a Markdown fence around the object is tolerated.
  for (const Case& c : {Case{"", ""}, Case{"{\"transi", ""}, Case{"{\"transition\":\"Checking the lo", "Checking the lo"},
                        Case{"  {\"transition\":\" Checking. \",\"verdict\":\"re", "Checking."},
                        Case{"{\"verdict\":\"redo\",\"transition\":7}", ""},
                        Case{"```json\n{\"transition\":\"Fenced.\"}\n```", "Fenced."}}) {
    EXPECT_EQ(transition_from_partial_json(c.text), c.transition) << c.text;
  }
}

}  // namespace
}  // namespace host_chat_turn::quality_gate
