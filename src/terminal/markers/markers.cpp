/*
 * Scans command output with four fixed patterns and turns each match into a path and line. Matches
 * are gathered pattern by pattern, reduced to the first sighting of each place, and only then
 * copied into owned errors. The pattern order therefore sets the order of the result, not the
 * position in the text.
 */
#include "terminal/markers/markers.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <utility>

#include "platform/regex/regex.hpp"
#include "platform/text/trim.hpp"

namespace terminal::markers {
namespace {

using platform::regex::Regex;

// Each pattern must capture the path as group 1 and the line as group 2, because the scan reads
// only those two. `src/app.ts(12,5)` gives `src/app.ts` and 12 through the last pattern.
constexpr std::string_view BOX = "\u256D\u2500\\[\\s*([^:\\]]+):(\\d+):(\\d+)\\s*\\]";
constexpr std::string_view RUSTC = "-->\\s+(\\S+):(\\d+):(\\d+)";
constexpr std::string_view PATH_LINE_COL = "([-A-Za-z0-9_./]+\\.[A-Za-z0-9]+):(\\d+):(\\d+)";
constexpr std::string_view PAREN_LINE_COL = "([-A-Za-z0-9_./]+\\.[A-Za-z0-9]+)\\((\\d+),(\\d+)\\)";

// Compiled once for the process; a pattern that failed to compile (it cannot,
// they are fixed) is simply skipped. Never destroyed: session watchers are
// detached threads that may still scan output while the process exits.
const std::array<std::optional<Regex>, 4>& patterns() {
  static const auto* compiled = new std::array<std::optional<Regex>, 4>([] {
    std::array<std::optional<Regex>, 4> out;
    const std::array<std::pair<std::string_view, bool>, 4> sources{
        {{BOX, false}, {RUSTC, false}, {PATH_LINE_COL, true}, {PAREN_LINE_COL, true}}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
      platform::regex::RegexOptions options;
      options.multiline = sources[i].second;
      if (auto regex = Regex::compile(sources[i].first, options)) out[i] = std::move(*regex);
    }
    return out;
  }());
  return *compiled;
}

// Returns 0 for missing digits or a number too large for 32 bits. Zero serves as "no line", and
// the scan drops such matches.
std::uint32_t parse_line(std::optional<std::string_view> digits) {
  if (!digits || digits->empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size()) return 0;
  return value;
}

}  // namespace

platform::OrderedJson to_json(const RunAppBuildError& error) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["kind"] = error.kind;
  out["path"] = error.path;
  out["line"] = error.line;
  return out;
}

std::vector<RunAppBuildError> detect_compiler_markers(std::string_view text) {
  std::vector<RunAppBuildError> found;
  if (text.empty()) return found;
  // Both containers hold views into `text`, so nothing is copied until the errors are built at the
  // end.
  std::set<std::pair<std::string_view, std::uint32_t>> seen;
  std::vector<std::pair<std::string_view, std::uint32_t>> order;
  for (const auto& pattern : patterns()) {
    if (!pattern) continue;
    for (const auto& match : pattern->find_all(text)) {
      const std::string_view path = platform::text::trim(match.group(1).value_or(std::string_view{}));
      const std::uint32_t line = parse_line(match.group(2));
      if (line == 0 || path.empty()) continue;
      // `--> src/a.rs:3:5` matches both the arrow and the plain path pattern, but is kept once.
      // The column is not part of the key, so two errors on one line also merge.
      if (!seen.emplace(path, line).second) continue;
      order.emplace_back(path, line);
    }
  }
  found.reserve(order.size());
  for (const auto& [path, line] : order) {
    found.push_back(RunAppBuildError{std::string(PARSE_ERROR_KIND), std::string(path), line});
  }
  return found;
}

}  // namespace terminal::markers
