#pragma once

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace snippets {

// The six snippet commands, all inline: each opens the library, runs one
// operation and closes it again.
platform::Result<void> register_snippet_commands(app_shell::CommandTable& table);

}  // namespace snippets
