#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Counting and cutting by code point. Invalid bytes count the way the lossy
// decoder sees them: each maximal invalid subpart is one character, so
// count_chars(bytes) == count_chars(decode_utf8_lossy(bytes)).

std::size_t count_chars(std::string_view text);

// The first `n` characters of `text`; a character is never cut in half.
std::string_view take_chars(std::string_view text, std::size_t n);

// The greatest character boundary not after `byte_index` (clamped to the
// size), for cutting text to a byte budget without splitting a character.
std::size_t char_boundary_at_or_before(std::string_view text,
                                       std::size_t byte_index);

// How much of a value an error quotes back: a refusal travels on into
// replies, events and logs, and a caller can send a value of any size.
inline constexpr std::size_t QUOTED_VALUE_MAX_CHARS = 80;

// `value` when it has at most `max_chars` characters; else its first
// `max_chars` characters, never cutting one in half, followed by "\u2026".
std::string quote_prefix(std::string_view value, std::size_t max_chars = QUOTED_VALUE_MAX_CHARS);

}  // namespace platform::text
