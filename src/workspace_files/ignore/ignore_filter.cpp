#include "workspace_files/ignore/ignore_filter.hpp"

#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::ignore {

namespace {

// The text of a regular file that reads as UTF-8, else none; `unreadable`
// gets the reason when the file is there but its bytes cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::string* unreadable = nullptr) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  auto bytes = platform::fs::read_file(path);
  if (!bytes) {
    if (unreadable != nullptr) *unreadable = bytes.error();
    return std::nullopt;
  }
  if (!platform::text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Lines of a gitignore text: split at LF (a CR before it dropped); blank and
// "#" lines (after trimming) skipped; lines the pattern parser refuses lost
// one by one.
void add_gitignore_lines(GitignoreMatcher& matcher, std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = platform::text::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (auto pattern = parse_gitignore_line(line)) matcher.add(std::move(*pattern));
  }
}

// A gitignore text compiled.
GitignoreMatcher compile_gitignore_text(std::string_view text) {
  GitignoreMatcher matcher;
  add_gitignore_lines(matcher, text);
  return matcher;
}

}  // namespace

// The rules of `file`, none when it is missing, not a regular file,
// unreadable or not UTF-8; one that is there but cannot be read is noted.
std::optional<std::string> WorkspaceIgnoreFilter::read_rules(const std::filesystem::path& file, std::string relative) {
  std::string unreadable;
  auto text = read_text_file(file, &unreadable);
  if (!unreadable.empty()) unread_.push_back(UnreadIgnoreFile{std::move(relative), std::move(unreadable)});
  return text;
}

WorkspaceIgnoreFilter::WorkspaceIgnoreFilter(std::filesystem::path root) : root_(std::move(root)) {
  std::optional<GitignoreMatcher> matcher;
  const auto own = read_rules(root_ / ".gitignore", ".gitignore");
  if (own) matcher = compile_gitignore_text(*own);
  // The exclude lines come after the root's own lines in one matcher, so an
  // exclude line decides when both match.
  if (auto exclude = read_rules(root_ / ".git" / "info" / "exclude", ".git/info/exclude")) {
    GitignoreMatcher combined;
    if (own) add_gitignore_lines(combined, *own);
    add_gitignore_lines(combined, *exclude);
    matcher = std::move(combined);
  }
  stack_.push_back(Entry{std::string(), std::move(matcher)});
}

void WorkspaceIgnoreFilter::enter_dir(const std::filesystem::path& full_path, std::string_view relative) {
  if (relative.empty()) return;
  if (auto text = read_rules(full_path / ".gitignore", std::string(relative) + "/.gitignore")) {
    stack_.push_back(Entry{std::string(relative), compile_gitignore_text(*text)});
  }
}

void WorkspaceIgnoreFilter::leave_dir(std::string_view relative) {
  if (stack_.size() > 1 && stack_.back().relative == relative) stack_.pop_back();
}

// Asked for every entry of every walk, so the common form (no "\\", no
// leading "/") is matched in place without copying the path.
bool WorkspaceIgnoreFilter::is_ignored(std::string_view relative, bool is_dir) const {
  return asks(relative, is_dir, true);
}

bool WorkspaceIgnoreFilter::is_entry_ignored(std::string_view relative, bool is_dir) const {
  return asks(relative, is_dir, false);
}

bool WorkspaceIgnoreFilter::asks(std::string_view relative, bool is_dir, bool with_folders_above) const {
  std::string copy;
  std::string_view path = relative;
  if (path.find('\\') != std::string_view::npos) {
    copy.assign(relative);
    for (char& c : copy) {
      if (c == '\\') c = '/';
    }
    path = copy;
  }
  const std::size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return false;
  path.remove_prefix(start);

  const std::size_t last_slash = path.rfind('/');
  const std::string_view leaf = last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
  if (leaf == ".DS_Store") return true;
  if (is_universally_ignored_segment(with_folders_above ? path : leaf)) return true;

  for (const Entry& entry : stack_) {
    if (!entry.matcher) continue;
    // The path itself, then each ancestor, each asked as a folder.
    bool first = true;
    for (std::string_view candidate = path; !candidate.empty();) {
      const bool candidate_is_dir = first ? is_dir : true;
      first = false;
      std::string_view below = candidate;
      bool applies = true;
      if (!entry.relative.empty()) {
        if (!candidate.starts_with(entry.relative) || candidate.size() <= entry.relative.size() ||
            candidate[entry.relative.size()] != '/') {
          applies = false;  // the folder itself, or outside it
        } else {
          below = candidate.substr(entry.relative.size() + 1);
        }
      }
      if (applies && entry.matcher->matched(below, candidate_is_dir) == MatchVerdict::Ignore) return true;
      if (!with_folders_above) break;
      const std::size_t cut = candidate.rfind('/');
      if (cut == std::string_view::npos) break;
      candidate = candidate.substr(0, cut);
    }
  }
  return false;
}

bool is_ignored_on_the_way(WorkspaceIgnoreFilter& filter, std::string_view relative, bool is_dir) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::vector<std::string> entered;
  bool ignored = false;
  for (std::size_t at = relative.find('/'); at != std::string_view::npos; at = relative.find('/', at + 1)) {
    std::string folder(relative.substr(0, at));
    if (filter.is_ignored(folder, true)) {
      ignored = true;
      break;
    }
    filter.enter_dir(filter.root() / folder, folder);
    entered.push_back(std::move(folder));
  }
  if (!ignored) ignored = filter.is_ignored(relative, is_dir);
  for (auto it = entered.rbegin(); it != entered.rend(); ++it) filter.leave_dir(*it);
  return ignored;
}

}  // namespace workspace_files::ignore
