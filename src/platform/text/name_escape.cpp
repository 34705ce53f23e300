/*
 * Turns names of any bytes into printable text and back. escape_name() walks the name with
 * utf8_step() and writes backslash escapes for invalid bytes, control characters and the backslash
 * itself; unescape_name() reads those escapes. printed_once() uses both to tell whether a text is
 * already in printed form, so that it is not escaped a second time.
 */
#include "platform/text/name_escape.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace platform::text {

namespace {

constexpr std::string_view ESCAPE_HEX_DIGITS = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(ESCAPE_HEX_DIGITS[byte >> 4]);
  out.push_back(ESCAPE_HEX_DIGITS[byte & 0xF]);
}

// Four digits are enough: the highest code point escape_name() sends here is 0x2029.
void append_code_point_escape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(ESCAPE_HEX_DIGITS[(cp >> shift) & 0xF]);
}

int escape_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `digits` hex digits from `pos`, in either case; a short or broken run gives nullopt, and
// the caller keeps the backslash as text.
std::optional<unsigned> escape_hex_run(std::string_view text, std::size_t pos, std::size_t digits) {
  if (pos + digits > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = escape_hex_value(text[pos + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Stops at three bytes because four hex digits reach at most 0xFFFF. 0x20AC becomes E2 82 AC.
void append_code_point_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_shown_as_is(std::string_view bytes) {
  // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7F).
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
}

std::string escape_name(std::string_view bytes) {
  // Nearly every name is printable ASCII and comes back as it is; whole
  // trees are printed through here.
  if (is_shown_as_is(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Step step = utf8_step(bytes, pos);
    // Tested first, as the branches below rely on a decoded code point.
    if (step.kind != Utf8Step::Kind::valid) {
      for (std::size_t i = 0; i < step.length; ++i) append_byte_escape(out, static_cast<unsigned char>(bytes[pos + i]));
    } else if (step.code_point == '\\') {
      out += "\\\\";
    } else if (step.code_point == '\n') {
      out += "\\n";
    } else if (step.code_point == '\t') {
      out += "\\t";
    } else if (step.code_point == '\r') {
      out += "\\r";
    } else if (step.code_point < 0x20 || step.code_point == 0x7F) {
      append_byte_escape(out, static_cast<unsigned char>(step.code_point));
    } else if ((step.code_point >= 0x80 && step.code_point <= 0x9F) || step.code_point == 0x2028 ||
               step.code_point == 0x2029) {
      append_code_point_escape(out, step.code_point);
    } else {
      out.append(bytes.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

bool is_printed_spelling(std::string_view text, std::string_view bytes) { return escape_name(bytes) == text; }

std::string printed_once(std::string_view text) {
  if (is_shown_as_is(text)) return std::string(text);
  // Printed form means that decoding and escaping again gives the same text. Backslash-n passes;
  // "\x0A" decodes to a newline, which prints as "\n", so it is taken as a raw name and its
  // backslash doubled.
  if (auto decoded = unescape_name(text); decoded && is_printed_spelling(text, *decoded)) return std::string(text);
  return escape_name(text);
}

std::optional<std::string> unescape_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool decoded = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A backslash at the very end starts no escape and is kept.
    if (text[pos] != '\\' || pos + 1 >= text.size()) {
      out.push_back(text[pos++]);
      continue;
    }
    const char kind = text[pos + 1];
    if (kind == '\\') {
      out.push_back('\\');
      pos += 2;
      decoded = true;
    } else if (kind == 'n' || kind == 't' || kind == 'r') {
      out.push_back(kind == 'n' ? '\n' : kind == 't' ? '\t' : '\r');
      pos += 2;
      decoded = true;
    } else if (auto byte = kind == 'x' ? escape_hex_run(text, pos + 2, 2) : std::nullopt) {
      out.push_back(static_cast<char>(*byte));
      pos += 4;
      decoded = true;
    } else if (auto cp = kind == 'u' ? escape_hex_run(text, pos + 2, 4) : std::nullopt) {
      append_code_point_utf8(out, static_cast<char32_t>(*cp));
      pos += 6;
      decoded = true;
    } else {
      // Just the backslash is copied; the next round takes the character after it as ordinary
      // text.
      out.push_back(text[pos++]);
    }
  }
  // Nullopt means that no escape was found, so the text has no second reading.
  if (!decoded) return std::nullopt;
  return out;
}

}  // namespace platform::text
