/*
 * Packs one model call into a wake event and passes it to a sink, which may be empty. The
 * interning sink and the buffer's sink both run the event through a MessageInterner before handing
 * it on or storing it. Their state sits behind shared pointers held by the returned callables, so
 * copies of a sink share it and it outlives the buffer object.
 */
#include "tavrin/events/wake_emit.hpp"

#include <utility>

namespace tavrin::events {

void emit_tavrin_wake(const WakeSink& sink, std::string_view job_id, const session::TavrinSession& session,
                      std::string_view model, const std::vector<llm::ChatMessage>& messages,
                      const llm::usage::LlmUsage& usage, std::string_view reasoning, ledger::WakeResult result,
                      std::optional<std::string> error, std::optional<std::string> decision_action,
                      std::string_view note, const std::vector<llm::ToolCall>& tool_calls,
                      std::chrono::steady_clock::time_point start, const platform::time::Clock& clock) {
  // The id and the wall-clock time are stamped here, at emission; `start` serves only the elapsed
  // time.
  ledger::AutopilotWakeEvent event = ledger::AutopilotWakeEvent::create(job_id, ledger::WakeActor::Tavrin, model);
  event.messages = messages;
  event.tool_calls = tool_calls;
  event.usage = usage;
  event.reasoning = std::string(reasoning);
  event.result_summary = std::string(note);
  event.result = result;
  event.error = std::move(error);
  event.decision_action = std::move(decision_action);
  event.coding_thread_id = session.coding_thread_id;
  const auto elapsed = clock.steady_now() - start;
  // A negative span would turn into a huge unsigned number, so such spans keep the field's
  // default. 1.9 ms is stored as 1.
  if (elapsed > std::chrono::steady_clock::duration::zero()) {
    event.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
  if (sink) sink(std::move(event));
}

WakeSink interning_sink(WakeSink sink) {
  // Wrapping an empty sink would yield one that tests as set and throws when called.
  if (!sink) return {};
  return [sink = std::move(sink), interner = std::make_shared<ledger::MessageInterner>()](
             ledger::AutopilotWakeEvent event) {
    interner->intern(event);
    sink(std::move(event));
  };
}

WakeSink WakeEventBuffer::sink() {
  return [shared = shared_](ledger::AutopilotWakeEvent event) {
    shared->interner.intern(event);
    std::lock_guard lock(shared->mutex);
    shared->events.push_back(std::move(event));
  };
}

std::vector<ledger::AutopilotWakeEvent> WakeEventBuffer::take() {
  std::lock_guard lock(shared_->mutex);
  // Only the events are swapped out; the interner stays, so later events can still share messages
  // with those already taken.
  return std::exchange(shared_->events, {});
}

}  // namespace tavrin::events
