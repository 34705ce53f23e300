#pragma once

// What a window's own front end may change about its window: the title, and
// the background colour it asks for.

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace desktop {

// "virelo_set_window_title" and "virelo_set_window_background".
platform::Result<void> register_window_look_commands(app_shell::CommandTable& table);

}  // namespace desktop
