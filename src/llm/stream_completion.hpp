#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "llm/chat_post.hpp"
#include "llm/chat_wire.hpp"
#include "llm/retry_after.hpp"

namespace llm {

// One SSE line may carry a whole tool call's arguments, so the ceiling is
// generous; past it the stream is broken, not merely slow.
inline constexpr std::size_t MAX_STREAM_LINE_BYTES = 16 * 1024 * 1024;
// How much of an error response is read before its text is built.
inline constexpr std::size_t ERROR_BODY_READ_LIMIT = 64 * 1024;

// Production waits and limits; tests divide the waits so that no test sits
// out a real time-out, while error texts keep naming the production seconds.
struct StreamTuning {
  unsigned time_divisor = 1;
  std::size_t max_line_bytes = MAX_STREAM_LINE_BYTES;
  // When set, the call records here what an error answer's Retry-After
  // asks (cleared first), for the caller's retry loop.
  RetryAdvice* advice = nullptr;
};

using ToolsDeltaSink = std::function<void(const ToolsStreamDelta&)>;

// One streamed chat completion with tools. `endpoint` is the URL that
// openai_compatible_url gives; nullopt posts to OpenRouter. Fails with the
// provider error texts, or exactly "stopped" once `cancel` fires. The sink is
// called on this thread and never after the call returns.
platform::Result<ToolsCompletion> stream_tools_chat_completions(
    const Json& body, std::string_view api_key, std::string_view model, std::string_view site_address,
    std::string_view session_id, const platform::runtime::CancellationToken& cancel, const ToolsDeltaSink& on_delta,
    std::optional<std::string_view> endpoint, const StreamTuning& tuning = {});
// The same with the body already written: `body_text` is what is sent and
// must be `body` as platform::dump_compact writes it; the completion keeps
// `body`. The text is shared, not copied: a retry sends the same one.
platform::Result<ToolsCompletion> stream_tools_chat_completions(
    const Json& body, std::shared_ptr<const std::string> body_text, std::string_view api_key, std::string_view model,
    std::string_view site_address, std::string_view session_id, const platform::runtime::CancellationToken& cancel,
    const ToolsDeltaSink& on_delta, std::optional<std::string_view> endpoint, const StreamTuning& tuning = {});

// Runs `attempt(tuning)` as with_retry does, each attempt's call reporting
// to one advice, so that a provider that says when to come back is waited
// for that long before the next attempt.
template <class Attempt>
auto with_advised_retry(const platform::runtime::CancellationToken& cancel, StreamTuning tuning,
                        std::chrono::milliseconds pause, Attempt&& attempt) -> decltype(attempt(tuning)) {
  RetryAdvice advice;
  tuning.advice = &advice;
  return with_retry(cancel, [&] { return attempt(std::as_const(tuning)); }, pause, &advice);
}

}  // namespace llm
