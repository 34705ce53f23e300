/*
 * Percent-encodes one path segment byte by byte, so each byte of a multi-byte UTF-8 character gets
 * an escape of its own.
 */
#include "platform/http/path_segment.hpp"

#include <algorithm>

namespace platform::http {

namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

void append_escaped(std::string& out, unsigned char byte) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  // The byte must be unsigned here: '/' is 0x2F and gives "%2F", but a negative char would index
  // before HEX.
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  const bool only_dots = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
  std::string out;
  // An escape takes three characters, so the appends never outgrow this.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte) && !only_dots) {
      out += c;
    } else {
      append_escaped(out, byte);
    }
  }
  return out;
}

}  // namespace platform::http
