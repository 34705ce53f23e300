#pragma once

// Matching one exact text against a file's text and splicing the change in:
// which match an occurrence means, the three insert modes, the blank-file
// rule and the mapping of "[giant base64]" markers back onto the file. Pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json.hpp"

namespace house_tools::mutations {

struct Occurrence {
  enum class Kind { One, All, Nth };
  Kind kind = Kind::One;
  std::uint64_t n = 1;  // Nth only, at least 1
  bool operator==(const Occurrence&) const = default;
  static Occurrence one() { return {}; }
  static Occurrence all() { return {Kind::All, 1}; }
  static Occurrence nth(std::uint64_t n) { return {Kind::Nth, n == 0 ? 1 : n}; }
};

enum class InsertMode { Replace, Prepend, Append };

// A number or a text; anything else (and absent) means One.
Occurrence parse_occurrence(const platform::Json* value);

// {code, message, path} with keys in byte order.
platform::Json apply_failure(std::string_view code, std::string_view message, std::string_view path);

// The new text, or an apply failure record.
using SpanOutcome = std::variant<std::string, platform::Json>;

// `own_lines`, when given, counts the matches whose insert was placed on a
// line of its own (see `apply_at`).
SpanOutcome apply_span(std::string_view text, std::string_view exact, std::string_view replacement,
                       Occurrence occurrence, InsertMode mode, std::string_view path_key,
                       std::size_t* own_lines = nullptr);

// Trimmed of white space at both ends, every "\r\n" turned into "\n"; ""
// unless the value is a string. For names, paths and exact texts to match.
std::string text_argument(const platform::Json& arguments, std::string_view key);
// The same without the trim: text that lands in a file lands as the model
// gave it, its indentation and final line break included.
std::string verbatim_text_argument(const platform::Json& arguments, std::string_view key);
std::string normalise_line_breaks(std::string_view text);

}  // namespace house_tools::mutations
