#pragma once

// The MCP client's reading of the window's server list for a turn: each
// element that reads as a server record with a non-blank id, in order, in
// its object form.

#include "host_chat_turn/turn_context/coding_turn_context.hpp"

namespace host_chat_turn::turn_context {

class McpPayloadReader final : public McpServerReader {
 public:
  std::vector<platform::Json> parse_mcp_servers(const platform::Json& servers) const override;
};

}  // namespace host_chat_turn::turn_context
