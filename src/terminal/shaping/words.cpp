/*
 * Splits text into views at white space or line breaks without copying, so the pieces are valid
 * only as long as the text behind them. White space is judged on decoded characters, while lines
 * are cut at plain bytes.
 */
#include "terminal/shaping/words.hpp"

#include "platform/text/utf8.hpp"

namespace terminal::shaping {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    bool space = false;
    // Only ASCII bytes are tested undecoded. "à" is C3 A0 in UTF-8, and its second byte taken
    // alone would pass for a no-break space.
    if (byte < 0x80) {
      space = is_white_space(byte);
    } else {
      const auto step = platform::text::utf8_step(text, pos);
      length = step.length;
      // Malformed or cut-off bytes never separate; they stay inside the piece around them.
      space = step.kind == platform::text::Utf8Step::Kind::valid && is_white_space(step.code_point);
    }
    if (space) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Removes one "\r" at most, also from a last line without "\n": "a\r\n\nb\r" gives "a", "" and
    // "b".
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace terminal::shaping
