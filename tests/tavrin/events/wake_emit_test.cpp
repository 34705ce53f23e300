// The wake event of one orchestrator model call: what it carries, which keys
// it leaves out, and the lookahead buffer's order.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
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
  ManualClock clock(1000);
  const auto start = clock.steady_now();
  clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(took));
  std::optional<AutopilotWakeEvent> seen;
  llm::usage::LlmUsage usage;
  usage.prompt_tokens = 10;
  emit_tavrin_wake([&](AutopilotWakeEvent event) { seen = std::move(event); }, "job-1", session, "model-x",
                   messages, usage, "thinking", error ? WakeResult::Failed : WakeResult::Ok, std::move(error),
                   std::move(action), "handed off", calls, start, clock);
  EXPECT_TRUE(seen.has_value());
  return *seen;
}

TEST(TavrinWakeEmit, CarriesTheCallAndLeavesOutWhatIsAbsent) {
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a";
  ChatMessage seated = ChatMessage::bare("system", "CURRENT VERSIONS");
  seated.seat = llm::WorldSeat::CurrentVersions;
  ToolCall call;
  call.id = "call-1";
  call.function.name = "files_to_pass_coding_agent_this_turn";
  call.function.arguments = R"({"slot":"a"})";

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
  EXPECT_EQ(full.tool_calls, std::vector<ToolCall>{call});

  tavrin::session::TavrinSession no_thread;
  AutopilotWakeEvent bare = emit_one(no_thread, {}, {}, 999us);
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"wakeId", "jobId", "atMs", "actor", "model", "usage", "messages",
                                                  "resultSummary", "reasoning", "result", "elapsedMs"}));
  EXPECT_EQ(bare.elapsed_ms, 0u);
}

TEST(TavrinWakeEmit, ThreadIdIsCopiedAsItIs) {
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
  EXPECT_TRUE(buffer.take().empty());
}

}  // namespace
