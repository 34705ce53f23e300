#pragma once

// The callback a wake's stream reports to: every increment becomes one
// live-feed item for the chat window (a tool call's later increments carry
// only their delta, since the lane folds them into its first), the ids of the
// tool calls seen in the current attempt are kept, and a wake whose reasoning
// grows past the bailout threshold has its stream cut (at most twice per
// turn).
//
// The reasoning is counted as it arrives (the side calls' reasoning watch
// keeps a running total), so a long wake does not recount its whole buffer
// on every increment.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host_chat_turn/side_calls/reasoning_bailout.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "turn_bus/feed_lane/tool_call_piece.hpp"

namespace host_chat_turn::loop {

// What the handler shares with the loop for one wake.
struct WakeCells {
  explicit WakeCells(side_calls::BailoutBudget& budget) : watch(budget) {}

  std::mutex reasoning_mutex;
  side_calls::WakeReasoningWatch watch;
  std::atomic<bool> bailout_requested{false};
  std::mutex painted_mutex;
  std::vector<std::string> painted_call_ids;
  std::unordered_set<std::string> painted_call_set;  // the same ids, found without a scan
  // The answer text of the current attempt as the window is sent it; what a
  // stopped wake keeps, since its stream gives no completion.
  std::mutex speech_mutex;
  std::string speech;

  std::string reasoning_copy();
  std::string speech_copy();
  std::size_t speech_bytes();
  std::vector<std::string> painted_copy();
};

struct DeltaHandlerSetup {
  std::string job_id;
  std::string thread_id;
  std::string session_id;
  std::string turn_id;
  std::string mode;
  std::string assistant_live_id;
  std::optional<std::string> window_label;
  std::uint32_t wake_index = 1;
  std::uint32_t reasoning_wake_index = 1;
  bool continue_reasoning = false;
  bool via_tavrin = false;
  std::shared_ptr<WakeCells> cells;
  platform::runtime::CancellationToken stream_token;
  std::function<void(platform::Json)> push;
  // Where a tool call's increments go, when given, instead of `push`: as
  // text with the wake's envelope, so the stream's thread builds no feed
  // item per increment.
  std::function<void(const turn_bus::feed_lane::ToolCallPiece&)> push_tool_piece;
};

class StreamDeltaHandler {
 public:
  explicit StreamDeltaHandler(DeltaHandlerSetup setup) : setup_(std::move(setup)) {}
  void operator()(const llm::ToolsStreamDelta& delta);
  // Tells the window that the wake waits `wait` before its next attempt,
  // and whether the provider asked for that wait.
  void retry_waiting(std::chrono::milliseconds wait, bool provider_asked);
  // The next reasoning text starts on a new line (a continued wake).
  void start_reasoning_on_new_line() { reasoning_newline_ = true; }

 private:
  void count_reasoning(const std::string& text);
  platform::Json envelope(bool reasoning) const;
  platform::Json item(platform::Json delta, bool reasoning) const;

  DeltaHandlerSetup setup_;
  std::shared_ptr<const platform::Json> call_envelope_;  // built at the first tool call
  std::string last_call_id_;  // of the last increment, already in the painted ids
  bool reasoning_newline_ = false;
};

}  // namespace host_chat_turn::loop
