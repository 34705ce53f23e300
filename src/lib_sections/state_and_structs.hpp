#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/guarded.hpp"
#include "platform/result.hpp"

namespace lib_sections {

class WorkspaceWatcher;

// The native state of one window, under its label in the registry.
//
// One more member arrives with the terminal subsystem: the window's shared,
// lock-guarded terminal core holding its command sessions.
struct WindowWorkspaceState {
  // The file watcher of the root; releasing the last handle stops it.
  std::shared_ptr<WorkspaceWatcher> watcher;
  // The canonical folder the window works in.
  std::optional<std::filesystem::path> workspace_root;
  // File path text to the file's content before its first change, for diff
  // review.
  std::map<std::string, std::string> pre_change_contents;
};

using WindowMap = std::map<std::string, WindowWorkspaceState>;

// The application-wide window registry. The terminal core of the command-line
// wrapper sessions, which belong to no window, joins it with the terminal
// subsystem, behind a lock of its own; no code holds both locks.
struct AppRegistry {
  platform::Guarded<WindowMap> windows;
};

// The fatal text when the registry lock is poisoned during setup.
inline constexpr std::string_view REGISTRY_LOCK_FATAL_TEXT = "desktop registry lock";

// The reply of any command that meets a poisoned registry or terminal lock.
inline std::string lock_error() { return platform::LOCK_POISONED_TEXT; }

// The display text of an error from the shell, the environment, JSON, file
// watching or the operating system.
inline std::string error_string(const std::exception& error) { return error.what(); }
inline std::string error_string(const std::error_code& error) { return error.message(); }

// Gives the main window its fresh registry entry, replacing any earlier one.
platform::Result<void> insert_main_window_entry(AppRegistry& registry);

// A destroyed window loses its entry; "main" keeps its entry for the life of
// the process. With the lock poisoned the entry stays.
void forget_destroyed_window(AppRegistry& registry, std::string_view label);

}  // namespace lib_sections
