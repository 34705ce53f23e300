#pragma once

// The front end's commands for the maker's services:
// "virelo_desktop_install_id" (the install id), "virelo_bind_desktop_install"
// (binds it to the signed-in account), "virelo_maker_settings_get" and
// "virelo_maker_settings_set" (the analysis upload permission and the
// analytics switch, with what the usage event carries).

#include "app_shell/command_table.hpp"
#include "house_tools/analysis/maker_settings.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gateway::maker {

// The settings and the description of what each maker call sends, for the
// settings section of the window.
platform::Json maker_settings_reply(const house_tools::analysis::MakerSettings& settings);

platform::Result<void> register_maker_commands(app_shell::CommandTable& table);

}  // namespace gateway::maker
