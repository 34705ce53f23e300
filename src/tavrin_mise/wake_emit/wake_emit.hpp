#pragma once

// The wake-ledger events of a preparation run. A keeper's call is announced
// with a "running" event before it is made and sealed afterwards under the
// same wake id, so the host's wake list replaces the one by the other; the
// mockup and naming calls are reported once, after they finished; the end
// of the run is a marker. Each function hands its event to the sink exactly
// once, synchronously, and never fails.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "llm/structured_completion.hpp"
#include "platform/json.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/ledger/wake_event.hpp"

namespace tavrin_mise::wake_emit {

using tavrin::events::WakeSink;
using tavrin::ledger::AutopilotWakeEvent;
using tavrin::ledger::WakeActor;
using StartInstant = std::chrono::steady_clock::time_point;

// Whole milliseconds since `start`, rounded down.
std::uint64_t elapsed_ms_since(StartInstant start);

// The outcome fields of a call that answered. `keep_model_when_blank`: a
// started event keeps its model when the provider reported none.
void fill_structured(AutopilotWakeEvent& event, std::string_view model, const ::llm::usage::LlmUsage& usage,
                     const std::vector<::llm::ChatMessage>& messages, std::string_view reasoning,
                     std::string_view raw_text, std::optional<platform::Json> structured_output,
                     const std::optional<std::string>& coding_thread_id, StartInstant start,
                     bool keep_model_when_blank);

// The record's JSON form; none when writing it fails.
template <class T>
std::optional<platform::Json> structured_json_of(const T& value) {
  try {
    return value.to_json();
  } catch (...) {
    return std::nullopt;
  }
}

AutopilotWakeEvent emit_started_wake(std::string_view job_id, WakeActor actor, std::string_view model,
                                     const std::vector<::llm::ChatMessage>& messages,
                                     const std::optional<std::string>& coding_thread_id, const WakeSink& sink);

template <class T>
void emit_sealed_structured_wake(AutopilotWakeEvent started, const ::llm::StructuredCompletion<T>& completion,
                                 const std::vector<::llm::ChatMessage>& messages,
                                 const std::optional<std::string>& coding_thread_id, StartInstant start,
                                 const WakeSink& sink) {
  fill_structured(started, completion.model, completion.usage, messages, completion.reasoning, completion.raw_text,
                  structured_json_of(completion.value), coding_thread_id, start, true);
  if (sink) sink(std::move(started));
}

template <class T>
void emit_structured_wake(std::string_view job_id, WakeActor actor, const ::llm::StructuredCompletion<T>& completion,
                          const std::vector<::llm::ChatMessage>& messages,
                          const std::optional<std::string>& coding_thread_id, StartInstant start,
                          const WakeSink& sink) {
  AutopilotWakeEvent event = AutopilotWakeEvent::create(job_id, actor, completion.model);
  fill_structured(event, completion.model, completion.usage, messages, completion.reasoning, completion.raw_text,
                  structured_json_of(completion.value), coding_thread_id, start, false);
  if (sink) sink(std::move(event));
}

// "cancelled" for exactly "stopped", "failed" otherwise; the error, the
// thread id and the elapsed time. Does not call any sink.
void seal_failed_wake(AutopilotWakeEvent& event, std::string error, const std::optional<std::string>& coding_thread_id,
                      StartInstant start);

void emit_sealed_failed_wake(AutopilotWakeEvent started, std::string error,
                             const std::optional<std::string>& coding_thread_id, StartInstant start,
                             const WakeSink& sink);

void emit_failed_wake(std::string_view job_id, WakeActor actor, std::string_view model, std::string error,
                      const std::optional<std::string>& coding_thread_id, StartInstant start, const WakeSink& sink);

void emit_marker_wake(std::string_view job_id, WakeActor actor, std::string marker,
                      const std::optional<std::string>& coding_thread_id, const WakeSink& sink);

}  // namespace tavrin_mise::wake_emit
