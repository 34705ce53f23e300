/*
 * Turns the loosely spelled fields of a JSON block into one fixed form: paths with forward slashes
 * and one leading slash, text with LF line ends, line numbers as signed 64-bit integers. The
 * readers with aliases find their key through first_present and then check its type, so a wrong
 * type gives the same result as a missing key. Nothing here changes a block or keeps state.
 */
#include "tavrin/current_versions/block_fields.hpp"

#include <cmath>
#include <limits>

#include "platform/text/line_breaks.hpp"
#include "platform/text/trim.hpp"

namespace tavrin::current_versions {

using platform::Json;

// " \src\a.cpp " becomes "/src/a.cpp", and "///" becomes empty. Slashes inside the path and letter
// case stay as they are, so paths match as keys only when these agree.
std::string clean_line(std::string_view path) {
  std::string text(platform::text::trim(path));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const std::size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return "/" + text.substr(first);
}

const Json* first_present(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* member = platform::find_member(value, key)) return member;
  }
  return nullptr;
}

std::optional<std::int64_t> line_number_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  // Unsigned values come first so that one above the signed maximum saturates here instead of
  // reaching the signed read below.
  if (value->is_number_unsigned()) {
    const auto raw = value->get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<std::int64_t>(raw);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  const double raw = value->get<double>();
  if (std::isnan(raw)) return 0;
  // As a double this literal is 2^63, the first value that does not fit, hence ">=". Casting a
  // double out of range would be undefined behaviour; in range, 3.9 gives 3 and -3.9 gives -3.
  if (raw >= 9223372036854775807.0) return MAX;
  if (raw <= -9223372036854775808.0) return MIN;
  return static_cast<std::int64_t>(std::trunc(raw));
}

std::optional<std::int64_t> line_number(const Json& block, std::string_view key) {
  return line_number_of(platform::find_member(block, key));
}

std::optional<std::string> block_raw_path(const Json& block) {
  const Json* path = first_present(block, {"path", "sourceFile", "sourceFilePath"});
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

std::string block_clean_path(const Json& block) {
  const auto raw = block_raw_path(block);
  return raw ? clean_line(*raw) : std::string();
}

bool block_is_complete(const Json& block) {
  const Json* flag = first_present(block, {"completeFile", "complete_file"});
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

std::string block_content(const Json& block) {
  const Json* content = first_present(block, {"content", "text"});
  if (content == nullptr || !content->is_string()) return {};
  return platform::text::crlf_to_lf(content->get_ref<const std::string&>());
}

std::optional<std::int64_t> block_total_lines(const Json& block) {
  return line_number_of(first_present(block, {"totalLines", "total_lines"}));
}

std::optional<std::string> block_fingerprint(const Json& block) {
  const Json* value = first_present(block, {"contentFingerprint", "content_fingerprint"});
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed(platform::text::trim(value->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool unnumbered_starts_first(const Json* a, const Json* b) {
  const auto sa = line_number(*a, "start");
  const auto sb = line_number(*b, "start");
  if (sa.has_value() != sb.has_value()) return !sa.has_value();
  // Two blocks without a start compare equal, so a stable sort keeps their given order.
  return sa && *sa < *sb;
}

std::int64_t count_text_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t lines = 0;
  for (char c : text) {
    if (c == '\n') ++lines;
  }
  // Both "a\nb" and "a\nb\n" count 2 lines, and "\n" alone counts 1.
  return text.back() == '\n' ? lines : lines + 1;
}

}  // namespace tavrin::current_versions
