#include "platform/text/chars.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text/utf8.hpp"

namespace platform::text {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t next_char_end(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return pos + 1;
  return pos + utf8_step(text, pos).length;
}

}  // namespace

std::size_t count_chars(std::string_view text) {
  // A long chat's whole wire is counted before a request; runs of ASCII,
  // most of any text, are taken 32 bytes at a time, then eight.
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  constexpr std::size_t WORD = sizeof(std::uint64_t);
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= 4 * WORD) {
      std::uint64_t words[4];
      std::memcpy(words, text.data() + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & HIGH_BITS) == 0) {
        count += sizeof words;
        pos += sizeof words;
        continue;
      }
    }
    if (text.size() - pos >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & HIGH_BITS) == 0) {
        count += sizeof word;
        pos += sizeof word;
        continue;
      }
    }
    pos = next_char_end(text, pos);
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) {
    pos = next_char_end(text, pos);
  }
  return text.substr(0, pos);
}

std::string quote_prefix(std::string_view value, std::size_t max_chars) {
  const std::string_view kept = take_chars(value, max_chars);
  if (kept.size() == value.size()) return std::string(value);
  return std::string(kept) + "\u2026";
}

std::size_t char_boundary_at_or_before(std::string_view text,
                                       std::size_t byte_index) {
  std::size_t index = std::min(byte_index, text.size());
  if (index == text.size() || !is_continuation(text[index])) return index;
  // A character is at most 4 bytes, so only a lead byte within the 3 bytes
  // before can own this continuation byte; stray continuation bytes further
  // back are characters of their own.
  std::size_t floor = index >= 3 ? index - 3 : 0;
  for (std::size_t start = index; start > floor;) {
    --start;
    if (is_continuation(text[start])) continue;
    return next_char_end(text, start) > index ? start : index;
  }
  return index;
}

}  // namespace platform::text
