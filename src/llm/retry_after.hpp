#pragma once

// A provider that answers "too many requests" or "unavailable" may say when
// to come back (Retry-After: delta-seconds or an HTTP date). Retrying sooner
// only earns another refusal, so the wait before the next attempt is the
// longer of the usual pause and the asked one; the asked one is capped so
// that a bad header cannot park a call for hours.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/http/headers.hpp"

namespace llm {

inline constexpr std::chrono::seconds RETRY_AFTER_CAP{60};

// What a failed attempt's answer asked of the next attempt. The call that
// receives the answer fills it; the retry loop that owns it reads it.
struct RetryAdvice {
  std::optional<std::chrono::milliseconds> asked_wait;
};

// The wait a Retry-After value asks for, counted from `now`; nullopt for a
// value that is neither form. A date in the past asks for no wait.
// In this header for its table of cases.
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

// Records in `advice` (when given) what an error answer's head asks; a
// success asks nothing.
void note_retry_after(int status, const platform::http::Headers& head, RetryAdvice* advice);

// The pause before the next attempt: never shorter than `usual`, never
// longer than the cap unless `usual` itself is.
std::chrono::milliseconds retry_wait_after(std::chrono::milliseconds usual,
                                           std::optional<std::chrono::milliseconds> asked);

}  // namespace llm
