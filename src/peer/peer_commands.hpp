#pragma once

// The window's way onto the peer's event streams.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace peer {

inline constexpr std::string_view NO_CONTROLLER_TEXT = "The peer controller is not available.";

// "virelo_peer_publish_event": sends "event" (any JSON) to every connected
// event stream, unchanged; nothing is stored or replayed.
platform::Result<void> register_peer_commands(app_shell::CommandTable& table);

}  // namespace peer
