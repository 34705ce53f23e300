#pragma once

// The MCP commands of the front end's MCP settings: disconnecting a server's
// live session, storing, testing and clearing its secrets, the three
// API-to-MCP builder commands (run a job to its end, start one in the
// background, read a job's snapshot; a background job's end reaches every
// window as mcp::setup::SETUP_JOB_SETTLED_EVENT), and the panel's view of
// the sessions: every live session's state and tools, and connecting one
// server now to list its tools. No command ever returns a stored secret.
// The builder is looked for where the managed mcp::setup::BuilderSetup says,
// else where mcp::setup::default_builder_setup() looks.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "mcp/session/registry.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace house_tools::mcp_tool {

platform::Result<void> register_mcp_commands(app_shell::CommandTable& table);

}  // namespace house_tools::mcp_tool
