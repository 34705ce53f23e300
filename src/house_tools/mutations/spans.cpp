/*
 * Finds an exact text in a file's text and splices a replacement or insert in at the matches that
 * the occurrence selects. apply_span collects candidate ranges, from the elision mapping or from a
 * plain search, lets choose_matches narrow them or refuse, and then has apply_at rebuild the text
 * once per range, last range first. A refusal travels as a JSON record in the same variant as the
 * new text, so callers must check which one they hold. The functions keep no state between calls;
 * the argument readers turn "\r\n" into "\n" before a text gets here.
 */
#include "house_tools/mutations/spans.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "house_tools/inspect/emit.hpp"
#include "house_tools/mutations/texts.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/line_breaks.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/texts.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;
using workspace_files::paths::fill_placeholders;

// Reads the whole text as one number or gives nothing: "+5" is 5, while "5a", "-5", a lone "+" and
// a value beyond 64 bits are all refused.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The chosen (start, end) pairs in text order, or the failure.
using Chosen = std::variant<std::vector<std::pair<std::size_t, std::size_t>>, Json>;

template <class Range>
Chosen choose_matches(const std::vector<Range>& matches, Occurrence occurrence, std::string_view path_key) {
  const std::string count = std::to_string(matches.size());
  // Handled ahead of the switch, so the One case below fails only on two or more matches and
  // matches[0] exists.
  if (matches.empty()) {
    return apply_failure(CODE_NO_MATCH, fill_placeholders(NOT_FOUND_TEXT, {path_key}), path_key);
  }
  std::vector<std::pair<std::size_t, std::size_t>> chosen;
  switch (occurrence.kind) {
    case Occurrence::Kind::One:
      if (matches.size() != 1) {
        return apply_failure(CODE_AMBIGUOUS, fill_placeholders(AMBIGUOUS_TEXT, {count, path_key}), path_key);
      }
      chosen.emplace_back(matches[0].first, matches[0].second);
      break;
    case Occurrence::Kind::All:
      for (const auto& m : matches) chosen.emplace_back(m.first, m.second);
      break;
    case Occurrence::Kind::Nth:
      // With 2 matches, occurrence 3 fails here and occurrence 2 takes index 1. Since
      // Occurrence::nth raises 0 to 1, n - 1 does not wrap below zero.
      if (occurrence.n > matches.size()) {
        return apply_failure(CODE_AMBIGUOUS,
                             fill_placeholders(OUT_OF_RANGE_TEXT, {count, path_key, std::to_string(occurrence.n)}),
                             path_key);
      }
      chosen.emplace_back(matches[occurrence.n - 1].first, matches[occurrence.n - 1].second);
      break;
  }
  return chosen;
}

}  // namespace

// Nth and One differ even for the first match: 0 or "1" takes the first of several, while One
// insists on a single match. A negative number falls back to One, " ALL " means All and "2" the
// second match.
Occurrence parse_occurrence(const Json* value) {
  if (value == nullptr) return Occurrence::one();
  // Tested before the signed case so that values above the int64 range are read in full.
  if (value->is_number_unsigned()) return Occurrence::nth(value->get<std::uint64_t>());
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n < 0 ? Occurrence::one() : Occurrence::nth(static_cast<std::uint64_t>(n));
  }
  if (value->is_number_float()) {
    // A whole float such as 2.0 still has a fraction part in JSON's eyes.
    return Occurrence::one();
  }
  if (value->is_string()) {
    const std::string_view text = platform::text::trim(value->get_ref<const std::string&>());
    if (text.empty()) return Occurrence::one();
    if (text.size() == 3 && platform::text::ascii_eq_ignore_case(text, "one")) return Occurrence::one();
    if (text.size() == 3 && platform::text::ascii_eq_ignore_case(text, "all")) return Occurrence::all();
    if (auto n = read_unsigned_decimal(text)) return Occurrence::nth(*n);
  }
  // Unknown words end here too. One is the strict choice, as it refuses to pick among several
  // matches.
  return Occurrence::one();
}

Json apply_failure(std::string_view code, std::string_view message, std::string_view path) {
  return Json{{"code", std::string(code)}, {"message", std::string(message)}, {"path", std::string(path)}};
}

namespace {

// A '\r' is not a blank, so on a line ending in "\r\n" line_end_after finds no end, and an append
// there lands right at the anchor.
bool is_line_blank(char c) { return c == ' ' || c == '\t'; }

// Where the anchor's line ends (the '\n' or the end of the text) when only
// blanks follow the anchor on it.
std::optional<std::size_t> line_end_after(std::string_view text, std::size_t end) {
  // In "a = 1  \nb" the anchor "1" ends at 5; the two blanks are skipped and 7, the place of the
  // '\n', is returned.
  std::size_t at = end;
  while (at < text.size() && is_line_blank(text[at])) ++at;
  if (at < text.size() && text[at] != '\n') return std::nullopt;
  return at;
}

// Where the anchor's line starts when only blanks precede the anchor on it.
std::optional<std::size_t> line_start_before(std::string_view text, std::size_t start) {
  // For "  foo" with the anchor at 2 this gives 0, so a prepended line goes in before the
  // indentation, which stays with the anchor.
  std::size_t at = start;
  while (at > 0 && is_line_blank(text[at - 1])) --at;
  if (at > 0 && text[at - 1] != '\n') return std::nullopt;
  return at;
}

// An insert next to an anchor that ends its line (append) or starts it
// (prepend), blanks aside, goes on a line of its own after or before the
// anchor's line, unless the text itself starts (append) or ends (prepend)
// with a line break: "import os" + "import re" must not become
// "import osimport re". Elsewhere the text lands right at the anchor.
std::string apply_at(std::string_view text, std::size_t start, std::size_t end, std::string_view replacement,
                     InsertMode mode, bool* own_line = nullptr) {
  // Cleared on each call, so a caller can reuse one flag over many matches and count the true
  // ones.
  if (own_line != nullptr) *own_line = false;
  std::string out;
  out.reserve(text.size() + replacement.size() + 1);
  switch (mode) {
    case InsertMode::Replace:
      out.append(text.substr(0, start)).append(replacement).append(text.substr(end));
      break;
    case InsertMode::Prepend:
      // The empty test guards back(), which needs at least one character; an empty insert falls
      // through and leaves the text as it was.
      if (!replacement.empty() && replacement.back() != '\n') {
        if (auto line_start = line_start_before(text, start)) {
          if (own_line != nullptr) *own_line = true;
          // Prepending "  a" to the anchor "b" in "  b\n" gives "  a\n  b\n".
          out.append(text.substr(0, *line_start)).append(replacement).append("\n").append(text.substr(*line_start));
          break;
        }
      }
      out.append(text.substr(0, start)).append(replacement).append(text.substr(start));
      break;
    case InsertMode::Append:
      if (!replacement.empty() && replacement.front() != '\n') {
        if (auto line_end = line_end_after(text, end)) {
          if (own_line != nullptr) *own_line = true;
          // Appending "x\n" after "a" in "a\nb" gives "a\nx\nb"; the other branch would leave an
          // empty line before "b". When the anchor's line is the last and has no break, that
          // branch supplies one: "a" becomes "a\nx\n".
          if (*line_end < text.size() && replacement.back() == '\n') {
            // Whole lines go in after the anchor's line break.
            out.append(text.substr(0, *line_end + 1)).append(replacement).append(text.substr(*line_end + 1));
          } else {
            out.append(text.substr(0, *line_end)).append("\n").append(replacement).append(text.substr(*line_end));
          }
          break;
        }
      }
      out.append(text.substr(0, end)).append(replacement).append(text.substr(end));
      break;
  }
  return out;
}

}  // namespace

SpanOutcome apply_span(std::string_view text, std::string_view exact, std::string_view replacement,
                       Occurrence occurrence, InsertMode mode, std::string_view path_key, std::size_t* own_lines) {
  if (own_lines != nullptr) *own_lines = 0;
  bool own_line = false;
  // A blank file has nothing to match, so a replacement becomes its whole text. This stands before
  // the check for an empty exact text, which is therefore allowed here.
  if (mode == InsertMode::Replace && platform::text::is_blank(text) && !platform::text::is_blank(replacement)) {
    return std::string(replacement);
  }
  // An empty exact text would be found at the same position for ever, because the search loop
  // below advances by its length.
  if (exact.empty()) {
    return apply_failure(CODE_NO_MATCH, fill_placeholders(EMPTY_EXACT_TEXT, {path_key}), path_key);
  }
  // Three outcomes: no value means the plain search below applies, an inner error is reported to
  // the model, and otherwise the spans carry their own positions and replacements.
  if (auto elision = inspect::extrapolate_inspect_elision(text, exact, replacement)) {
    if (!*elision) {
      return apply_failure(CODE_NO_MATCH, fill_placeholders(MARKER_ERROR_TEXT, {path_key, elision->error()}), path_key);
    }
    const auto& spans = **elision;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& span : spans) ranges.emplace_back(span.start, span.end);
    Chosen chosen = choose_matches(ranges, occurrence, path_key);
    if (auto* failure = std::get_if<Json>(&chosen)) return std::move(*failure);
    // Which spans were chosen, by position, so each keeps its own replacement.
    std::vector<std::size_t> picked;
    if (occurrence.kind == Occurrence::Kind::All) {
      for (std::size_t i = 0; i < spans.size(); ++i) picked.push_back(i);
    } else {
      // choose_matches has already refused an n beyond the spans, so n - 1 is a valid index.
      picked.push_back(occurrence.kind == Occurrence::Kind::Nth ? occurrence.n - 1 : 0);
    }
    std::string current(text);
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
      const auto& span = spans[*it];
      // Keeps substr from throwing on a position past the end. A failure here also discards the
      // splices already made, as only `current` held them.
      if (span.start > span.end || span.end > current.size()) {
        return apply_failure(CODE_NO_MATCH, fill_placeholders(NOT_FOUND_TEXT, {path_key}), path_key);
      }
      current = apply_at(current, span.start, span.end, span.replacement, mode, &own_line);
      if (own_line && own_lines != nullptr) ++*own_lines;
    }
    return current;
  }
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2, so it counts as two matches, not
  // three.
  for (std::size_t at = text.find(exact); at != std::string_view::npos; at = text.find(exact, at + exact.size())) {
    matches.emplace_back(at, at + exact.size());
  }
  Chosen chosen = choose_matches(matches, occurrence, path_key);
  if (auto* failure = std::get_if<Json>(&chosen)) return std::move(*failure);
  const auto& ranges = std::get<0>(chosen);
  std::string current(text);
  // Last match first, so the offsets still to be used stay right. Replacing both "a" of "a-a" with
  // "bb" goes through "a-bb" to "bb-bb"; from the front, the second match would have moved from 2
  // to 3.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    current = apply_at(current, it->first, it->second, replacement, mode, &own_line);
    if (own_line && own_lines != nullptr) ++*own_lines;
  }
  return current;
}

std::string normalise_line_breaks(std::string_view text) { return platform::text::crlf_to_lf(text); }

// An absent, non-string or blank argument gives the same "", so a caller that must tell them apart
// has to look at the arguments itself.
std::string text_argument(const Json& arguments, std::string_view key) {
  const Json* value = platform::find_member(arguments, key);
  if (value == nullptr || !value->is_string()) return {};
  return normalise_line_breaks(platform::text::trim(value->get_ref<const std::string&>()));
}

std::string verbatim_text_argument(const Json& arguments, std::string_view key) {
  const Json* value = platform::find_member(arguments, key);
  if (value == nullptr || !value->is_string()) return {};
  return normalise_line_breaks(value->get_ref<const std::string&>());
}

}  // namespace house_tools::mutations
