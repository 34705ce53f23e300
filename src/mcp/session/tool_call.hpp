#pragma once

// One tool call on a connected server, and the rendering of its answer into
// the one text the model reads. An answer without usable content is an
// error, never an empty success; a server's "isError" stays an error.

#include <string>
#include <string_view>

#include "mcp/protocol/client.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace mcp::session {

inline constexpr std::string_view CALL_TIMED_OUT_TEXT = "MCP request timed out after 45 seconds";

// The most of one answer's text the model is given; the rest is cut with a
// note that says how much it saw. An image, a sound or an embedded file
// (base64 data) is never cut, since part of one is none: it is given whole
// and does not count against this.
inline constexpr std::size_t RESULT_BUDGET_BYTES = 256 * 1024;

// The answer of "tools/call" as the model's text, or the error text, each
// with at most RESULT_BUDGET_BYTES of text besides its binary blocks, and a
// cut note. Structured content goes after the text blocks, unless a text
// block already carries the same JSON (as servers are told to send it for
// older clients): the model reads it once.
// In this header for its table of cases and its fuzz loop.
platform::Result<std::string> tool_result_to_text(std::string_view tool, const platform::Json& result);

// Sends the call and waits for its answer; past `deadline` the call is
// cancelled at the server and the answer is CALL_TIMED_OUT_TEXT. When
// `cancel` fires the call is cancelled at the server too, and the answer is
// protocol::REQUEST_CANCELLED_TEXT as it is, the text a stopped tool reports.
platform::Result<std::string> call_tool(protocol::Client& client, std::string_view tool,
                                        const platform::Json& arguments, protocol::Clock::time_point deadline,
                                        const platform::runtime::CancellationToken* cancel = nullptr);

}  // namespace mcp::session
