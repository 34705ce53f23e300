/*
 * Leaves the validation of a server list to the shared MCP record reader and turns what that
 * returns back into JSON.
 */
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"

#include "mcp/records.hpp"

namespace host_chat_turn::turn_context {

std::vector<platform::Json> McpPayloadReader::parse_mcp_servers(const platform::Json& servers) const {
  std::vector<platform::Json> out;
  for (const auto& payload : mcp::read_server_list(servers)) out.push_back(payload.to_json());
  return out;
}

}  // namespace host_chat_turn::turn_context
