#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/time/clock.hpp"

namespace workspace_brain {

// The store's time stamp: UTC RFC 3339 with "+00:00" and the fewest of 0, 3,
// 6 or 9 fraction digits.
std::string brain_time_text(const platform::time::Clock& clock = platform::time::system_clock());

// `threads.updated_at` is always written as RFC 3339. Older writers left
// unix milliseconds as decimal text there, which SQLite's datetime() cannot
// read; such a text is turned into RFC 3339, any other text is kept.
std::optional<std::string> normalize_brain_time_text(const std::optional<std::string>& text);

// An update time handed in by a caller, as `threads.updated_at` keeps it:
// RFC 3339 text as given, unix milliseconds turned into RFC 3339, and a text
// that names no time (which no reader could sort) replaced by the time of
// the write, so the column always holds RFC 3339.
std::string brain_time_from_caller(std::string_view text,
                                   const platform::time::Clock& clock = platform::time::system_clock());

// An SQL expression over a `threads` row giving the time it last changed, for
// ordering newest first; reads RFC 3339 and the older millisecond texts alike.
inline constexpr std::string_view THREAD_RECENCY_SQL =
    "datetime(COALESCE(CASE WHEN updated_at GLOB '[0-9]*' AND updated_at NOT GLOB '*[^0-9]*' "
    "THEN datetime(CAST(updated_at AS INTEGER) / 1000, 'unixepoch') ELSE updated_at END, "
    "created_at, '1970-01-01'))";

}  // namespace workspace_brain
