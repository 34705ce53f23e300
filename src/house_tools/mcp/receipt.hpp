#pragma once

// What stands for an MCP call in the model's context in later wakes: a tip
// in place of its result, and a slim confirmation in place of its request
// that keeps only the server and tool (never the arguments sent to the
// server's tool).

#include <string_view>

#include "house_tools/receipts/collapsed_receipt.hpp"
#include "house_tools/receipts/fire_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::mcp_tool {

receipts::receipt::McpCall mint_mcp_tip(const platform::Json& courier);
receipts::ToolFireReceipt mint_confirmation_fire(const platform::Json& courier, std::string_view transport_name);

}  // namespace house_tools::mcp_tool
