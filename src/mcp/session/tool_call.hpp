#pragma once

// One tool call on a connected server, and the rendering of its answer into
// the one text the model reads. An answer without usable content is an
// error, never an empty success; a server's "isError" stays an error.

#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol/client.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace mcp::session {

inline constexpr std::string_view CALL_TIMED_OUT_TEXT = "MCP request timed out after 45 seconds";

// Text blocks as they are; every other block as its pretty JSON with "type"
// first; joined with newlines and trimmed.
std::string content_blocks_to_text(const platform::Json& blocks);

// The answer of "tools/call" as the model's text, or the error text.
platform::Result<std::string> tool_result_to_text(std::string_view tool, const platform::Json& result);

// Sends the call and waits for its answer; past `deadline` the call is
// cancelled at the server and the answer is CALL_TIMED_OUT_TEXT.
platform::Result<std::string> call_tool(protocol::Client& client, std::string_view tool,
                                        const platform::Json& arguments,
                                        std::optional<protocol::Clock::time_point> deadline = std::nullopt);

}  // namespace mcp::session
