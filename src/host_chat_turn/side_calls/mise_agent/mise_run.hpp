#pragma once

// Runs the preparation call once, before a turn's first wake: decides
// whether to make it, streams it through the provider client under a
// proof-of-life watchdog, reports its progress on the live feed, builds its
// trace and returns an outcome the loop folds into the turn.
//
// A failed or timed-out call never fails the turn: the loop goes on without
// an answer and keeps the trace. Only a stopped turn ends with "cancelled".

#include <string>
#include <string_view>

#include "host_chat_turn/side_calls/mise_agent/mise_request.hpp"
#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "host_chat_turn/side_calls/side_call_feed.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::side_calls::mise_agent {

inline constexpr std::size_t MISE_MIN_MESSAGE_CHARS = 100;
inline constexpr std::string_view NO_RUNNABLE_PROVIDER_TEXT = "No runnable LLM provider for mise side call.";
inline constexpr std::string_view PROOF_OF_LIFE_TIMEOUT_TEXT = "mise proof-of-life timeout";
inline constexpr std::string_view MISE_RUN_FAILED_PREFIX = "mise side call failed: ";

struct MiseSideCallOutcome {
  enum class Kind { Skipped, Answered, TimedOut, Failed };
  Kind kind = Kind::Skipped;
  // Answered only.
  MiseAnswer answer;
  LlmUsage usage;
  // The sealed trace (Answered) or the failed one (TimedOut, Failed).
  Json trace;
};

// Errors: NO_RUNNABLE_PROVIDER_TEXT, or CANCELLED_TEXT when the turn was
// stopped before or during the call (no trace, no closing event then). An
// unexpected failure inside the run is reported as MISE_RUN_FAILED_PREFIX
// and its detail; the loop drops it like any error but "cancelled".
platform::Result<MiseSideCallOutcome> run_mise_side_call(const FeedRoute& route, std::string_view user_message,
                                                         const SideCallContext& context,
                                                         const platform::runtime::CancellationToken& turn_token,
                                                         const SideCallTimings& timings = {});

}  // namespace host_chat_turn::side_calls::mise_agent
