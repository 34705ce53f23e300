/*
 * Checks the record of a job's wakes from its making to its JSON: token usage is read from
 * provider responses, ids are drawn from a rising sequence, and events are written out with their
 * unset fields omitted. Events then feed two summaries, a window form that shows each message once
 * and a usage rollup that adds up finished wakes. Most expectations compare exact JSON text, so
 * key order, number form and omitted keys are part of what is fixed here. The id sequence and the
 * window writer both carry state between calls, so their results depend on call order.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/json.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin/ledger/wake_ledger_json.hpp"

namespace {

using namespace tavrin::ledger;
using platform::Json;

TEST(TavrinWakeLedger, UsageFromProviderResponses) {
  // A count must be a non-negative integer: 1.5 is passed over for the camel-case key's 6, and -2
  // becomes 0. A given total is kept even when it disagrees with its parts, as 40 does with 10 +
  // 5; a missing one is their sum, capped at 4294967295 where 8000000000 would not fit. Of two
  // cached counts the larger wins, in either place. A string or negative cost gives way to the
  // next cost key, and -0.0 is written as 0.0.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"usage":[1]})", R"({"promptTokens":0,"completionTokens":0,"totalTokens":0,"cachedTokens":0,"cost":0.0})"},
      {R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":40}})",
       R"({"promptTokens":10,"completionTokens":5,"totalTokens":40,"cachedTokens":0,"cost":0.0})"},
      {R"({"usage":{"prompt_tokens":1.5,"promptTokens":6,"completion_tokens":-2,"cost":2}})",
       R"({"promptTokens":6,"completionTokens":0,"totalTokens":6,"cachedTokens":0,"cost":2.0})"},
      {R"({"usage":{"cached_tokens":3,"prompt_tokens_details":{"cached_tokens":7},"cost":"1","total_cost":-0.0}})",
       R"({"promptTokens":0,"completionTokens":0,"totalTokens":0,"cachedTokens":7,"cost":0.0})"},
      {R"({"usage":{"cached_tokens":9,"prompt_tokens_details":{"cached_tokens":7},"cost":-1,"totalCost":0.5}})",
       R"({"promptTokens":0,"completionTokens":0,"totalTokens":0,"cachedTokens":9,"cost":0.5})"},
      {R"({"usage":{"prompt_tokens":4000000000,"completion_tokens":4000000000}})",
       R"({"promptTokens":4000000000,"completionTokens":4000000000,"totalTokens":4294967295,"cachedTokens":0,"cost":0.0})"},
  };
  for (const auto& [response, usage] : cases) {
    EXPECT_EQ(platform::dump_compact(LlmUsage::from_provider(Json::parse(response)).to_json()), usage) << response;
  }
}

TEST(TavrinWakeLedger, WakeIdsAndStamps) {
  // The number is written in lowercase hex without padding, so 1000000000 becomes 3b9aca00 and
  // zero is a single digit.
  EXPECT_EQ(format_wake_id(1'000'000'000), "wake-3b9aca00");
  EXPECT_EQ(format_wake_id(0), "wake-0");
  const auto event = AutopilotWakeEvent::create_at("job", WakeActor::Tavrin, "m", 1000, format_wake_id(1'000'000'000));
  EXPECT_TRUE(platform::dump_compact(event.to_json()).starts_with(R"({"wakeId":"wake-3b9aca00","jobId":"job","atMs":1000,)"));

  WakeIdSequence sequence;
  // Each result is the larger of the given number and the last result plus one. The repeated 50
  // becomes 51, the backward step to 10 still gives 52, and 90 is taken as it is because it is
  // already ahead.
  EXPECT_EQ(sequence.next(50), 50u);
  EXPECT_EQ(sequence.next(50), 51u);
  EXPECT_EQ(sequence.next(10), 52u);
  EXPECT_EQ(sequence.next(90), 90u);
}

// The host keeps one event per wake id: two wakes of one tick must not
// share an id, from whichever threads they are made.
TEST(TavrinWakeLedger, WakeIdsNeverRepeatAcrossThreads) {
  constexpr int THREADS = 8;
  constexpr int IDS = 2000;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // only to its own inner vector. That needs no lock and keeps the ids in the order each thread
  // drew them.
  std::vector<std::vector<std::string>> made(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < IDS; ++i) made[t].push_back(uuid_v4());
    });
  }
  // Joining comes before any read of the ids, since the threads are still appending until then.
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ASSERT_TRUE(ids[i].starts_with("wake-"));
      if (i > 0) {
        // Same length hex without leading zeros: longer or greater means later.
        const auto& a = ids[i - 1];
        const auto& b = ids[i];
        // Length is compared first because plain string order would put "wake-100" before
        // "wake-ff", although 100 is the later hex number.
        EXPECT_TRUE(b.size() > a.size() || (b.size() == a.size() && b > a)) << a << " then " << b;
      }
      all.insert(ids[i]);
    }
  }
  // The set drops duplicates, so a single repeated id among the 16000 would make it smaller.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * IDS));
}

TEST(TavrinWakeLedger, EventOmissionRules) {
  auto event = AutopilotWakeEvent::create("job-1", WakeActor::PrepFoundation, "");
  EXPECT_TRUE(event.wake_id.starts_with("wake-"));
  EXPECT_GT(event.at_ms, 0);
  // The generated id and time differ on each run, so they are checked loosely above and then
  // pinned to make the JSON text exact.
  event.wake_id = "wake-1";
  event.at_ms = 7;
  EXPECT_EQ(event.to_json_text(),
            R"({"wakeId":"wake-1","jobId":"job-1","atMs":7,"actor":"prep_foundation","model":"",)"
            R"("usage":{"promptTokens":0,"completionTokens":0,"totalTokens":0,"cachedTokens":0,"cost":0.0},)"
            R"("messages":[],"resultSummary":"","reasoning":"","result":"ok","elapsedMs":0})");

  event.messages.push_back(llm::ChatMessage::user("Architecture framework scaffold: x"));
  event.tool_calls.push_back(llm::ToolCall{"c1", "function", {"read", "{}"}, std::nullopt});
  // The event keeps its own field order, but the keys inside this value come out sorted, a before
  // b.
  event.structured_output = Json{{"b", 1}, {"a", 2}};
  event.raw_structured_content = "{}";
  event.result = WakeResult::Cancelled;
  // An error that is set but empty is still written. It is being unset, as in the first half of
  // the test, that leaves the key out.
  event.error = "";
  event.decision_action = "handoff";
  event.coding_thread_id = "t";
  event.turn_id = "u";
  event.elapsed_ms = 12;
  EXPECT_EQ(event.to_json_text(),
            R"({"wakeId":"wake-1","jobId":"job-1","atMs":7,"actor":"prep_foundation","model":"",)"
            R"("usage":{"promptTokens":0,"completionTokens":0,"totalTokens":0,"cachedTokens":0,"cost":0.0},)"
            R"("messages":[{"role":"user","content":"Architecture framework scaffold: x"}],)"
            R"("toolCalls":[{"id":"c1","type":"function","function":{"name":"read","arguments":"{}"}}],)"
            R"("resultSummary":"","structuredOutput":{"a":2,"b":1},"rawStructuredContent":"{}","reasoning":"",)"
            R"("result":"cancelled","error":"","decisionAction":"handoff","codingThreadId":"t","turnId":"u",)"
            R"("elapsedMs":12})");
}

TEST(TavrinWakeLedger, TheWindowFormCarriesEachMessageOnce) {
  // Three wakes of a job, each quoting the conversation so far through the
  // shared nodes a job's events hold; the third reported twice, first while
  // running.
  MessageInterner interner;
  // The interner is captured by reference, so all events made here share one. Messages must be
  // assigned before interning, as it works on what the event holds at that moment.
  const auto wake = [&](std::vector<llm::ChatMessage> messages) {
    AutopilotWakeEvent event = AutopilotWakeEvent::create("job", WakeActor::Tavrin, "m");
    event.messages = messages;
    interner.intern(event);
    return event;
  };
  const auto system = llm::ChatMessage::bare("system", "You are the orchestrator.");
  const auto first = llm::ChatMessage::bare("user", "Step one");
  const auto reply = llm::ChatMessage::bare("assistant", "Did step one.");
  const auto second = llm::ChatMessage::bare("user", "Step two");
  // Braced initializers run left to right, so the interner sees the wakes in the order of the
  // conversation.
  const std::vector<AutopilotWakeEvent> ledger = {wake({system, first}), wake({system, first, reply}),
                                                  wake({system, first, reply, second})};
  const auto contents = [](const platform::OrderedJson& shown) {
    std::vector<std::string> out;
    for (const auto& message : shown["messages"]) out.push_back(message["content"]);
    return out;
  };
  // Each event lists only messages that earlier ones have not shown, and quotedMessages counts
  // those left out: 0, 2 and 3 here. A count of zero omits the key, as the first event shows.
  const platform::OrderedJson written = wake_ledger_json(ledger);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(contents(written[0]), (std::vector<std::string>{"You are the orchestrator.", "Step one"}));
  EXPECT_FALSE(written[0].contains("quotedMessages"));
  EXPECT_EQ(contents(written[1]), std::vector<std::string>{"Did step one."});
  EXPECT_EQ(written[1]["quotedMessages"], 2);
  EXPECT_EQ(contents(written[2]), std::vector<std::string>{"Step two"});
  EXPECT_EQ(written[2]["quotedMessages"], 3);
  // Every other field is the event's own.
  platform::OrderedJson rest = written[2];
  rest.erase("messages");
  rest.erase("quotedMessages");
  platform::OrderedJson own = ledger[2].to_json();
  own.erase("messages");
  EXPECT_EQ(rest, own);

  // Live, the same wake reported again adds nothing it had already shown.
  WakeLedgerWriter live;
  // The writer remembers what it has shown across calls, so feeding it the ledger first is what
  // makes all four messages of the repeated wake count as quoted.
  for (const auto& event : ledger) live.write(event);
  const platform::OrderedJson again = live.write(ledger[2]);
  EXPECT_TRUE(again["messages"].empty());
  EXPECT_EQ(again["quotedMessages"], 4);
}

TEST(TavrinWakeLedger, ActorAndResultNames) {
  const std::pair<WakeActor, const char*> actors[] = {
      {WakeActor::Recon, "recon"},
      {WakeActor::WorldReconWorldIo, "world_recon_world_io"},
      {WakeActor::UxNounsVerbs, "ux_nouns_verbs"},
      {WakeActor::MiseEnPlaceComplete, "mise_en_place_complete"},
      {WakeActor::PrepResearch, "prep_research"},
      {WakeActor::Tavrin, "tavrin"},
      {WakeActor::Coding, "coding"},
      {WakeActor::DispatchJoin, "dispatch_join"},
      {WakeActor::LiteInterject, "lite_interject"},
  };
  for (const auto& [actor, name] : actors) EXPECT_EQ(wake_actor_name(actor), name);
  // The numeric values are pinned as well as the names, so reordering the enumerators in a way
  // that shifts them fails here.
  EXPECT_EQ(static_cast<int>(WakeActor::Tavrin), 27);
  EXPECT_EQ(static_cast<int>(WakeActor::LiteInterject), 37);
  EXPECT_EQ(wake_result_name(WakeResult::Running), "running");
  EXPECT_EQ(wake_result_name(WakeResult::Failed), "failed");
}

TEST(TavrinWakeLedger, UsageRollupSkipsRunningWakesAndSaturates) {
  auto wake = [](WakeResult result, LlmUsage usage) {
    auto event = AutopilotWakeEvent::create_at("j", WakeActor::Coding, "m", 0, "wake-1");
    event.result = result;
    event.usage = usage;
    return event;
  };
  // The running wake adds neither tokens, cost nor count, while failed and cancelled ones count,
  // giving 3. Prompt tokens would reach 10 + 4294967290 = 4294967300 and stop at the 32-bit
  // maximum instead of wrapping to 4. All events share one id, so the rollup does not merge by id.
  const std::vector<AutopilotWakeEvent> events = {
      wake(WakeResult::Ok, {10, 5, 15, 1, 0.25}),
      wake(WakeResult::Running, {100, 100, 200, 100, 9.0}),
      wake(WakeResult::Failed, {4'294'967'290u, 1, 4'294'967'290u, 0, 0.5}),
      wake(WakeResult::Cancelled, {}),
  };
  const auto rollup = JobUsageRollup::from_events(events);
  EXPECT_EQ(platform::dump_compact(rollup.to_json()),
            R"({"promptTokens":4294967295,"completionTokens":6,"totalTokens":4294967295,"cachedTokens":1,)"
            R"("wakeCount":3,"cost":0.75})");
}

TEST(TavrinWakeLedger, JobCompletionForms) {
  EXPECT_EQ(platform::dump_compact(BackendJobCompletion::failed("Tavrin prep failed: x").to_json_value()),
            R"({"rounds":0,"status":"failed","summary":"Tavrin prep failed: x"})");
  // The blocker and thread id appear only when given; the failed form above has neither key and
  // reports zero rounds.
  const BackendJobCompletion blocked{"blocked", "need input", "no key", "thread-1", 4};
  EXPECT_EQ(platform::dump_compact(blocked.to_json_value()),
            R"({"blocker":"no key","rounds":4,"status":"blocked","summary":"need input","threadId":"thread-1"})");
}

}  // namespace
