#pragma once

// The reasoning bailout: a wake whose reasoning grows past 32,999 characters
// is stopped (at most twice a turn), one side call bounded by 12 seconds
// condenses what the agent reasoned into decisions and a next move, and the
// next wake gets that summary with an order to act.
//
// The stream check counts characters as they arrive, so each reasoning delta
// costs its own length and never a recount of the whole buffer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::side_calls {

inline constexpr std::size_t BAILOUT_THRESHOLD_CHARS = 32'999;
inline constexpr std::uint32_t BAILOUTS_PER_TURN = 2;
inline constexpr std::string_view BAILOUT_SCHEMA_NAME = "virelo_reasoning_bailout";
inline constexpr std::string_view BAILOUT_TRACE_TITLE = "REASONING BAILOUT";
inline constexpr std::string_view BAILOUT_ACTOR = "bailout";
inline constexpr std::string_view BAILOUT_FAILED_TEXT = "bailout condense failed";
// The stopped wake's own error and finish reason.
inline constexpr std::string_view BAILOUT_WAKE_ERROR = "reasoning_bailout";
extern const std::string_view BAILOUT_INSTRUCTION;
extern const std::string_view BAILOUT_CONTINUE_TEXT;

struct BailoutJson {
  std::string decisions;
  std::string next_move;

  static const platform::json_record::RecordReader<BailoutJson>& json_reader();
};

// In this header for its test of the trace; the bailout calls it from this file only.
platform::Json bailout_side_call_trace(std::string_view model, std::string_view reasoning,
                                       std::string_view started_at, std::string_view content,
                                       const llm::LlmUsage& usage, const std::optional<std::string>& error);

// Both non-empty: joined by one line break; otherwise whichever is not empty.
// In this header for its test; after_bailout calls it from this file only.
std::string continue_reasoning_display(std::string_view shown_so_far, std::string_view reasoning);

// The turn's bailout count, shared by all its wakes.
class BailoutBudget {
 public:
  std::uint32_t used() const { return used_.load(); }
  // Takes one bailout when fewer than two were taken.
  bool try_take();

 private:
  std::atomic<std::uint32_t> used_{0};
};

// One wake's reasoning as it streams, with its running character count.
class WakeReasoningWatch {
 public:
  explicit WakeReasoningWatch(BailoutBudget& budget) : budget_(budget) {}

  // Appends a reasoning delta. true exactly once per wake, when this delta
  // takes the count past the threshold and the turn still has a bailout: the
  // caller then stops the wake's stream.
  bool take(std::string_view delta);

  bool bailed_out() const { return bailed_out_; }
  const std::string& reasoning() const { return buffer_; }
  std::size_t chars() const { return chars_; }

 private:
  BailoutBudget& budget_;
  std::string buffer_;
  std::size_t chars_ = 0;
  bool bailed_out_ = false;
};

struct BailoutResult {
  // The system text the next wake gets.
  std::string rewake_text;
  // The bailout trace, or the failed one; goes after the stopped wake's trace.
  platform::Json trace;
  // Added to the turn's usage (zero on failure).
  llm::LlmUsage usage;
  bool condensed = false;
};

// The side call for a stopped wake. Every failure (stopped turn, no model,
// error, time-out, unreadable or blank answer) gives the failed trace and the
// bare continue text.
BailoutResult run_reasoning_bailout(std::string_view reasoning, const SideCallContext& context,
                                    const platform::runtime::CancellationToken& turn_token,
                                    const SideCallTimings& timings = {});

// Writes into the stopped wake's own trace (recorded as a failed wake whose
// error is BAILOUT_WAKE_ERROR) "reasoning" and "finishReason"
// "reasoning_bailout", at the top and in its "response" object when it has one.
void mark_bailout_wake_trace(platform::Json& wake_trace, std::string_view reasoning);

// The feed delta that reports the stopped wake as returned.
platform::Json wake_return_delta();

// What the loop keeps across wakes for the bailout.
class BailoutTurnState {
 public:
  BailoutBudget& budget() { return budget_; }

  // After a stopped wake's bailout: the rewake message replaces any earlier
  // one, the shown reasoning grows, and the first bailed-out wake is kept.
  void after_bailout(std::uint64_t wake_index, std::string_view reasoning, std::string_view rewake_text);
  // A wake returned a completion: the pending message and the shown
  // reasoning are dropped.
  void after_completion();

  // The wake's request messages: the wire with the pending message last.
  std::vector<llm::ChatMessage> request_messages(std::vector<llm::ChatMessage> wire) const;
  const std::optional<llm::ChatMessage>& pending_message() const { return pending_; }
  const std::string& shown_so_far() const { return shown_so_far_; }
  // The index a wake reports under on the feed while shown reasoning carries over.
  std::uint64_t feed_wake_index(std::uint64_t own_index) const;

 private:
  BailoutBudget budget_;
  std::optional<llm::ChatMessage> pending_;
  std::string shown_so_far_;
  std::uint64_t first_bailed_wake_ = 0;
};

}  // namespace host_chat_turn::side_calls
