/*
 * Fills wake events for model calls and hands them to the host's sink. A call can be announced by
 * emit_started_wake, whose returned event the caller must keep and pass to a sealing function, or
 * be reported once from a newly created event. fill_structured sets the outcome of an answered
 * call and seal_failed_wake that of a failed one, and both measure time from the caller's start
 * instant. An empty sink is skipped, so a run works without a listener.
 */
#include "tavrin_mise/wake_emit/wake_emit.hpp"

#include "llm/provider_errors.hpp"

namespace tavrin_mise::wake_emit {

using tavrin::ledger::WakeResult;

std::uint64_t elapsed_ms_since(StartInstant start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A start at or after the current instant gives 0; casting a negative duration to an unsigned
  // type would give a huge number instead. Otherwise fractions are cut off, so 1.9 ms counts as 1.
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void fill_structured(AutopilotWakeEvent& event, std::string_view model, const ::llm::usage::LlmUsage& usage,
                     const std::vector<::llm::ChatMessage>& messages, std::string_view reasoning,
                     std::string_view raw_text, std::optional<platform::Json> structured_output,
                     const std::optional<std::string>& coding_thread_id, StartInstant start,
                     bool keep_model_when_blank) {
  // With the flag off, a blank model is written as it is, replacing the event's own.
  if (!keep_model_when_blank || !platform::text::is_blank(model)) event.model = std::string(model);
  event.usage = usage;
  event.messages = messages;
  event.reasoning = std::string(reasoning);
  event.raw_structured_content = std::string(raw_text);
  event.structured_output = std::move(structured_output);
  // The summary prefers the reply's raw text, then the compact JSON of the parsed value, and is
  // empty when there is neither.
  if (!platform::text::is_blank(raw_text)) {
    event.result_summary = std::string(raw_text);
  } else if (event.structured_output) {
    try {
      event.result_summary = platform::dump_compact(*event.structured_output);
    } catch (...) {
      // A value that cannot be written as text costs only the summary; the event still counts as
      // answered.
      event.result_summary.clear();
    }
  } else {
    event.result_summary.clear();
  }
  event.result = WakeResult::Ok;
  // Removes any error already on the event, so that an Ok result never carries one.
  event.error.reset();
  event.coding_thread_id = coding_thread_id;
  event.elapsed_ms = elapsed_ms_since(start);
}

AutopilotWakeEvent emit_started_wake(std::string_view job_id, WakeActor actor, std::string_view model,
                                     const std::vector<::llm::ChatMessage>& messages,
                                     const std::optional<std::string>& coding_thread_id, const WakeSink& sink) {
  AutopilotWakeEvent event = AutopilotWakeEvent::create(job_id, actor, model);
  event.messages = messages;
  event.result = WakeResult::Running;
  event.coding_thread_id = coding_thread_id;
  // Passed without a move because the same event is returned, with its wake id, for sealing.
  if (sink) sink(event);
  return event;
}

void seal_failed_wake(AutopilotWakeEvent& event, std::string error, const std::optional<std::string>& coding_thread_id,
                      StartInstant start) {
  // The comparison has to come before the next line moves the text away. It is exact, so "stopped"
  // behind a prefix counts as Failed.
  event.result = error == ::llm::STOPPED ? WakeResult::Cancelled : WakeResult::Failed;
  event.error = std::move(error);
  event.coding_thread_id = coding_thread_id;
  event.elapsed_ms = elapsed_ms_since(start);
}

void emit_sealed_failed_wake(AutopilotWakeEvent started, std::string error,
                             const std::optional<std::string>& coding_thread_id, StartInstant start,
                             const WakeSink& sink) {
  // Messages and model from the announcement are left alone, so the failed event still shows what
  // was asked.
  seal_failed_wake(started, std::move(error), coding_thread_id, start);
  if (sink) sink(std::move(started));
}

void emit_failed_wake(std::string_view job_id, WakeActor actor, std::string_view model, std::string error,
                      const std::optional<std::string>& coding_thread_id, StartInstant start, const WakeSink& sink) {
  // This event is created here and not taken from an announcement, so it carries no messages from
  // the call.
  AutopilotWakeEvent event = AutopilotWakeEvent::create(job_id, actor, model);
  seal_failed_wake(event, std::move(error), coding_thread_id, start);
  if (sink) sink(std::move(event));
}

void emit_marker_wake(std::string_view job_id, WakeActor actor, std::string marker,
                      const std::optional<std::string>& coding_thread_id, const WakeSink& sink) {
  // A marker belongs to no model call, hence the empty model name and no elapsed time set here.
  AutopilotWakeEvent event = AutopilotWakeEvent::create(job_id, actor, "");
  event.result_summary = std::move(marker);
  event.result = WakeResult::Ok;
  event.coding_thread_id = coding_thread_id;
  if (sink) sink(std::move(event));
}

}  // namespace tavrin_mise::wake_emit
