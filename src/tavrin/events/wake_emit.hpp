#pragma once

// The ledger channel of a wake: every model call of the orchestrator is
// handed to the job's wake sink as one wake event, after it finished or was
// cancelled. On the desktop the sink stores the event and shows it to the
// windows; beside a coding round the lookahead wake's events are held in a
// buffer and handed on after the round. Reporting never fails.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/time/clock.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin/session/session.hpp"

namespace tavrin::events {

// Receives each event; ownership passes to the sink.
using WakeSink = std::function<void(ledger::AutopilotWakeEvent)>;

// Builds the "tavrin" event of one model call and hands it to `sink` before
// returning, so the events of a wake reach the sink in call order. The
// messages (into nodes of their own, see `interning_sink`) and tool calls are
// copied whole; the session's slot-A thread id is copied as it is (blank
// included) and left out when absent; the elapsed time is measured from
// `start` on `clock`'s steady time, in whole milliseconds.
void emit_tavrin_wake(const WakeSink& sink, std::string_view job_id, const session::TavrinSession& session,
                      std::string_view model, const std::vector<llm::ChatMessage>& messages,
                      const llm::usage::LlmUsage& usage, std::string_view reasoning, ledger::WakeResult result,
                      std::optional<std::string> error, std::optional<std::string> decision_action,
                      std::string_view note, const std::vector<llm::ToolCall>& tool_calls,
                      std::chrono::steady_clock::time_point start,
                      const platform::time::Clock& clock = platform::time::system_clock());

// A sink that hands each event on to `sink` with its messages interned, so
// the events of one job share every message they have in common: whoever
// keeps them holds each message once. None when `sink` is none.
WakeSink interning_sink(WakeSink sink);

// The lookahead wake's events, kept in the order they were emitted until the
// coding round beside it has finished, sharing their common messages. Its
// sink may be called from any thread.
class WakeEventBuffer {
 public:
  WakeSink sink();
  // The events so far, oldest first; the buffer is empty afterwards.
  std::vector<ledger::AutopilotWakeEvent> take();

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<ledger::AutopilotWakeEvent> events;
    ledger::MessageInterner interner;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tavrin::events
