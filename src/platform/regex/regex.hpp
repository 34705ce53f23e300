#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::regex {

namespace detail {
struct CompiledPattern;
}

// Backtracking budget of one search. Past it a search gives up and counts as
// no match, so a pathological pattern such as (a+)+$ cannot hang a caller.
inline constexpr std::uint32_t REGEX_MATCH_LIMIT = 1'000'000;
// Memory budget of one interpreted search, in KiB.
inline constexpr std::uint32_t REGEX_HEAP_LIMIT_KIB = 64 * 1024;

struct RegexOptions {
  bool case_insensitive = false;
  bool multiline = false;  // ^ and $ also match at line breaks
  bool dotall = false;     // . also matches a line break
  bool extended = false;   // white space and # comments in the pattern ignored
};

class Regex;

namespace detail {
// Builds the pattern as on a machine without JIT support, so that tests can
// cover the interpreter path everywhere.
Result<Regex> compile_for_interpreter(std::string_view pattern,
                                      RegexOptions options = {});
}  // namespace detail

// Byte offsets into the subject, end exclusive.
struct RegexSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};

// One match. It views the subject it was found in, which must outlive it.
class RegexMatch {
 public:
  RegexSpan span() const { return *groups_[0]; }
  std::string_view text() const { return group_text(span()); }

  // Capture groups of the pattern, not counting group 0 (the whole match).
  std::size_t group_count() const { return groups_.size() - 1; }

  // Empty when the group took no part in the match or does not exist; a
  // group that matched the empty string gives an empty span.
  std::optional<RegexSpan> group_span(std::size_t index) const;
  std::optional<std::string_view> group(std::size_t index) const;
  std::optional<RegexSpan> group_span(std::string_view name) const;
  std::optional<std::string_view> group(std::string_view name) const;

 private:
  friend class Regex;
  std::string_view group_text(RegexSpan span) const {
    return subject_.substr(span.start, span.end - span.start);
  }

  std::string_view subject_;
  std::vector<std::optional<RegexSpan>> groups_;
  std::shared_ptr<const detail::CompiledPattern> pattern_;
};

// A compiled PCRE2 pattern with Unicode semantics: the pattern and subjects
// are UTF-8 and \w, \d, \b and case folding follow Unicode properties.
//
// Immutable once compiled; one Regex may be searched from many threads at
// once. Subjects need not be valid UTF-8: an invalid byte sequence matches
// no pattern item, so no match ever spans one, and every match is valid
// UTF-8.
class Regex {
 public:
  using Options = RegexOptions;
  using Match = RegexMatch;
  using Replacer = std::function<std::string(const RegexMatch&)>;

  // The error names the offset in the pattern and what is wrong there.
  static Result<Regex> compile(std::string_view pattern, Options options = {});

  bool is_match(std::string_view subject) const;

  // The first match at or after byte `start`. A start inside a character
  // begins at the next character. A search that exceeds its budget gives no
  // match; try_find tells that apart as an error.
  std::optional<RegexMatch> find(std::string_view subject,
                                 std::size_t start = 0) const;
  Result<std::optional<RegexMatch>> try_find(std::string_view subject,
                                             std::size_t start = 0) const;

  // Successive non-overlapping matches. After an empty match the next one
  // may start at the same place only if it is not empty. Iteration ends at
  // the first search that exceeds its budget.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  // Replaces every match with the template, where $1 or ${1} is a numbered
  // group, ${name} a named group and $$ a dollar sign. Groups that are unset
  // or do not exist insert nothing; any other $ is literal.
  std::string replace_all(std::string_view subject,
                          std::string_view replacement) const;
  std::string replace_all(std::string_view subject,
                          const Replacer& replacer) const;

  // The text between matches, including the empty pieces at either end.
  std::vector<std::string_view> split(std::string_view subject) const;

  std::size_t group_count() const;
  std::optional<std::size_t> group_index(std::string_view name) const;

 private:
  explicit Regex(std::shared_ptr<const detail::CompiledPattern> pattern)
      : pattern_(std::move(pattern)) {}
  static Result<Regex> build(std::string_view pattern, Options options,
                             bool use_jit);
  friend Result<Regex> detail::compile_for_interpreter(std::string_view,
                                                       RegexOptions);

  template <class Visit>
  void for_each_match(std::string_view subject, Visit&& visit) const;

  std::shared_ptr<const detail::CompiledPattern> pattern_;
};

}  // namespace platform::regex
