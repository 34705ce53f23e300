#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::time {

inline constexpr std::string_view INVALID_RFC3339_TEXT = "Not an RFC 3339 date-time.";
inline constexpr std::string_view RFC3339_OUT_OF_RANGE_TEXT =
    "The RFC 3339 date-time is out of range.";

// Wall-clock time since the Unix epoch.
std::int64_t now_ms();
std::int64_t now_ns();

// "2026-12-17T07:44:41+00:00" in UTC, with the fewest fraction digits of 0, 3,
// 6 or 9 that show the value exactly: ".120" for 120 ms, ".123400" for
// 123.4 ms. Times before the epoch are fine.
std::string format_rfc3339_utc(std::int64_t ms);
std::string format_rfc3339_utc_ns(std::int64_t ns);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a
// space for "T" are taken too. A fraction of any length is accepted; digits
// below the result's unit are dropped (rounding towards the past).
Result<std::int64_t> parse_rfc3339(std::string_view text);
Result<std::int64_t> parse_rfc3339_ns(std::string_view text);

}  // namespace platform::time
