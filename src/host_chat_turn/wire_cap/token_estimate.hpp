#pragma once

// The token estimate shared by the wire cap and the previous-turns seat: no
// tokenizer, only characters (code points). A text of c characters counts
// (2c + 6) / 7 tokens, an image part a flat 1,600. Sums saturate instead of
// wrapping, so an absurd wire reads as "over any cap", never as small.

#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/text/chars.hpp"

namespace host_chat_turn::wire_cap {

inline constexpr std::uint64_t IMAGE_PART_TOKENS = 1'600;

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

inline std::uint64_t tokens_for_chars(std::uint64_t chars) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (chars > (max - 6) / 2) return (max - 6) / 7;
  return (2 * chars + 6) / 7;
}

inline std::uint64_t text_tokens(std::string_view text) { return tokens_for_chars(platform::text::count_chars(text)); }

}  // namespace host_chat_turn::wire_cap
