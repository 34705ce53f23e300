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

 private:
  struct Entry {
    std::string relative;
    std::optional<GitignoreMatcher> matcher;
  };
  bool asks(std::string_view relative, bool is_dir, bool with_folders_above) const;

  std::filesystem::path root_;
  std::vector<Entry> stack_;
};

}  // namespace workspace_files::ignore
