/*
 * Reduces terminal output to the parts worth passing on: its addresses, its tail by characters or
 * lines, or the text without ignored-path lines. The helpers work on views into the text they are
 * given and copy into owned strings only for the result. mint_human_terminal_stdout chains them,
 * and its order matters: filtering comes first so dropped lines don't count towards the line
 * limit, and the character cap comes last so it also covers the truncation notice.
 */
#include "terminal/shaping/shaping.hpp"

#include <string>
#include <unordered_set>

#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "terminal/shaping/words.hpp"
#include "workspace_files/ignore/defaults.hpp"

namespace terminal::shaping {
namespace {

constexpr std::string_view URL_WRAPPERS = "\"'(),;`";

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> extract_urls(std::string_view text) {
  std::vector<std::string> urls;
  std::unordered_set<std::string_view> seen;
  for (std::string_view piece : split_white_space(text)) {
    while (!piece.empty() && URL_WRAPPERS.find(piece.front()) != std::string_view::npos) piece.remove_prefix(1);
    while (!piece.empty() && URL_WRAPPERS.find(piece.back()) != std::string_view::npos) piece.remove_suffix(1);
    if (piece.size() < 7 || !(piece.starts_with("http://") || piece.starts_with("https://"))) continue;
    // The set holds views into `text`, not into `urls`, whose strings may move as the vector
    // grows.
    if (!seen.insert(piece).second) continue;
    urls.emplace_back(piece);
  }
  return urls;
}

std::string tail_chars(std::string_view text, std::size_t n) {
  const std::size_t total = platform::text::count_chars(text);
  if (total <= n) return std::string(text);
  // With 10 characters and n = 4, the first 6 are measured and skipped by their byte length, so
  // the cut falls between characters.
  const std::string_view head = platform::text::take_chars(text, total - n);
  return std::string(text.substr(head.size()));
}

std::string bounded_output(std::string_view text, std::size_t max_lines) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(text)) {
    line = platform::text::trim_end(line);
    if (!line.empty()) kept.push_back(line);
  }
  // The comparison keeps the unsigned subtraction from wrapping when fewer lines than the limit
  // were kept.
  const std::size_t from = kept.size() > max_lines ? kept.size() - max_lines : 0;
  return join_lines(kept, from, kept.size());
}

namespace {

// Whether a line names a path inside a universally ignored folder.
bool is_ignored_path_line(std::string_view line) {
  std::size_t start = 0;
  // Runs one past the last character so the piece after the final separator is tested too.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const bool cut = i == line.size() || line[i] == '`' || line[i] == ',' || line[i] == ':' || line[i] == ';' ||
                     line[i] == '|';
    if (!cut) continue;
    for (std::string_view piece : split_white_space(line.substr(start, i - start))) {
      piece = platform::text::trim(piece);
      if (!piece.empty() && workspace_files::ignore::is_universally_ignored_segment(piece)) return true;
    }
    start = i + 1;
  }
  return false;
}

}  // namespace

std::string filter_ignored_path_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (is_ignored_path_line(line)) continue;
    // A flag rather than out.empty(): a kept blank first line leaves `out` empty but still needs
    // its line break.
    if (!first) out.push_back('\n');
    first = false;
    out.append(line);
  }
  return out;
}

std::string mint_human_terminal_stdout(std::string_view output) {
  const std::string filtered = filter_ignored_path_lines(output);
  if (filtered.empty()) return {};
  const std::vector<std::string_view> lines = split_lines(filtered);
  const std::size_t keep = HUMAN_STDOUT_HEAD_LINES + HUMAN_STDOUT_TAIL_LINES;
  if (lines.size() <= keep) return tail_chars(filtered, HUMAN_STDOUT_MAX_CHARS);
  std::string cut = join_lines(lines, 0, HUMAN_STDOUT_HEAD_LINES);
  // 150 lines give the first 60, "[truncated 30 lines]" and the last 60.
  cut += "\n[truncated " + std::to_string(lines.size() - keep) + " lines]\n";
  cut += join_lines(lines, lines.size() - HUMAN_STDOUT_TAIL_LINES, lines.size());
  // The cap keeps the end, so very long lines cost the head first, then the notice.
  return tail_chars(cut, HUMAN_STDOUT_MAX_CHARS);
}

}  // namespace terminal::shaping
