/*
 * Formats numbers and pads text for the audit's lines, counting characters rather than bytes so
 * that columns line up for non-ASCII text.
 */
#include "layout_audit/package/format.hpp"

#include <cstdio>

#include "platform/text/chars.hpp"

namespace layout_audit::package {

// A conversion error gives an empty string. A result too long for the buffer is printed again into
// a string of the reported length.
std::string fixed(double value, int decimals) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // One extra place for the terminating null, which the resize then removes.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::size_t char_count(std::string_view text) { return platform::text::count_chars(text); }

std::string first_chars(std::string_view text, std::size_t n) { return std::string(platform::text::take_chars(text, n)); }

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t have = char_count(text);
  if (have < width) out.append(width - have, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  // Compared before subtracting, since the unsigned difference would wrap for a text longer than
  // `width`.
  const std::size_t have = char_count(text);
  std::string out;
  if (have < width) out.assign(width - have, ' ');
  out += text;
  return out;
}

}  // namespace layout_audit::package
