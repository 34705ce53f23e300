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
std::uint64_t read_workspace_tree_generation(const std::filesystem::path& root);
void reset_workspace_tree_generation(const std::filesystem::path& root);

// A file watcher calls these when it starts and stops following a root.
void note_tree_watch_started(const std::filesystem::path& root);
void note_tree_watch_stopped(const std::filesystem::path& root);

// While at least one watcher follows the root: a number that changes
// whenever the root's generation moves or a watch starts or ends, and is
// never handed out again in this process. None when no watcher follows the
// root, since then nothing reports its changes and no copy of its tree can
// be trusted. A change is reported once the watcher's batch settles, so a
// write is seen a moment after it lands.
std::optional<std::uint64_t> watched_tree_stamp(const std::filesystem::path& root);

// "virelo_workspace_tree_generation": the calling window's root's number.
platform::Result<void> register_tree_generation_command(app_shell::CommandTable& table);

}  // namespace workspace_files::tree
