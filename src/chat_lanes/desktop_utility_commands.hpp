#pragma once

// The IPC commands of the desktop utilities: native audio recording and the
// clipboard's file paths.

#include "lib_sections/command_table.hpp"
#include "platform/result.hpp"

namespace chat_lanes {

platform::Result<void> register_desktop_utility_commands(lib_sections::CommandTable& table);

}  // namespace chat_lanes
