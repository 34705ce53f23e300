#pragma once

#include "lib_sections/command_table.hpp"
#include "platform/result.hpp"

namespace lib_sections {

// The six snippet commands, all inline: each opens the library, runs one
// operation and closes it again.
platform::Result<void> register_snippet_commands(CommandTable& table);

}  // namespace lib_sections
