#pragma once

// Which entries of a workspace a walk leaves out: ".DS_Store", the universal
// names, and the workspace's own gitignore rules (the root's ".gitignore"
// and ".git/info/exclude", plus the ".gitignore" of every folder the walk
// enters). Every folder walk of a workspace owns one filter, asks is_ignored
// before it lists or enters an entry, and brackets each folder it enters
// with enter_dir / leave_dir.
//
// Unlike git, a negation only undoes earlier lines of its own file: a
// subfolder's "!keep.log" does not bring back what an enclosing folder's file
// ignores.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/ignore/defaults.hpp"
#include "workspace_files/ignore/matcher.hpp"

namespace workspace_files::ignore {

// An ignore file that is there but could not be read: it adds no rules, and
// the walk says so rather than show what it would have hidden as if nothing
// were amiss.
struct UnreadIgnoreFile {
  std::string relative;  // below the root, "/"-separated: ".gitignore", "src/.gitignore"
  std::string reason;    // the system's text
  friend bool operator==(const UnreadIgnoreFile&, const UnreadIgnoreFile&) = default;
};

class WorkspaceIgnoreFilter {
 public:
  // The root rules only; the root is kept exactly as given.
  explicit WorkspaceIgnoreFilter(std::filesystem::path root);
  static WorkspaceIgnoreFilter make(std::filesystem::path root) { return WorkspaceIgnoreFilter(std::move(root)); }

  // `relative` uses "/" separators; the root itself adds nothing.
  void enter_dir(const std::filesystem::path& full_path, std::string_view relative);
  void leave_dir(std::string_view relative);

  bool is_ignored(std::string_view relative, bool is_dir) const;

  // The same for an entry of a folder already found shown (it and every
  // folder above it asked and not ignored) and entered: only the entry
  // itself is asked, as the answers for the folders above it are known and
  // no folder's own rules apply to it or above it. A listing of a thousand
  // entries asks its folders once instead of once for each.
  bool is_entry_ignored(std::string_view relative, bool is_dir) const;

  const std::filesystem::path& root() const { return root_; }
  std::size_t depth() const { return stack_.size(); }

  // Every ignore file met so far (the root's, the exclude file, those of the
  // folders entered) that is there but could not be read, in the order met.
  const std::vector<UnreadIgnoreFile>& unread_ignore_files() const { return unread_; }

 private:
  struct Entry {
    std::string relative;
    std::optional<GitignoreMatcher> matcher;
  };
  bool asks(std::string_view relative, bool is_dir, bool with_folders_above) const;

  std::optional<std::string> read_rules(const std::filesystem::path& file, std::string relative);

  std::filesystem::path root_;
  std::vector<Entry> stack_;
  std::vector<UnreadIgnoreFile> unread_;
};

// Whether `relative` (below the root, "/"-separated) is left out as a walk
// that reached it would judge it: a folder above it left out, or the rules
// of the root and of every folder on the way. The filter is left as it was.
bool is_ignored_on_the_way(WorkspaceIgnoreFilter& filter, std::string_view relative, bool is_dir);

}  // namespace workspace_files::ignore
