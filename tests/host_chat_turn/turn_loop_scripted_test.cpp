// Scripted chat turns through the start command, the recording window shell
// and the fake model server: the events the window sees in order, the
// request bodies the model got, and the turn stored in the brain.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_harness.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;
using support::FakeModelServer;

// A turn answered with plain text needs one model request and no tool round, so the checks can
// follow one turn through the seal, the feed, the request body and the stored record.
TEST(TurnLoopScriptedIntegration, SpeechOnlyTurnSealsStoresUsageAndPersists) {
  LoopHarness h;
  // The answer comes in two chunks; "Hello there." in the seal shows they are joined with nothing
  // added or lost between them.
  h.server.on(FakeModelServer::streamed_with_tools(),
              FakeModelServer::Reply::sse({loop_test::text_chunk("Hello "), loop_test::text_chunk("there."),
                                           loop_test::finish_chunk("stop"), support::usage_event(12, 3, 0.5)}));
  ASSERT_TRUE(h.start("Say hi"));
  auto seal = h.seal();
  // ASSERT, not EXPECT: the lines below dereference the optional, so the test must end here if the
  // turn never sealed.
  ASSERT_TRUE(seal);

  EXPECT_EQ(seal->value("status", ""), "turn_complete");
  EXPECT_EQ(seal->value("assistantText", ""), "Hello there.");
  EXPECT_EQ(seal->value("turnId", ""), "turn_loop_1");
  EXPECT_EQ((*seal)["usage"].value("prompt_tokens", 0), 12);
  EXPECT_EQ((*seal)["usage"].value("completion_tokens", 0), 3);
  // Whole objects are compared, so the seal's total and the receipt's cannot drift apart in a
  // field. With one request the total is that request's own usage.
  EXPECT_EQ((*seal)["aggregateUsage"], (*seal)["turnReceipt"]["usage"]);
  EXPECT_DOUBLE_EQ((*seal)["aggregateUsage"].value("cost", 0.0), 0.5);
  // A key that is missing reads as null here, and null does not equal false, so the receipt has to
  // carry the field itself.
  EXPECT_EQ((*seal)["turnReceipt"]["stepBudgetExhausted"], false);
  EXPECT_EQ((*seal)["turnReceipt"]["verificationReceipts"], Json::array());

  // The window saw the turn open, the request announced, the stream and the
  // wake's return, then the seal, in that order.
  std::vector<std::string> order;
  // The two channels keep their label in different places, payload.action for notices and
  // payload.delta.kind for the feed. Merging both into one list is what lets the order be checked
  // across channels.
  for (const auto& event : h.events()) {
    if (event.name == turn_bus::NOTIFY_EVENT) order.push_back(event.payload.value("action", ""));
    if (event.name == turn_bus::FEED_EVENT) order.push_back(event.payload["delta"].value("kind", ""));
  }
  EXPECT_TRUE(loop_test::in_order(
      order, {"host_turn_context", "minted_request", "attempt_start", "assistant", "wake_return", "seal_host_turn"}))
      << testing::PrintToString(order);
  const auto deltas = h.feed_deltas();
  // The deltas are held in one local vector because the iterators found here and below are
  // compared with its end().
  auto minted = std::find_if(deltas.begin(), deltas.end(), [](const Json& d) { return d["kind"] == "minted_request"; });
  ASSERT_NE(minted, deltas.end());
  // The default is false, so a delta without the flag fails. The turn's first request carries it;
  // the next test checks that a second wake leaves it out.
  EXPECT_EQ(minted->value("providerWait", false), true);
  auto returned = std::find_if(deltas.begin(), deltas.end(), [](const Json& d) { return d["kind"] == "wake_return"; });
  ASSERT_NE(returned, deltas.end());
  // A reply without calls takes this branch; one with runnable calls reports "execute" instead, as
  // the mixed-reply test checks.
  EXPECT_EQ(returned->value("branch", ""), "text_only");
  EXPECT_EQ((*returned)["expandedActions"], Json::array());
  EXPECT_TRUE((*returned)["reasoningDetails"].is_null());

  // One request: the house tools offered, the user's text, the next-move note
  // last.
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  EXPECT_EQ(body.value("model", ""), loop_test::MODEL);
  EXPECT_DOUBLE_EQ(body.value("temperature", 0.0), 0.2);
  EXPECT_FALSE(body["tools"].empty());
  const Json& messages = body["messages"];
  ASSERT_GE(messages.size(), 2u);
  // The last message's content must be a plain string, since get throws on another type. The
  // user's message below is searched through dump(), which works for a string and for structured
  // content alike.
  EXPECT_NE(messages.back()["content"].get<std::string>().find("--- Next move ---"), std::string::npos);
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const Json& m) {
    return m["role"] == "user" && m["content"].dump().find("Say hi") != std::string::npos;
  }));

  // Stored complete, with the answer.
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  // The Json() default turns a missing timestamp into null, so an absent and a null completedAt
  // both fail.
  EXPECT_TRUE(stored->value("completedAt", Json()).is_string());
  EXPECT_NE(stored->dump().find("Hello there."), std::string::npos);

  // No payload the window or the gateway got carries the API key.
  for (const auto& event : h.events()) EXPECT_EQ(event.payload.dump().find(loop_test::API_KEY), std::string::npos);
  // Searching the serialised body finds the key at whatever depth it is nested, so a new field in
  // the payload is covered without a change here.
  for (const auto& mirrored : h.turn.gateway->mirrored()) {
    EXPECT_EQ(mirrored.body.dump().find(loop_test::API_KEY), std::string::npos);
  }
  // The turn released its lane and the window binding.
  EXPECT_FALSE(h.lanes->is_generating(chat_lanes::identity::LaneId::chat(loop_test::THREAD)));
  EXPECT_TRUE(h.wait_window_unbound());
}

}  // namespace

namespace {

using loop_test::call_chunk;
using loop_test::finish_chunk;
using loop_test::text_chunk;

// Messages of a request body with role "tool", as (tool_call_id, content).
std::vector<std::pair<std::string, std::string>> tool_messages(const Json& body) {
  // A vector, not a map, so that a call answered twice stays visible as two entries. The second
  // member is the whole message serialised, not its content alone, and a message without an id is
  // listed under an empty one.
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& m : body["messages"]) {
    if (m.value("role", "") == "tool") out.emplace_back(m.value("tool_call_id", ""), m.dump());
  }
  return out;
}

// The ids of the calls the last assistant message with calls carries.
std::vector<std::string> fired_ids(const Json& body) {
  std::vector<std::string> ids;
  for (const Json& m : body["messages"]) {
    if (m.value("role", "") != "assistant" || !m.contains("tool_calls")) continue;
    // Clearing at each assistant message that has calls leaves the last one's ids: calls [a, b]
    // followed later by [c] give [c]. An assistant message without tool_calls leaves the list as
    // it was.
    ids.clear();
    for (const Json& call : m["tool_calls"]) ids.push_back(call.value("id", ""));
  }
  return ids;
}

TEST(TurnLoopScriptedIntegration, StreamedQueryThenSpeechCarriesTheCallAndItsReceiptIntoTheSecondWake) {
  LoopHarness h;
  // The arguments are split so that neither half is valid JSON. The second chunk has no id or
  // name, only index 0, so the halves must be joined by index into {"query":"auth flow"} before
  // the call can be read.
  h.server.push(FakeModelServer::Reply::sse({call_chunk(0, "call_q1", "workspace_query", "{\"query\":"),
                                             call_chunk(0, std::nullopt, std::nullopt, "\"auth flow\"}"),
                                             finish_chunk("tool_calls"), support::usage_event(10, 4)}));
  h.server.push(loop_test::speech_reply("Found nothing."));
  ASSERT_TRUE(h.start("Where is auth?"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Found nothing.");
  // The sum over both requests: 10 from the scripted call reply and 5 from the speech reply.
  EXPECT_EQ((*seal)["aggregateUsage"].value("prompt_tokens", 0), 15);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& second = requests[1].body;
  EXPECT_EQ(fired_ids(second), std::vector<std::string>{"call_q1"});
  const auto answers = tool_messages(second);
  ASSERT_EQ(answers.size(), 1u);
  // The answer must carry the id the model gave the call, as that is what ties the result to it.
  EXPECT_EQ(answers[0].first, "call_q1");

  // The cards: streamed deltas, the fired card, the round's result, then the
  // second wake announced without providerWait.
  const auto kinds = h.feed_kinds();
  EXPECT_TRUE(loop_test::in_order(kinds, {"minted_request", "paint_face", "wake_return", "paint_face", "tool_results",
                                          "minted_request", "wake_return"}))
      << testing::PrintToString(kinds);
  std::vector<Json> minted;
  for (const Json& d : h.feed_deltas()) {
    if (d["kind"] == "minted_request") minted.push_back(d);
  }
  ASSERT_EQ(minted.size(), 2u);
  // The key has to be absent, not merely false.
  EXPECT_FALSE(minted[1].contains("providerWait"));

  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->dump().find("call_q1"), std::string::npos);
}

// One unknown name must not spoil its neighbours: the three known calls go on to execution, while
// the fourth is reported as a failure and still gets its result card.
TEST(TurnLoopScriptedIntegration, MixedReplyKeepsOrderFailsTheUnknownNameAndAnswersEveryCallOnce) {
  LoopHarness h;
  h.server.push(
      FakeModelServer::Reply::sse({call_chunk(0, "call_a", "workspace_query", "{\"query\":\"login\"}"),
                                   call_chunk(1, "call_b", "workspace_query", "{\"query\":\"session\"}"),
                                   call_chunk(2, "call_c", "workspace_read_files", "{\"paths\":[\"src/a.ts\"]}"),
                                   call_chunk(3, "call_d", "no_such_tool", "{}"), finish_chunk("tool_calls")}));
  h.server.push(loop_test::speech_reply("Done."));
  ASSERT_TRUE(h.start("Look around"));
  ASSERT_TRUE(h.seal());

  const auto deltas = h.feed_deltas();
  auto returned = std::find_if(deltas.begin(), deltas.end(), [](const Json& d) { return d["kind"] == "wake_return"; });
  ASSERT_NE(returned, deltas.end());
  EXPECT_EQ(returned->value("branch", ""), "execute");
  std::vector<std::string> expanded;
  for (const Json& a : (*returned)["expandedActions"]) expanded.push_back(a.value("transportToolCallId", ""));
  EXPECT_EQ(expanded, (std::vector<std::string>{"call_a", "call_b", "call_c"}));
  // The unknown call is counted here and not among the expanded ones; 3 expanded and 1 failed make
  // up the 4 result events below.
  ASSERT_EQ((*returned)["expandFailures"].size(), 1u);

  auto results = std::find_if(deltas.begin(), deltas.end(), [](const Json& d) { return d["kind"] == "tool_results"; });
  ASSERT_NE(results, deltas.end());
  ASSERT_EQ((*results)["events"].size(), 4u) << results->dump();
  // The workspace route is not bound in this build: each call gets its own
  // failure event, in the model's order; the unknown name's card closes as
  // failed too, with why.
  std::vector<std::string> event_ids;
  for (const Json& event : (*results)["events"]) {
    event_ids.push_back(event.value("id", ""));
    EXPECT_EQ(event.value("status", ""), "error");
    const std::string why = event_ids.back() == "call_d" ? "not in host available_action_names"
                                                         : "is not available in this desktop build.";
    EXPECT_NE(event.value("error", "").find(why), std::string::npos) << event.dump();
  }
  EXPECT_EQ(event_ids, (std::vector<std::string>{"call_a", "call_b", "call_c", "call_d"}));

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& second = requests[1].body;
  std::map<std::string, int> answered;
  // Counts the answers for each id: a doubled answer gives 2, and an unanswered call reads as 0 in
  // the next loop because operator[] creates the entry.
  for (const auto& [id, text] : tool_messages(second)) ++answered[id];
  for (const std::string& id : fired_ids(second)) EXPECT_EQ(answered[id], 1) << id;
  // Catches the opposite slip, an answer to a call the assistant message does not carry: 3 fired
  // ids and a stray fourth answer would give 4 against 3. So call_d must appear on both sides or
  // on neither.
  EXPECT_EQ(answered.size(), fired_ids(second).size());
  const auto ids = fired_ids(second);
  EXPECT_TRUE(loop_test::in_order(ids, {"call_a", "call_b", "call_c"})) << testing::PrintToString(ids);
}

// A reply may run 1,024 calls; the model is told by name and id which of the
// rest never ran, so that it does not take their silence for results.
TEST(TurnLoopScriptedIntegration, CallsPastTheLimitOfOneReplyAreNamedToTheModelAsNotRun) {
  LoopHarness h;
  std::vector<Json> events;
  // Ids equal indices, 0 to 1029, so the first 1,024 calls end at call_1023 and six are left over,
  // call_1024 to call_1029.
  for (int i = 0; i < 1030; ++i) {
    const std::string n = std::to_string(i);
    events.push_back(call_chunk(i, "call_" + n, "workspace_query", "{\"query\":\"q" + n + "\"}"));
  }
  events.push_back(finish_chunk("tool_calls"));
  h.server.push(FakeModelServer::Reply::sse(events));
  h.server.push(loop_test::speech_reply("Done."));
  ASSERT_TRUE(h.start("Look everywhere"));
  // A round of 1,024 calls takes seconds under the sanitizers.
  ASSERT_TRUE(h.seal(std::chrono::seconds(120)));

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& second = requests[1].body;
  // The calls past the limit are missing from the assistant message as well, so the note is where
  // the model learns of them.
  EXPECT_EQ(fired_ids(second).size(), 1024u);
  std::string note;
  for (const Json& m : second["messages"]) {
    // A string is taken raw because dump() would put a quote mark in front and starts_with would
    // then never match.
    const std::string content = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    if (m.value("role", "") == "system" && content.starts_with("NOT RUN: ")) note = content;
  }
  ASSERT_FALSE(note.empty()) << second["messages"].dump();
  for (int i = 1024; i < 1030; ++i) {
    EXPECT_NE(note.find("- workspace_query (call_" + std::to_string(i) + ")"), std::string::npos) << note;
  }
  // The boundary from the other side: call_1023 is the 1,024th call, it ran, and must not be
  // listed.
  EXPECT_EQ(note.find("call_1023"), std::string::npos) << note;
}

// With no call left to execute there is no tool round; the loop wakes the model again at once, and
// the second reply, being speech, ends the turn.
TEST(TurnLoopScriptedIntegration, UnknownToolOnlyReWakesOnceWithTheExpandFailureNote) {
  LoopHarness h;
  h.server.push(
      FakeModelServer::Reply::sse({call_chunk(0, "call_x", "no_such_tool", "{}"), finish_chunk("tool_calls")}));
  h.server.push(loop_test::speech_reply("Sorry."));
  ASSERT_TRUE(h.start("Do it"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Sorry.");

  const auto kinds = h.feed_kinds();
  EXPECT_TRUE(loop_test::in_order(kinds, {"wake_return", "empty_expand_rewake", "minted_request", "wake_return"}))
      << testing::PrintToString(kinds);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& second = requests[1].body;
  EXPECT_TRUE(std::any_of(second["messages"].begin(), second["messages"].end(), [](const Json& m) {
    return m.value("role", "") == "system" && m["content"].dump().find("EXPAND FAILURE: ") != std::string::npos;
  })) << second["messages"].dump();
  // The failure reaches the model as a system note only. No tool message is sent for the call.
  EXPECT_TRUE(tool_messages(second).empty());
}

}  // namespace

namespace {

TEST(TurnLoopScriptedIntegration, APreparationAnswerIsSeatedBeforeTheFirstWake) {
  LoopHarness h;
  // The preparation request is matched by the tool it forces, apart from the queued speech reply,
  // which is left for the wake that follows.
  h.server.on(FakeModelServer::forced_tool("agent_mise_en_place"),
              FakeModelServer::Reply::sse({loop_test::call_chunk(0, "mise_1", "agent_mise_en_place",
                                                                 R"({"user_expects":"a faster login page",)"
                                                                 R"("ui_work":"n/a","files_to_load":[]})"),
                                           loop_test::finish_chunk("tool_calls"), support::usage_event(7, 1)}),
              1);
  h.server.push(loop_test::speech_reply("Here is the plan."));
  const std::string message(120, 'x');
  // The first test's short text brings a single request and no preparation; this longer one brings
  // the extra request counted below.
  ASSERT_TRUE(h.start("Make the login page faster, please; it takes seconds to appear. " + message));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Here is the plan.");
  // The preparation's usage joins the turn's.
  EXPECT_EQ((*seal)["aggregateUsage"].value("prompt_tokens", 0), 12);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].forced_tool(), std::optional<std::string>("agent_mise_en_place"));
  // The user_expects argument of the preparation's call must show up as text in the messages of
  // the real wake, which proves it was seated before that request was built.
  EXPECT_NE(requests[1].body["messages"].dump().find("User expects: a faster login page"), std::string::npos);
}

}  // namespace

namespace {

// Guards against joining code that takes a delta for a repeat of what it already has: dropping the
// second "0" would turn "x = 100" into "x = 10".
TEST(TurnLoopScriptedIntegration, AnswerStreamedOneTokenPerDeltaIsStoredAndShownExactlyAsSent) {
  // Tokens that repeat the text before them, as operators, digits, blank
  // lines, closing brackets and indentation do, and a line break last.
  const std::vector<std::string> tokens = {"=",    "==",   " x = 1", "0", "0",    "\n", "\n",  "print(f(g(x",
                                           ")",    ")",    "\n\n",   "Run:", "\n\n", "   ", " ",   "make",
                                           " ",    "all",  "\n",     "\n"};
  std::string sent;
  std::vector<Json> events;
  for (const std::string& token : tokens) {
    sent += token;
    events.push_back(loop_test::text_chunk(token));
  }
  events.push_back(loop_test::finish_chunk("stop"));
  LoopHarness h;
  h.server.on(FakeModelServer::streamed_with_tools(), FakeModelServer::Reply::sse(events));
  ASSERT_TRUE(h.start("Show me"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  // The reply is kept byte for byte, the line breaks it ends with included.
  ASSERT_EQ(sent, "=== x = 100\n\nprint(f(g(x))\n\nRun:\n\n    make all\n\n");

  EXPECT_EQ(seal->value("assistantText", ""), sent);
  // The seal and the window's feed are checked apart, because the text could be right in one and
  // altered in the other.
  EXPECT_EQ(loop_test::shown_answer(h.feed_deltas()), sent);
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  std::vector<std::string> stored_answers;
  for (const Json& message : stored->value("rawEvents", Json::array())) {
    if (message.value("role", "") == "assistant") stored_answers.push_back(message.value("content", ""));
  }
  // Comparing whole lists checks the count along with the bytes: an answer stored twice, split
  // over two rows or not stored at all fails too.
  EXPECT_EQ(stored_answers, std::vector<std::string>{sent}) << stored->dump();
}

}  // namespace
