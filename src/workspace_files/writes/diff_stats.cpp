#include "workspace_files/writes/diff_stats.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace workspace_files::writes {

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

// One diagonal of a round of Myers' search: the furthest x that diagonal k
// reaches in round d, from the better neighbour of the last round and then
// along the run of equal lines.
template <class Frontier>
std::int64_t furthest_on_diagonal(const Frontier& v, std::int64_t offset, std::int64_t k, std::int64_t d,
                                  const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  const std::int64_t m = static_cast<std::int64_t>(b.size());
  std::int64_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                   : v[offset + k - 1] + 1;
  std::int64_t y = x - k;
  while (x < n && y < m && a[x] == b[y]) {
    ++x;
    ++y;
  }
  return x;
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
      const std::int64_t x = furthest_on_diagonal(v, offset, k, d, a, b);
      const std::int64_t y = x - k;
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

namespace {

// Beyond this many differences the script is not searched for.
constexpr std::int64_t MAX_SCRIPT_DISTANCE = 2000;

enum class Op { Keep, Remove, Add };

// Myers' search with the frontier of every round kept, then walked back into
// an edit script; none when the texts differ by more than the limit.
std::optional<std::vector<Op>> edit_script(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  const std::int64_t m = static_cast<std::int64_t>(b.size());
  const std::int64_t max = std::min<std::int64_t>(n + m, MAX_SCRIPT_DISTANCE);
  std::vector<std::vector<std::int32_t>> rounds;
  std::vector<std::int32_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  const std::int64_t offset = max + 1;
  std::int64_t found = -1;
  for (std::int64_t d = 0; d <= max && found < 0; ++d) {
    for (std::int64_t k = -d; k <= d; k += 2) {
      const std::int64_t x = furthest_on_diagonal(v, offset, k, d, a, b);
      const std::int64_t y = x - k;
      v[offset + k] = static_cast<std::int32_t>(x);
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    rounds.push_back(v);
  }
  if (found < 0) return std::nullopt;

  std::vector<Op> reversed;
  std::int64_t x = n;
  std::int64_t y = m;
  for (std::int64_t d = found; d > 0; --d) {
    const auto& prev = rounds[static_cast<std::size_t>(d - 1)];
    const std::int64_t k = x - y;
    const bool down = k == -d || (k != d && prev[offset + k - 1] < prev[offset + k + 1]);
    const std::int64_t prev_k = down ? k + 1 : k - 1;
    const std::int64_t prev_x = prev[offset + prev_k];
    const std::int64_t prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) {
      reversed.push_back(Op::Keep);
      --x;
      --y;
    }
    reversed.push_back(down ? Op::Add : Op::Remove);
    x = prev_x;
    y = prev_y;
  }
  while (x > 0 && y > 0) {
    reversed.push_back(Op::Keep);
    --x;
    --y;
  }
  return std::vector<Op>(reversed.rbegin(), reversed.rend());
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view path) {
  auto old_lines = split_lines(before);
  auto new_lines = split_lines(after);
  std::string out = "--- a" + std::string(path) + "\n+++ b" + std::string(path);
  auto line = [&out](char mark, std::string_view text) {
    out += '\n';
    out += mark;
    out += text;
  };

  std::size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  for (std::size_t i = 0; i < head; ++i) line(' ', old_lines[i]);

  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto number = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out_ids;
    for (std::size_t i = head; i < lines.size() - tail; ++i) {
      out_ids.push_back(ids.try_emplace(lines[i], static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out_ids;
  };
  const auto a = number(old_lines);
  const auto b = number(new_lines);
  auto script = edit_script(a, b);
  if (!script) {
    for (std::size_t i = head; i < old_lines.size() - tail; ++i) line('-', old_lines[i]);
    for (std::size_t i = head; i < new_lines.size() - tail; ++i) line('+', new_lines[i]);
  } else {
    std::size_t x = head;
    std::size_t y = head;
    std::vector<std::string_view> added;
    for (Op op : *script) {
      if (op == Op::Keep) {
        for (auto text : added) line('+', text);
        added.clear();
        line(' ', old_lines[x++]);
        ++y;
      } else if (op == Op::Remove) {
        line('-', old_lines[x++]);
      } else {
        added.push_back(new_lines[y++]);
      }
    }
    for (auto text : added) line('+', text);
  }
  for (std::size_t i = old_lines.size() - tail; i < old_lines.size(); ++i) line(' ', old_lines[i]);
  return out;
}

platform::OrderedJson to_json(const DiffStats& stats) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["added"] = stats.added;
  out["removed"] = stats.removed;
  return out;
}

}  // namespace workspace_files::writes
