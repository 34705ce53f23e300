#pragma once

// The MCP commands of the front end's MCP settings: disconnecting a server's
// live session, storing, testing and clearing its secrets, the three
// API-to-MCP builder commands (answered with BUILDER_NOT_AVAILABLE_TEXT), and
// the panel's view of the sessions: every live session's state and tools,
// and connecting one server now to list its tools. No command ever returns a
// stored secret.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "mcp/session/registry.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace house_tools::mcp_tool {

inline constexpr std::string_view BUILDER_NOT_AVAILABLE_TEXT =
    "The API-to-MCP builder is not available in this build yet.";

// {"serverId", "state": "connected" | "failed" | "disconnected", "tools":
// [{"name", "description"}], "error" when the last start-up failed}.
platform::Json session_state_json(const mcp::session::SessionSnapshot& session);

platform::Result<void> register_mcp_commands(app_shell::CommandTable& table);

}  // namespace house_tools::mcp_tool
