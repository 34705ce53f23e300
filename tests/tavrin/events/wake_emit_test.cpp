// The wake event of one orchestrator model call: what it carries, which keys
// it leaves out, and the lookahead buffer's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavrin/events/wake_emit.hpp"

namespace {

using namespace std::chrono_literals;
using llm::ChatMessage;
using llm::ToolCall;
using platform::time::ManualClock;
using tavrin::events::emit_tavrin_wake;
using tavrin::events::WakeEventBuffer;
using tavrin::ledger::AutopilotWakeEvent;
using tavrin::ledger::WakeResult;

// Lists the top-level keys in the order they are written. OrderedJson keeps insertion order, so
// comparing the result with a vector checks the order of the keys as well as which are present.
std::vector<std::string> keys(const AutopilotWakeEvent& event) {
  const platform::OrderedJson json = event.to_json();
  std::vector<std::string> out;
  for (const auto& item : json.items()) out.push_back(item.key());
  return out;
}

// Emits one event of a call that began `took` ago on a manual clock.
AutopilotWakeEvent emit_one(const tavrin::session::TavrinSession& session, std::vector<ChatMessage> messages,
                            std::vector<ToolCall> calls, std::chrono::microseconds took,
                            std::optional<std::string> error = std::nullopt,
                            std::optional<std::string> action = std::nullopt) {
  // The start is read before the clock moves, so the elapsed time is exactly what the test asked
  // for and does not depend on the speed of the machine. The cast to milliseconds cuts off the
  // rest: 1500ms stays 1500, while 999us becomes 0.
  ManualClock clock(1000);
  const auto start = clock.steady_now();
  clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(took));
  std::optional<AutopilotWakeEvent> seen;
  llm::usage::LlmUsage usage;
  usage.prompt_tokens = 10;
  // An engaged error alone decides the result, so even an empty text gives Failed. A moved-from
  // optional stays engaged, so the order in which the arguments are evaluated does not change
  // that.
  emit_tavrin_wake([&](AutopilotWakeEvent event) { seen = std::move(event); }, "job-1", session, "model-x",
                   messages, usage, "thinking", error ? WakeResult::Failed : WakeResult::Ok, std::move(error),
                   std::move(action), "handed off", calls, start, clock);
  EXPECT_TRUE(seen.has_value());
  return *seen;
}

// Emits one event with every optional part set and one with none, and compares the complete key
// lists, so a key that appears, vanishes or moves breaks the test.
TEST(TavrinWakeEmit, CarriesTheCallAndLeavesOutWhatIsAbsent) {
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a";
  ChatMessage seated = ChatMessage::bare("system", "CURRENT VERSIONS");
  // The seat does not show in the role or the content, so it has to be checked on the event's own
  // message further down.
  seated.seat = llm::WorldSeat::CurrentVersions;
  ToolCall call;
  call.id = "call-1";
  call.function.name = "files_to_pass_coding_agent_this_turn";
  call.function.arguments = R"({"slot":"a"})";

  // The empty error text is deliberate: it must still be written as a key and give "failed",
  // because only an absent error is left out.
  AutopilotWakeEvent full =
      emit_one(session, {ChatMessage::user("go"), seated}, {call}, 1500ms, std::string(""), std::string("message"));
  EXPECT_EQ(keys(full), (std::vector<std::string>{"wakeId", "jobId", "atMs", "actor", "model", "usage", "messages",
                                                  "toolCalls", "resultSummary", "reasoning", "result", "error",
                                                  "decisionAction", "codingThreadId", "elapsedMs"}));
  const auto json = full.to_json();
  EXPECT_EQ(json["actor"], "tavrin");
  EXPECT_EQ(json["jobId"], "job-1");
  EXPECT_EQ(json["model"], "model-x");
  EXPECT_EQ(json["result"], "failed");
  EXPECT_EQ(json["error"], "");
  EXPECT_EQ(json["resultSummary"], "handed off");
  EXPECT_EQ(json["elapsedMs"], 1500);
  EXPECT_EQ(json["usage"]["promptTokens"], 10);
  EXPECT_TRUE(full.wake_id.starts_with("wake-"));
  // Copies keep every field, the seat included.
  ASSERT_EQ(full.messages.size(), 2u);
  EXPECT_EQ(full.messages[1].seat, llm::WorldSeat::CurrentVersions);
  // Compares whole tool calls, so id, name and the raw argument text all have to arrive unchanged.
  EXPECT_EQ(full.tool_calls, std::vector<ToolCall>{call});

  tavrin::session::TavrinSession no_thread;
  // Without calls, error, action and thread, the keys toolCalls, error, decisionAction and
  // codingThreadId drop out. The message list is empty as well, yet its key stays.
  AutopilotWakeEvent bare = emit_one(no_thread, {}, {}, 999us);
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"wakeId", "jobId", "atMs", "actor", "model", "usage", "messages",
                                                  "resultSummary", "reasoning", "result", "elapsedMs"}));
  // 999us is less than one millisecond and counts as 0; the elapsedMs key is still written.
  EXPECT_EQ(bare.elapsed_ms, 0u);
}

TEST(TavrinWakeEmit, ThreadIdIsCopiedAsItIs) {
  // Absent, blank and real ids are three separate inputs. The blank one must come out as two
  // spaces, neither trimmed nor turned into an absent id.
  for (std::optional<std::string> thread : {std::optional<std::string>(), std::optional<std::string>("  "),
                                            std::optional<std::string>("thread-a")}) {
    tavrin::session::TavrinSession session;
    session.coding_thread_id = thread;
    EXPECT_EQ(emit_one(session, {}, {}, 0us).coding_thread_id, thread);
  }
}

TEST(TavrinWakeEmit, LookaheadBufferKeepsCallOrderAndIds) {
  WakeEventBuffer buffer;
  tavrin::session::TavrinSession session;
  // One sink serves all three calls. What it receives is read back through take() on the buffer it
  // came from.
  const auto sink = buffer.sink();
  for (const char* note : {"first", "second", "third"}) {
    emit_tavrin_wake(sink, "job-1", session, "m", {}, {}, "", WakeResult::Ok, std::nullopt, std::nullopt, note, {},
                     std::chrono::steady_clock::now());
  }
  const auto events = buffer.take();
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::string> notes;
  for (const auto& event : events) notes.push_back(event.result_summary);
  EXPECT_EQ(notes, (std::vector<std::string>{"first", "second", "third"}));
  // Events of one job never share a wake id, so none replaces another.
  EXPECT_NE(events[0].wake_id, events[1].wake_id);
  EXPECT_NE(events[1].wake_id, events[2].wake_id);
  // take() hands the events over and leaves the buffer empty, so a second call returns nothing and
  // no event is delivered twice.
  EXPECT_TRUE(buffer.take().empty());
}

// What the kept events hold: each distinct message once, however many events
// quote it. A job's wakes each rebuild the whole conversation, so holding a
// copy per event grows with the square of the wakes.
std::size_t distinct_message_bytes(const std::vector<AutopilotWakeEvent>& events) {
  // Identity is the address, not the text: two equal messages stored separately count twice, and
  // one node shared by many events counts once. The events must stay alive during the count, or
  // addresses could be reused.
  std::set<const ChatMessage*> seen;
  std::size_t bytes = 0;
  for (const auto& event : events) {
    for (const ChatMessage& message : event.messages) {
      // Only role and content are added up. Tool calls, ids and flags are left out, so the figure
      // is a measure of growth and not the full memory use.
      if (seen.insert(&message).second) bytes += message.role.size() + message.content.size();
    }
  }
  return bytes;
}

// Plays 200 wakes with two events each over a growing conversation, then checks two things: the
// kept events still print the same text, and their distinct messages stay within a linear bound.
TEST(TavrinWakeEmit, KeptEventsGrowLinearlyWithTheWakesAndKeepTheirText) {
  constexpr std::size_t WAKES = 200;
  const std::string system_prompt(2000, 's');
  WakeEventBuffer buffer;
  const auto kept = buffer.sink();
  std::vector<std::string> texts;
  // The text is taken before the event is moved into the buffer, so it records what the event said
  // before the buffer could share any of its messages.
  const tavrin::events::WakeSink sink = [&](AutopilotWakeEvent event) {
    texts.push_back(event.to_json_text());
    kept(std::move(event));
  };
  tavrin::session::TavrinSession session;
  std::vector<std::pair<std::string, std::string>> exchanges;
  std::size_t new_bytes_per_wake = 0;
  for (std::size_t wake = 1; wake <= WAKES; ++wake) {
    // Every wake builds its messages afresh from the conversation so far.
    std::vector<ChatMessage> messages{ChatMessage::bare("system", system_prompt)};
    // Wake n starts with one system message and 2(n-1) earlier ones, so wake 200 opens with 399
    // messages. Stored per event, the system prompt alone would take 400 times 2000 bytes.
    for (const auto& [sent, answer] : exchanges) {
      messages.push_back(ChatMessage::user(sent));
      messages.push_back(ChatMessage::bare("assistant", answer));
    }
    emit_tavrin_wake(sink, "job-1", session, "m", messages, {}, "", WakeResult::Ok, std::nullopt, std::nullopt,
                     "looked", {}, std::chrono::steady_clock::now());
    // The second round of the wake answers a lookup; the same id answered in
    // every wake must still be told apart by what it answered.
    ChatMessage answer = ChatMessage::tool_result("call-1", "hit " + std::to_string(wake));
    messages.push_back(ChatMessage::assistant_tool_calls("", std::nullopt));
    messages.push_back(answer);
    emit_tavrin_wake(sink, "job-1", session, "m", messages, {}, "", WakeResult::Ok, std::nullopt,
                     std::string("message"), "handed off", {}, std::chrono::steady_clock::now());
    // Added after both events of the wake, so the exchange first shows up in the messages of the
    // next wake.
    exchanges.emplace_back("Step " + std::to_string(wake) + " of the cart.", "Done with step " + std::to_string(wake));
    // Takes the largest growth of any wake. For wake 200 the texts have 21, 18 and 7 bytes, and
    // the extra 40 leave room for the role names, which are counted too: 86 in all.
    new_bytes_per_wake = std::max(new_bytes_per_wake, exchanges.back().first.size() + exchanges.back().second.size() +
                                                          answer.content.size() + 40);
  }
  const auto events = buffer.take();
  ASSERT_EQ(events.size(), 2 * WAKES);
  // Compares each kept event with the text recorded for it on arrival, so a message swapped for a
  // merely similar one is noticed.
  for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i].to_json_text(), texts[i]) << i;
  // The prompt is counted once and the rest grows per wake: 2000 + 200 * 86 = 19200 bytes at most.
  EXPECT_LE(distinct_message_bytes(events), system_prompt.size() + WAKES * new_bytes_per_wake);
}

// Messages that print alike but differ in what is not written stay apart.
TEST(TavrinWakeEmit, KeptMessagesKeepEveryField) {
  ChatMessage seated = ChatMessage::bare("system", "same");
  seated.seat = llm::WorldSeat::CurrentVersions;
  ChatMessage cached = ChatMessage::bare("system", "same");
  cached.cache_ephemeral = true;
  ChatMessage answered = ChatMessage::tool_result("call-2", "same");
  // The same messages come back in other lists and positions. If sharing looked at role and
  // content alone, the plain, seated and cached "same" would collapse into whichever was stored
  // first. The last list does the same for tool call ids.
  const std::vector<std::vector<ChatMessage>> lists = {
      {ChatMessage::bare("system", "same"), seated},
      {seated, cached, ChatMessage::bare("system", "same")},
      {ChatMessage::tool_result("call-1", "same"), answered, ChatMessage::user("same")},
  };
  WakeEventBuffer buffer;
  const auto sink = buffer.sink();
  tavrin::session::TavrinSession session;
  for (const auto& list : lists) {
    emit_tavrin_wake(sink, "job-1", session, "m", list, {}, "", WakeResult::Ok, std::nullopt, std::nullopt, "", {},
                     std::chrono::steady_clock::now());
  }
  const auto events = buffer.take();
  ASSERT_EQ(events.size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    ASSERT_EQ(events[i].messages.size(), lists[i].size()) << i;
    // A mix-up shows here only in fields that ChatMessage equality compares.
    for (std::size_t j = 0; j < lists[i].size(); ++j) EXPECT_EQ(events[i].messages[j], lists[i][j]) << i << "/" << j;
  }
}

// A job's events that nobody keeps any more take their messages with them,
// and what is interned afterwards still finds its equal.
TEST(TavrinWakeEmit, DroppedEventsFreeTheirMessages) {
  std::vector<AutopilotWakeEvent> kept;
  // Uses the interning wrapper around a plain vector instead of the buffer, so the test itself
  // decides when the events are released.
  const auto sink = tavrin::events::interning_sink([&](AutopilotWakeEvent event) { kept.push_back(std::move(event)); });
  tavrin::session::TavrinSession session;
  const auto emit = [&](std::vector<ChatMessage> messages) {
    emit_tavrin_wake(sink, "job-1", session, "m", messages, {}, "", WakeResult::Ok, std::nullopt, std::nullopt, "", {},
                     std::chrono::steady_clock::now());
  };
  emit({ChatMessage::user("dropped")});
  // A weak pointer watches the node without keeping it alive; a shared one would make the check
  // below fail by itself.
  const std::weak_ptr<const ChatMessage> dropped = kept[0].messages.nodes()[0];
  kept.clear();
  // Once the event is gone nothing else may own the message, so the interner must not hold a
  // strong reference to it.
  EXPECT_TRUE(dropped.expired());
  // Enough distinct messages that the interner forgets its dead nodes.
  for (int i = 0; i < 3000; ++i) emit({ChatMessage::user("keep"), ChatMessage::user("note " + std::to_string(i))});
  emit({ChatMessage::user("keep")});
  // The vector was cleared before the loop, so it holds the 3000 events from there plus the last
  // one.
  ASSERT_EQ(kept.size(), 3001u);
  // Compares the pointers, not the texts: the last event must share the node that the first kept
  // event still holds, even after dead entries were dropped in between.
  EXPECT_EQ(kept.back().messages.nodes()[0], kept.front().messages.nodes()[0]);
  EXPECT_EQ(kept.back().messages[0], ChatMessage::user("keep"));
}

}  // namespace
