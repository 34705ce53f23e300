#pragma once

#include "lib_sections/command_table.hpp"
#include "platform/result.hpp"

namespace lib_sections {

// The operating-system integration commands built so far:
// "virelo_desktop_platform".
platform::Result<void> register_os_integration_commands(CommandTable& table);

}  // namespace lib_sections
