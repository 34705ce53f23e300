#pragma once

// What path resolution needs of its neighbours, as small interfaces: the chat
// lane registry, the window registry, the brain store's per-workspace data
// folder, and the list of folders a remote caller may name. Their own
// subsystems implement them; tests pass fixed values.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/paths/chat_binding.hpp"
#include "platform/result.hpp"

namespace workspace_files::paths {

// The chat lane registry's lookups. Each takes its own lock for the one
// lookup and never fails: a blank key, a missing entry or a poisoned lock all
// give none. Keys are trimmed inside.
class LaneBindingLookup {
 public:
  virtual ~LaneBindingLookup() = default;
  // A copy of the chat's binding.
  virtual std::optional<ChatBinding> binding(std::string_view chat_id) const = 0;
  virtual std::optional<std::string> desk_chat_id(std::string_view window_label) const = 0;
};

// The window registry's view of a window's root.
class WindowRootLookup {
 public:
  virtual ~WindowRootLookup() = default;
  // The window's workspace root under the registry lock; none when the
  // window has no root or the lock is poisoned. A label the registry does not
  // know gets a fresh entry without a root, as every registry lookup does.
  virtual std::optional<std::filesystem::path> workspace_root(std::string_view window_label) const = 0;
};

// The brain store's per-workspace data folder, where the "/.WorkspaceBrain"
// portal leads: the data root, "WorkspaceBrain", the workspace cache key.
class BrainDataFolders {
 public:
  virtual ~BrainDataFolders() = default;
  // Created with its parents when missing; the data root's or the operating
  // system's error text otherwise.
  virtual platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const = 0;
};

// The folders a caller outside the local window (the peer server, the remote
// gateway) may name: the roots of the open windows and every chat's bound
// folders. A remote request must not be able to open up a folder the user
// never opened.
class OpenFolderList {
 public:
  virtual ~OpenFolderList() = default;
  virtual std::vector<std::filesystem::path> open_folders() const = 0;
};

}  // namespace workspace_files::paths
