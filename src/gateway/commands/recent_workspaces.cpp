#include "gateway/commands/recent_workspaces.hpp"

#include <utility>

namespace gateway::commands {

protocol::DispatchResult dispatch_list_recent_workspaces(const app_shell::AppHandle& app) {
  auto source = app.get<RecentWorkspacesSource>();
  if (!source) return protocol::error(std::string(RECENT_WORKSPACES_UNAVAILABLE_TEXT));
  auto recents = source->read_recents();
  if (!recents) return protocol::error(recents.error());
  return protocol::done(std::string(RECENT_WORKSPACES_TEXT), platform::Json{{"recents", std::move(*recents)}});
}

}  // namespace gateway::commands
