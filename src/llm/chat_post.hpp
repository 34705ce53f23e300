#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "llm/provider_errors.hpp"
#include "llm/retry_after.hpp"

namespace llm {

inline constexpr std::chrono::milliseconds RETRY_PAUSE{750};
inline constexpr int RETRY_ATTEMPTS = 3;

// The most of a non-streamed reply that is read: room for an answer and a
// reasoning each at their stream budget (4 MiB) and the envelope. A longer
// reply fails the call as soon as it passes this, before it is parsed.
inline constexpr std::size_t WHOLE_REPLY_BUDGET_BYTES = 8 * 1024 * 1024;

// Production limits of one non-streamed call; tests divide them so that no
// test sits out a real time-out, while error texts keep naming the
// production seconds.
struct PostTuning {
  unsigned time_divisor = 1;
  // When set, the call records here what an error answer's Retry-After
  // asks (cleared first), for the caller's retry loop.
  RetryAdvice* advice = nullptr;
  // What this call's answer can need; a call that asks for little (a title)
  // reads no more than that.
  std::size_t max_reply_bytes = WHOLE_REPLY_BUDGET_BYTES;
};

// One non-streamed chat-completions POST; `url` nullopt goes to OpenRouter.
// A hung provider cannot hold a caller that set no time limit of its own:
// connecting gets the endpoint's start time-out, the head
// WHOLE_ANSWER_START_TIMEOUT, silence within the body STREAM_IDLE_TIMEOUT and
// the whole exchange WHOLE_ANSWER_TOTAL_TIMEOUT. Each ends the attempt with a
// retryable "virelo.provider_start_timeout:" or "virelo.provider_timeout:"
// text; `cancel` ends it at once with "stopped". A reply longer than
// `tuning.max_reply_bytes` (announced or as it arrives) ends it with
// "virelo.provider_reply_too_large:", which is not retried.
platform::Result<platform::Json> post_chat_completions(const platform::Json& body, std::string_view api_key,
                                                       std::string_view site_address, std::string_view session_id,
                                                       const platform::runtime::CancellationToken& cancel,
                                                       std::optional<std::string_view> url,
                                                       const PostTuning& tuning = {});

// Runs `attempt` up to three times, pausing between failures; stops at once
// on "stopped", on a fired token and on errors a retry cannot cure. The
// attempts' calls fill `advice`, when given, so that a pause lasts as long
// as the provider asked.
template <class Attempt>
auto with_retry(const platform::runtime::CancellationToken& cancel, Attempt&& attempt,
                std::chrono::milliseconds pause = RETRY_PAUSE, const RetryAdvice* advice = nullptr)
    -> decltype(attempt()) {
  std::string last_error;
  for (int number = 0; number < RETRY_ATTEMPTS; ++number) {
    if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    auto outcome = attempt();
    if (outcome) return outcome;
    if (outcome.error() == STOPPED || cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    if (is_non_retryable_http_error(outcome.error())) return outcome;
    last_error = std::move(outcome.error());
    if (number + 1 < RETRY_ATTEMPTS &&
        cancel.wait_for(retry_wait_after(pause, advice ? advice->asked_wait : std::nullopt))) {
      return platform::fail(std::string(STOPPED));
    }
  }
  return platform::fail(std::move(last_error));
}

}  // namespace llm
