// The wake events of the preparation calls.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "llm/structured_completion.hpp"
#include "tavrin_mise/llm/structured.hpp"
#include "tavrin_mise/wake_emit/wake_emit.hpp"

namespace {

using namespace tavrin_mise::wake_emit;
using tavrin::ledger::WakeResult;
using tavrin_mise::llm::ProseOut;

// Records the wake events that the emit functions send, so that each test can compare them field
// by field. The sink appends to the recorder that made it and holds a pointer to it, so the
// recorder has to outlive the sink. Events come in two ways: a started event that is later sealed
// under the same wake id, or a single event emitted once the outcome is known.
struct Recorder {
  std::vector<AutopilotWakeEvent> events;
  WakeSink sink() {
    return [this](AutopilotWakeEvent event) { events.push_back(std::move(event)); };
  }
};

::llm::StructuredCompletion<ProseOut> completion(std::string raw, std::string model) {
  ::llm::StructuredCompletion<ProseOut> out{ProseOut{"scene"}, std::move(raw), std::move(model), "thinking", {}};
  // A count other than zero makes it visible that usage is carried into the event.
  out.usage.prompt_tokens = 7;
  return out;
}

TEST(MiseWakes, StartedAndSealedShareOneWakeId) {
  Recorder recorder;
  const std::vector<::llm::ChatMessage> messages{::llm::ChatMessage::user("ask")};
  const StartInstant start = std::chrono::steady_clock::now();
  AutopilotWakeEvent started =
      emit_started_wake("j1", WakeActor::WorldReconOutcomeTruth, "cfg/model", messages, std::string("t-1"),
                        recorder.sink());
  // Elapsed time is kept in whole milliseconds; a wait of at least 2 ms makes the check for 1 or
  // more hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  emit_sealed_structured_wake(started, completion("  {\"body\":\"scene\"}  ", "  "), messages, std::string("t-1"),
                              start, recorder.sink());
  // The same started event is sealed a second time, so sealing does not use it up. No thread id is
  // passed here, and the event has none although the started one was given "t-1": the id comes
  // from the argument.
  emit_sealed_failed_wake(started, "stopped", std::nullopt, start, recorder.sink());

  ASSERT_EQ(recorder.events.size(), 3u);
  // These references are taken after the last event has been recorded, because a growing vector
  // could move its elements and leave them dangling.
  const AutopilotWakeEvent& running = recorder.events[0];
  const AutopilotWakeEvent& sealed = recorder.events[1];
  EXPECT_EQ(running.result, WakeResult::Running);
  EXPECT_EQ(running.messages.size(), 1u);
  EXPECT_EQ(running.elapsed_ms, 0u);
  EXPECT_EQ(sealed.wake_id, running.wake_id);
  EXPECT_EQ(sealed.at_ms, running.at_ms);
  EXPECT_EQ(sealed.result, WakeResult::Ok);
  EXPECT_GE(sealed.elapsed_ms, 1u);
  EXPECT_EQ(sealed.model, "cfg/model");  // a blank reported model keeps the started one
  // The summary is the raw answer with its outer spaces; the parsed record travels separately as
  // the structured output.
  EXPECT_EQ(sealed.result_summary, "  {\"body\":\"scene\"}  ");
  EXPECT_EQ(sealed.structured_output, platform::Json({{"body", "scene"}}));
  EXPECT_EQ(sealed.reasoning, "thinking");
  EXPECT_EQ(sealed.usage.prompt_tokens, 7u);
  EXPECT_EQ(sealed.coding_thread_id, "t-1");
  EXPECT_EQ(recorder.events[2].wake_id, running.wake_id);
  EXPECT_EQ(recorder.events[2].result, WakeResult::Cancelled);
  EXPECT_FALSE(recorder.events[2].coding_thread_id.has_value());
}

TEST(MiseWakes, OnlyTheExactStopTextIsACancellation) {
  struct Case {
    const char* error;
    WakeResult result;
  };
  // The comparison is exact: another case, a final dot or further words turn a cancellation into a
  // failure.
  for (const Case& c : std::vector<Case>{{"stopped", WakeResult::Cancelled},
                                         {"Stopped", WakeResult::Failed},
                                         {"stopped.", WakeResult::Failed},
                                         {"stopped by user", WakeResult::Failed}}) {
    Recorder recorder;
    emit_failed_wake("j", WakeActor::UxVision, "m", c.error, std::nullopt, std::chrono::steady_clock::now(),
                     recorder.sink());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].result, c.result) << c.error;
    // The error text is kept for cancelled wakes as well as failed ones.
    EXPECT_EQ(recorder.events[0].error, c.error);
    EXPECT_TRUE(recorder.events[0].messages.empty());
    EXPECT_TRUE(recorder.events[0].usage.is_zero());
  }
}

TEST(MiseWakes, StructuredWakeSummaryFallsBackToTheRecord) {
  Recorder recorder;
  // The raw answer is only white space, so the summary is the record dumped as compact JSON. A raw
  // answer with any text in it is kept untrimmed instead.
  emit_structured_wake("j", WakeActor::UxVision, completion(" \n", "answer/model"), {}, std::nullopt,
                       std::chrono::steady_clock::now(), recorder.sink());
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].result_summary, R"({"body":"scene"})");
  EXPECT_EQ(recorder.events[0].model, "answer/model");
}

TEST(MiseWakes, MarkerHasNoModelAndNoElapsedTime) {
  Recorder recorder;
  // A marker records a step and not a model call: it is given no model and no start time, so the
  // event has an empty model and zero elapsed time.
  emit_marker_wake("j1", WakeActor::MiseEnPlaceComplete, "secondBank=Off; wrote /b", std::string("t"),
                   recorder.sink());
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].model, "");
  EXPECT_EQ(recorder.events[0].elapsed_ms, 0u);
  EXPECT_EQ(recorder.events[0].result, WakeResult::Ok);
  EXPECT_EQ(recorder.events[0].result_summary, "secondBank=Off; wrote /b");
  EXPECT_EQ(tavrin::ledger::wake_actor_name(recorder.events[0].actor), "mise_en_place_complete");
}

}  // namespace
