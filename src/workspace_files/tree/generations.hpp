#pragma once

// Per-root tree generations: the front end refetches its file tree when the
// number it reads differs from the last one it saw; 0 means never recorded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace workspace_files::tree {

// The root as lossy text with "\" as "/"; nothing else normalised.
std::string workspace_tree_generation_key(const std::filesystem::path& root);
void bump_workspace_tree_generation(const std::filesystem::path& root);
// In this header for its table of cases.
std::uint64_t read_workspace_tree_generation(const std::filesystem::path& root);
void reset_workspace_tree_generation(const std::filesystem::path& root);

// What a file watcher can tell at any moment: whether a change it has been
// told of is not yet reported (still queued by the kernel, on its way to the
// batch, or in the batch being handled).
class TreeChangeBacklog {
 public:
  virtual ~TreeChangeBacklog() = default;
  virtual bool has_unreported_changes() const = 0;
  // Whether some folder of the root could not be watched (the system's
  // limit on watches reached): its changes are never reported.
  virtual bool misses_folders() const { return false; }
};

// A file watcher calls these when it starts and stops following a root; the
// backlog must outlive the stop.
void note_tree_watch_started(const std::filesystem::path& root, const TreeChangeBacklog& backlog);
void note_tree_watch_stopped(const std::filesystem::path& root, const TreeChangeBacklog& backlog);

// Whether at least one watcher follows the root.
bool is_tree_watched(const std::filesystem::path& root);

// While at least one watcher follows the root, none of them holds an
// unreported change and none misses a folder: a number that changes whenever
// the root's generation moves or a watch starts or ends, and is never handed
// out again in this process. None otherwise, since then no copy of the tree
// can be trusted: nothing reports the root's changes (or those of a folder
// the watch could not hold), or a change that already landed (a file a
// command wrote a moment ago) has not been reported yet.
std::optional<std::uint64_t> watched_tree_stamp(const std::filesystem::path& root);

// "virelo_workspace_tree_generation": the calling window's root's number.
platform::Result<void> register_tree_generation_command(app_shell::CommandTable& table);

}  // namespace workspace_files::tree
