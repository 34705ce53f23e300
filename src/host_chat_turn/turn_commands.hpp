#pragma once

// Registration of this library's commands and managed state, for the shell's
// start-up.

#include "app_shell/command_table.hpp"
#include "app_shell/managed_state.hpp"
#include "platform/result.hpp"

namespace host_chat_turn {

// The turn start, stop and cancel-tool commands, the turn bus reply and ready
// commands and the two seat commands.
platform::Result<void> register_host_turn_commands(app_shell::CommandTable& table);

// The house tool seating, the provider seat and the turn bus, each empty, in
// that order (the chat lane host comes before them, the audio registry after).
void manage_house_tool_seating(app_shell::ManagedState& state);
void manage_provider_seat(app_shell::ManagedState& state);
void manage_turn_bus(app_shell::ManagedState& state);

}  // namespace host_chat_turn
