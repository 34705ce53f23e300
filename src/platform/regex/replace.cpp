#include "platform/regex/regex.hpp"

#include <cctype>
#include <cstdint>
#include <optional>

namespace platform::regex {

namespace {

// A replacement template, parsed once per call: literal text and group
// references, in order.
struct TemplatePiece {
  std::string literal;
  std::optional<std::size_t> group;
};

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::size_t parse_index(std::string_view digits) {
  std::size_t value = 0;
  for (char c : digits) {
    std::size_t next = value * 10 + std::size_t(c - '0');
    // A group number this large names no group; saturate instead of wrapping.
    if (next / 10 != value) return SIZE_MAX;
    value = next;
  }
  return value;
}

}  // namespace

std::string Regex::replace_all(std::string_view subject,
                               std::string_view replacement) const {
  // A reference to a group the pattern lacks resolves to this index, which
  // no match has, so it inserts nothing.
  const std::size_t missing = SIZE_MAX;
  std::vector<TemplatePiece> pieces(1);
  for (std::size_t i = 0; i < replacement.size();) {
    char c = replacement[i];
    std::string_view rest = replacement.substr(i + 1);
    std::size_t reference_length = 0;
    std::optional<std::size_t> group;
    if (c == '$' && rest.starts_with('$')) {
      pieces.back().literal.push_back('$');
      i += 2;
      continue;
    }
    if (c == '$' && !rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
      std::size_t digits = 0;
      while (digits < rest.size() &&
             std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        ++digits;
      }
      group = parse_index(rest.substr(0, digits));
      reference_length = 1 + digits;
    } else if (c == '$' && rest.starts_with('{')) {
      std::size_t close = rest.find('}');
      if (close != std::string_view::npos && close > 1) {
        std::string_view name = rest.substr(1, close - 1);
        group = all_digits(name) ? parse_index(name)
                                 : group_index(name).value_or(missing);
        reference_length = 1 + close + 1;
      }
    }
    if (!group) {
      pieces.back().literal.push_back(c);
      ++i;
      continue;
    }
    pieces.back().group = group;
    pieces.emplace_back();
    i += reference_length;
  }

  return replace_all(subject, [&](const RegexMatch& match) {
    std::string out;
    for (const TemplatePiece& piece : pieces) {
      out.append(piece.literal);
      if (piece.group) out.append(match.group(*piece.group).value_or(""));
    }
    return out;
  });
}

}  // namespace platform::regex
