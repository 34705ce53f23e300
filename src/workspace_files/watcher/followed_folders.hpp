#pragma once

// Following the changes of a folder that no window watches, for as long as
// someone works in it. A turn that the peer server or the command line runs
// has no window, and without a watcher nothing reports the folder's changes:
// every tool round would walk the whole folder to learn what a command did.

#include <filesystem>
#include <memory>

#include "app_shell/app_handle.hpp"
#include "workspace_files/watcher/watcher.hpp"

namespace workspace_files::watcher {

// Stopping a watcher waits for its drain to finish the batch in hand, index
// retries included; so the last handle stops it on a thread of its own, and
// only when no thread can be started does it stop where it is.
std::shared_ptr<void> stopped_on_own_thread(std::unique_ptr<WorkspaceWatcher> watcher);

// A handle that keeps the folder's changes followed while it lives: the
// watcher another holder of the same folder already started, or a new one
// with the application's watcher services. Holds nothing when a window's
// watcher follows the folder already, or when no watch can start (then every
// round walks, as before: slower, never stale).
std::shared_ptr<void> follow_folder_changes(const std::filesystem::path& folder, const app_shell::AppHandle& app);

}  // namespace workspace_files::watcher
