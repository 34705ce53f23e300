#pragma once

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace turn_bus {

// "virelo_host_turn_reply" and "virelo_host_turn_ready": the front end answers
// a bus request, and announces or withdraws its readiness to serve them;
// "virelo_host_turn_resume": a freshly loaded page reads the running turns'
// feed so far and the requests still open for it. All act for the calling
// window and use the bus held as managed state.
platform::Result<void> register_turn_bus_commands(app_shell::CommandTable& table);

}  // namespace turn_bus
