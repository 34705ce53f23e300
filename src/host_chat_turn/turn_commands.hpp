#pragma once

// Registration of this library's commands and managed state, for the shell's
// start-up.

#include "lib_sections/command_table.hpp"
#include "lib_sections/managed_state.hpp"
#include "platform/result.hpp"

namespace host_chat_turn {

// The turn bus reply and ready commands and the two seat commands.
platform::Result<void> register_host_turn_commands(lib_sections::CommandTable& table);

// The house tool seating, the provider seat and the turn bus, each empty, in
// that order (the chat lane host comes before them, the audio registry after).
void manage_house_tool_seating(lib_sections::ManagedState& state);
void manage_provider_seat(lib_sections::ManagedState& state);
void manage_turn_bus(lib_sections::ManagedState& state);

}  // namespace host_chat_turn
