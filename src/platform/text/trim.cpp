#include "platform/text/trim.hpp"

#include <array>
#include <cstddef>

namespace platform::text {

namespace {

// Every multi-byte White_Space character as UTF-8. Each starts with a lead
// byte, so matching these bytes at either end of a string always lines up
// with a character boundary.
constexpr std::array<std::string_view, 19> MULTIBYTE_SPACES = {
    "\xC2\x85",      // U+0085 NEXT LINE
    "\xC2\xA0",      // U+00A0 NO-BREAK SPACE
    "\xE1\x9A\x80",  // U+1680 OGHAM SPACE MARK
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",  // U+2028 LINE SEPARATOR
    "\xE2\x80\xA9",  // U+2029 PARAGRAPH SEPARATOR
    "\xE2\x80\xAF",  // U+202F NARROW NO-BREAK SPACE
    "\xE2\x81\x9F",  // U+205F MEDIUM MATHEMATICAL SPACE
    "\xE3\x80\x80",  // U+3000 IDEOGRAPHIC SPACE
};

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

template <class Matches>
std::size_t multibyte_space_length(std::string_view text, Matches matches) {
  for (std::string_view space : MULTIBYTE_SPACES) {
    if (matches(text, space)) return space.size();
  }
  return 0;
}

std::size_t leading_space_length(std::string_view text) {
  if (is_ascii_space(text.front())) return 1;
  if (static_cast<unsigned char>(text.front()) < 0xC2) return 0;
  return multibyte_space_length(
      text, [](std::string_view t, std::string_view s) { return t.starts_with(s); });
}

std::size_t trailing_space_length(std::string_view text) {
  if (is_ascii_space(text.back())) return 1;
  if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
  return multibyte_space_length(
      text, [](std::string_view t, std::string_view s) { return t.ends_with(s); });
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = leading_space_length(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = trailing_space_length(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view trim_keeping_indent(std::string_view text) {
  text = trim_end(text);
  const std::string_view leading = text.substr(0, text.size() - trim_start(text).size());
  const std::size_t line_end = leading.find_last_of("\r\n");
  return line_end == std::string_view::npos ? text : text.substr(line_end + 1);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace platform::text
