#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/guarded.hpp"
#include "platform/result.hpp"

namespace app_shell {

// A file's state before its first change when it held no text the window can
// show: its size, and the copy the write kept of it for Undo once known.
struct BinaryBefore {
  std::uintmax_t size = 0;
  std::string kept_id;
  // Which file it was and when it last changed: a write puts a new file
  // under the name, so the same file, unchanged since, is the same content.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;
};

// The native state of one window, under its label in the registry.
struct WindowWorkspaceState {
  // The file watcher of the root, held without its type so that the shell
  // knows nothing of file watching; releasing the last handle stops it.
  std::shared_ptr<void> watcher;
  // The canonical folder the window works in.
  std::optional<std::filesystem::path> workspace_root;
  // File path text to the file's content before its first change, for diff
  // review.
  std::map<std::string, std::string> pre_change_contents;
  // The same for files that held no text the window can show (binary,
  // another encoding, too large). A key is in one of the two maps at most.
  std::map<std::string, BinaryBefore> pre_change_binaries;
  // The window's shared, lock-guarded terminal core holding its command
  // sessions, held without its type like the watcher; the terminal subsystem
  // creates it on first use. Releasing the last handle stops its sessions.
  std::shared_ptr<void> terminal_core;
};

using WindowMap = std::map<std::string, WindowWorkspaceState>;

// The application-wide window registry. The terminal core of the command-line
// wrapper sessions, which belong to no window, is application state of the
// terminal subsystem, behind a lock of its own; no code holds both locks.
struct AppRegistry {
  platform::runtime::Guarded<WindowMap> windows;
};

// The fatal text when the registry lock is poisoned during setup.
inline constexpr std::string_view REGISTRY_LOCK_FATAL_TEXT = "desktop registry lock";

// The reply of any command that meets a poisoned registry or terminal lock.
inline std::string lock_error() { return platform::runtime::LOCK_POISONED_TEXT; }

// Gives the main window its fresh registry entry, replacing any earlier one.
platform::Result<void> insert_main_window_entry(AppRegistry& registry);

// A destroyed window loses its entry; "main" keeps its entry for the life of
// the process. With the lock poisoned the entry stays.
void forget_destroyed_window(AppRegistry& registry, std::string_view label);

}  // namespace app_shell
