/*
 * Finds or creates the one host, then registers a lookup over that host's supervisor under its
 * interface type, so the brain store needs no lane type.
 */
#include "chat_lanes/lane_state.hpp"

#include "chat_lanes/registry/chat_folders.hpp"
#include "workspace_brain/file_locations.hpp"

namespace chat_lanes {

std::shared_ptr<ChatLaneHost> manage_chat_lane_state(app_shell::ManagedState& state, platform::time::Clock& clock) {
  auto host = state.get<ChatLaneHost>();
  if (!host) {
    host = ChatLaneHost::create(clock);
    state.manage(host);
  }
  state.manage<workspace_brain::ChatFolderLookup>(std::make_shared<registry::ChatMainFolders>(host->supervisor()));
  return host;
}

}  // namespace chat_lanes
