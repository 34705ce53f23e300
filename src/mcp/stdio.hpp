#pragma once

// The stdio transport: the server runs as a child process in a process group
// of its own, started from its argument vector (never through a shell), with
// the configured variables over our environment. Messages are single lines
// of JSON on its standard input and output; its standard error goes on to
// ours, and its last lines are kept in the caller's StderrTail.
// A line that is not JSON is skipped; a line past protocol::MESSAGE_BUDGET_BYTES
// is read on unkept, and the call it answers fails at once saying its answer
// was too large. Closing the transport closes the
// child's input, gives it a moment to leave, then ends its whole group.

#include <memory>

#include "mcp/config.hpp"
#include "mcp/protocol/transport.hpp"
#include "mcp/stderr_tail.hpp"
#include "platform/result.hpp"

namespace mcp::stdio {

// The server is started here; a start failure is "spawn MCP process: ...".
platform::Result<std::unique_ptr<protocol::Transport>> build_transport(const config::McpServerConfig& config,
                                                                       std::shared_ptr<StderrTail> stderr_tail = nullptr);

}  // namespace mcp::stdio
