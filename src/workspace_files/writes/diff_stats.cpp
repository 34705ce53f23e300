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

namespace {

struct AlignedLine {
  char mark;
  std::string_view text;
};

// Both texts' lines aligned: kept, removed and added, removals before
// additions within a change. Past the work limit the middle between the
// common head and tail shows as removed, then added.
std::vector<AlignedLine> align_lines(const std::vector<std::string_view>& old_lines,
                                     const std::vector<std::string_view>& new_lines) {
  std::vector<AlignedLine> out;
  std::size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  for (std::size_t i = 0; i < head; ++i) out.push_back({' ', old_lines[i]});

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
    for (std::size_t i = head; i < old_lines.size() - tail; ++i) out.push_back({'-', old_lines[i]});
    for (std::size_t i = head; i < new_lines.size() - tail; ++i) out.push_back({'+', new_lines[i]});
  } else {
    std::size_t x = head;
    std::size_t y = head;
    std::vector<std::string_view> added;
    for (Op op : *script) {
      if (op == Op::Keep) {
        for (auto text : added) out.push_back({'+', text});
        added.clear();
        out.push_back({' ', old_lines[x++]});
        ++y;
      } else if (op == Op::Remove) {
        out.push_back({'-', old_lines[x++]});
      } else {
        added.push_back(new_lines[y++]);
      }
    }
    for (auto text : added) out.push_back({'+', text});
  }
  for (std::size_t i = old_lines.size() - tail; i < old_lines.size(); ++i) out.push_back({' ', old_lines[i]});
  return out;
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view path) {
  std::string out = "--- a" + std::string(path) + "\n+++ b" + std::string(path);
  for (const auto& line : align_lines(split_lines(before), split_lines(after))) {
    out += '\n';
    out += line.mark;
    out += line.text;
  }
  return out;
}

std::string hunked_diff(std::string_view before, std::string_view after, std::size_t context) {
  if (before == after) return {};
  // A final line break ends the last line; it starts no line of its own.
  const auto lines_of = [](std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    else if (text.empty()) return std::vector<std::string_view>{};
    return split_lines(text);
  };
  const auto old_lines = lines_of(before);
  const auto new_lines = lines_of(after);
  const auto lines = align_lines(old_lines, new_lines);

  // Each line's number on the old and the new side (0 where it has none).
  std::vector<std::size_t> old_no(lines.size(), 0);
  std::vector<std::size_t> new_no(lines.size(), 0);
  std::size_t next_old = 1;
  std::size_t next_new = 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].mark != '+') old_no[i] = next_old++;
    if (lines[i].mark != '-') new_no[i] = next_new++;
  }

  std::string out;
  std::size_t index = 0;
  while (index < lines.size()) {
    std::size_t change = index;
    while (change < lines.size() && lines[change].mark == ' ') ++change;
    if (change == lines.size()) break;
    const std::size_t start = change > index + context ? change - context : index;
    // Changes closer than twice the context share a hunk.
    std::size_t end = change;
    for (;;) {
      while (end < lines.size() && lines[end].mark != ' ') ++end;
      std::size_t gap = end;
      while (gap < lines.size() && lines[gap].mark == ' ') ++gap;
      if (gap < lines.size() && gap - end <= 2 * context) {
        end = gap;
        continue;
      }
      break;
    }
    const std::size_t stop = std::min(lines.size(), end + context);
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    std::size_t old_start = 0;
    std::size_t new_start = 0;
    for (std::size_t i = start; i < stop; ++i) {
      if (lines[i].mark != '+' && old_count++ == 0) old_start = old_no[i];
      if (lines[i].mark != '-' && new_count++ == 0) new_start = new_no[i];
    }
    // A side with no lines in the hunk starts after the line before it.
    if (old_count == 0) old_start = start > 0 ? old_no[start - 1] : 0;
    if (new_count == 0) new_start = start > 0 ? new_no[start - 1] : 0;
    if (!out.empty()) out += '\n';
    out += "@@ -" + std::to_string(old_start) + "," + std::to_string(old_count) + " +" + std::to_string(new_start) +
           "," + std::to_string(new_count) + " @@";
    for (std::size_t i = start; i < stop; ++i) {
      out += '\n';
      out += lines[i].mark;
      out += lines[i].text;
    }
    index = stop;
  }
  return out;
}

platform::OrderedJson to_json(const DiffStats& stats) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["added"] = stats.added;
  out["removed"] = stats.removed;
  return out;
}

}  // namespace workspace_files::writes
