#pragma once

// The remote "list_recent_workspaces" command. The recent list belongs to
// the window workflows, which the gateway does not use: the program installs
// a reader of it in the application state.

#include <memory>

#include "app_shell/app_handle.hpp"
#include "gateway/protocol/frames.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gateway::commands {

inline constexpr std::string_view RECENT_WORKSPACES_TEXT = "recent workspaces";
inline constexpr std::string_view RECENT_WORKSPACES_UNAVAILABLE_TEXT = "Recent workspaces are not available.";

class RecentWorkspacesSource {
 public:
  virtual ~RecentWorkspacesSource() = default;
  // The recent workspaces as [{"name", "path", "openedAt"}], gone folders
  // pruned.
  virtual platform::Result<platform::Json> read_recents() const = 0;
};

// "done" with {"recents": [...]}, or the reader's error.
protocol::DispatchResult dispatch_list_recent_workspaces(const app_shell::AppHandle& app);

}  // namespace gateway::commands
