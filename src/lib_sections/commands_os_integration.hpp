#pragma once

#include <string>

#include "lib_sections/command_table.hpp"
#include "platform/result.hpp"

namespace lib_sections {

// Whether `which` finds `program` on the application's own PATH. A probe that
// cannot even start counts as "not installed".
bool command_exists(const std::string& program);

// The operating-system integration commands built so far:
// "virelo_desktop_platform" and "virelo_command_exists".
platform::Result<void> register_os_integration_commands(CommandTable& table);

}  // namespace lib_sections
