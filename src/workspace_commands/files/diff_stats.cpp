#include "workspace_commands/files/diff_stats.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace workspace_commands::files {

namespace {

// Myers' greedy search visits O((N + M) * D) cells; past this many the
// difference is large enough that a bound serves the caller as well.
constexpr std::uint64_t MAX_DIFF_WORK = 60'000'000;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The length of the shortest edit script (insertions and deletions only)
// between a and b, or none when the search would cost more than the limit.
std::optional<std::size_t> edit_distance(const std::vector<std::uint32_t>& a,
                                         const std::vector<std::uint32_t>& b) {
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  const std::int64_t m = static_cast<std::int64_t>(b.size());
  const std::int64_t max = n + m;
  if (max == 0) return 0;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * max + 2), 0);
  const std::int64_t offset = max;
  std::uint64_t work = 0;
  for (std::int64_t d = 0; d <= max; ++d) {
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                       : v[offset + k - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) return static_cast<std::size_t>(d);
    }
    work += static_cast<std::uint64_t>(d + 1) + static_cast<std::uint64_t>(n + m) / 64;
    if (work > MAX_DIFF_WORK) return std::nullopt;
  }
  return static_cast<std::size_t>(max);
}

}  // namespace

DiffStats diff_stats(std::string_view before, std::string_view after) {
  auto old_lines = split_lines(before);
  auto new_lines = split_lines(after);

  std::size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }

  // Lines become small numbers so the search compares integers, not texts.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto number = [&](std::size_t from, const std::vector<std::string_view>& lines, std::size_t end) {
    std::vector<std::uint32_t> out;
    out.reserve(end - from);
    for (std::size_t i = from; i < end; ++i) {
      out.push_back(ids.try_emplace(lines[i], static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  auto a = number(head, old_lines, old_lines.size() - tail);
  auto b = number(head, new_lines, new_lines.size() - tail);

  auto distance = edit_distance(a, b);
  if (!distance) return DiffStats{b.size(), a.size()};
  // d = |a| + |b| - 2 * common
  const std::size_t common = (a.size() + b.size() - *distance) / 2;
  return DiffStats{b.size() - common, a.size() - common};
}

platform::OrderedJson to_json(const DiffStats& stats) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["added"] = stats.added;
  out["removed"] = stats.removed;
  return out;
}

}  // namespace workspace_commands::files
