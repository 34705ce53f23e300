#pragma once

#include <cstddef>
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

}  // namespace platform::text
