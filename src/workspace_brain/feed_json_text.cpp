#include "workspace_brain/feed_json_text.hpp"

#include <array>
#include <charconv>

namespace workspace_brain {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

constexpr char JSON_HEX_DIGITS[] = "0123456789abcdef";

// The bytes a JSON string cannot hold as they are: controls, the quote, the
// backslash, and the start of every multi-byte sequence (checked for
// well-formedness). Runs of the others are copied whole.
constexpr std::array<bool, 256> NEEDS_A_LOOK = [] {
  std::array<bool, 256> look{};
  for (int c = 0; c < 0x20; ++c) look[c] = true;
  for (int c = 0x80; c < 0x100; ++c) look[c] = true;
  look['"'] = true;
  look['\\'] = true;
  return look;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && !NEEDS_A_LOOK[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out.resize(start);
        out += platform::dump_compact(platform::Json(std::string(text)));
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += JSON_HEX_DIGITS[c >> 4];
        out += JSON_HEX_DIGITS[c & 0xF];
    }
    plain = ++i;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

void append_json_double(std::string& out, double value) { out += platform::dump_compact(platform::Json(value)); }

void append_json_value(std::string& out, const platform::OrderedJson& value) {
  out += platform::dump_compact(value);
}

void append_json_value(std::string& out, const platform::Json& value) { out += platform::dump_compact(value); }

}  // namespace workspace_brain
