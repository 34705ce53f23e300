#pragma once

// The chat lanes' share of the application state, registered in one step at
// start-up: the one chat lane host, and the lookup through which the brain
// store finds the folder of a chat (workspace_brain::ChatFolderLookup).

#include <memory>

#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/managed_state.hpp"
#include "platform/time/clock.hpp"

namespace chat_lanes {

// Creates the host (loading the bindings file) unless the state already
// holds one, which is then kept and returned; the folder lookup registered
// here answers from the returned host's bindings. As everywhere in the
// state, an object already registered stays in place.
std::shared_ptr<ChatLaneHost> manage_chat_lane_state(app_shell::ManagedState& state,
                                                     platform::time::Clock& clock = platform::time::system_clock());

}  // namespace chat_lanes
