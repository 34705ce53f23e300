#pragma once

#include "lib_sections/command_table.hpp"
#include "platform/result.hpp"

namespace host_chat_turn::coding_dispatch {

// "virelo_host_turn_reply" and "virelo_host_turn_ready": the front end answers
// a bus request, and announces or withdraws its readiness to serve them. Both
// act for the calling window and use the bus held as managed state.
platform::Result<void> register_turn_bus_commands(lib_sections::CommandTable& table);

}  // namespace host_chat_turn::coding_dispatch
