#include <optional>
#include <string>

#include "terminal/shaping/shaping.hpp"

namespace terminal::shaping {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';
// The lead byte of the two-byte UTF-8 form of every C1 control (U+0080–U+009F).
constexpr unsigned char C1_LEAD = 0xC2;

enum class Opener { csi, osc, other_string };

struct Introducer {
  Opener opener;
  std::size_t length;
};

std::optional<Opener> opener_after_escape(char c) {
  switch (c) {
    case '[':
      return Opener::csi;
    case ']':
      return Opener::osc;
    case 'P':
    case 'X':
    case '^':
    case '_':
      return Opener::other_string;
    default:
      return std::nullopt;
  }
}

std::optional<Opener> c1_opener(unsigned char second) {
  switch (second) {
    case 0x9B:
      return Opener::csi;
    case 0x9D:
      return Opener::osc;
    case 0x90:
    case 0x98:
    case 0x9E:
    case 0x9F:
      return Opener::other_string;
    default:
      return std::nullopt;
  }
}

std::optional<Introducer> introducer_at(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::optional<Opener> opener;
  if (lead == ESC) opener = opener_after_escape(text[pos + 1]);
  if (lead == C1_LEAD) opener = c1_opener(static_cast<unsigned char>(text[pos + 1]));
  if (!opener) return std::nullopt;
  return Introducer{*opener, 2};
}

// Just past the final byte, or the end of the text.
std::size_t csi_end(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
  return end < text.size() ? end + 1 : text.size();
}

// Just past the terminator (ST as ESC "\" or U+009C, or BEL where the sequence
// takes one). Any other ESC ends the string as a terminal would, unconsumed,
// so the sequence it opens is read in its turn; nothing closing it: the end.
std::size_t string_end(std::string_view text, std::size_t from, bool bel_ends) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (bel_ends && c == BEL) return i + 1;
    if (c == ESC) return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
    if (c == C1_LEAD && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) return i + 2;
  }
  return text.size();
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto introducer = introducer_at(text, pos);
    if (!introducer) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    const std::size_t body = pos + introducer->length;
    switch (introducer->opener) {
      case Opener::csi:
        pos = csi_end(text, body);
        break;
      case Opener::osc:
        pos = string_end(text, body, true);
        break;
      case Opener::other_string:
        pos = string_end(text, body, false);
        break;
    }
  }
  return out;
}

}  // namespace terminal::shaping
