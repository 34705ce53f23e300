#pragma once

// Registration of the Lite takeover's commands: "virelo_tavrin_lite_start",
// and, acting on a running takeover from its chat,
// "virelo_tavrin_lite_interject" and "virelo_tavrin_lite_set_briefing".

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace tavrin_host::lite {

platform::Result<void> register_lite_commands(app_shell::CommandTable& table);

}  // namespace tavrin_host::lite
