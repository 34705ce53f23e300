#pragma once

// The seven MCP commands of the front end's MCP settings: disconnecting a
// server's live session, storing, testing and clearing its secrets, and the
// three API-to-MCP builder commands, which this build answers with
// BUILDER_NOT_AVAILABLE_TEXT. No command ever returns a stored secret.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace house_tools::mcp_tool {

inline constexpr std::string_view BUILDER_NOT_AVAILABLE_TEXT =
    "The API-to-MCP builder is not available in this build yet.";

platform::Result<void> register_mcp_commands(app_shell::CommandTable& table);

}  // namespace house_tools::mcp_tool
