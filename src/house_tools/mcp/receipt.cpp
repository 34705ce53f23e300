/*
 * Reduces an MCP call's result object to the two short records that stand for it later: a tip for
 * the result and a fire receipt for the request. Both are built from the same courier, read by key
 * and left unchanged. The tip tests for failure first and only then words a success, as a
 * discovery or as a call.
 */
#include "house_tools/mcp/receipt.hpp"

#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::mcp_tool {

using platform::Json;

namespace {

// The non-empty ones of server and tool, joined with ".".
std::string mcp_failure_label(std::string_view server, std::string_view tool) {
  // Server "files" and tool "read" give "files.read"; the dot is added only after a server, so a
  // tool alone stays "read".
  std::string label(server);
  if (!tool.empty()) label += label.empty() ? std::string(tool) : "." + std::string(tool);
  return label;
}

}  // namespace

receipts::receipt::McpCall mint_mcp_tip(const Json& courier) {
  const std::string error = receipts::str_field(courier, "error");
  const std::string mode = receipts::str_field(courier, "mcpMode");
  const std::string server = receipts::str_field(courier, "server");
  const std::string tool = receipts::str_field(courier, "tool");
  // A courier without a tool counts as a discovery whatever its mode says.
  const bool discovery = mode == "discover" || tool.empty() || platform::text::ascii_eq_ignore_case(tool, "discover");
  const std::string label = mcp_failure_label(server, tool);

  receipts::receipt::McpCall tip;
  tip.display_countdown = receipts::MCP_DISPLAY_COUNTDOWN;
  if (!error.empty()) {
    tip.failed = true;
    tip.display = error;
    // Tested before discovery, so a stopped discovery reads as stopped and not as failed.
    // "stopped" counts only beside a non-empty error.
    if (platform::get_bool(courier, "stopped") == true) {
      tip.text = label.empty() ? "MCP stopped" : "MCP stopped: " + label;
    } else if (discovery) {
      tip.text = server.empty() ? "MCP discovery failed" : "MCP discovery failed: " + server;
    } else {
      tip.text = label.empty() ? "MCP failed" : "MCP failed: " + label;
    }
    return tip;
  }
  tip.display = receipts::str_field(courier, "content");
  if (tip.display.empty()) tip.display = receipts::str_field(courier, "displayResult");
  if (discovery) {
    tip.text = server.empty() ? "Discovered MCP" : "Discovered MCP: " + server;
  } else {
    tip.text = label.empty() ? "Called MCP" : "Called MCP: " + label;
  }
  return tip;
}

receipts::ToolFireReceipt mint_confirmation_fire(const Json& courier, std::string_view transport_name) {
  Json kept = Json::object();
  if (const std::string server = receipts::str_field(courier, "server"); !server.empty()) kept["server"] = server;
  if (const std::string tool = receipts::str_field(courier, "tool"); !tool.empty()) kept["tool"] = tool;
  std::string name;
  // Three cases: an empty name becomes "mcp_call", a name of blanks only leaves `name` empty, and
  // another is mapped to its house name or kept trimmed when there is none.
  if (transport_name.empty()) {
    name = "mcp_call";
  } else if (!platform::text::is_blank(transport_name)) {
    const std::string trimmed(platform::text::trim(transport_name));
    name = wire::transport_to_house(trimmed).value_or(trimmed);
  }
  return {name, platform::dump_compact(kept), false};
}

}  // namespace house_tools::mcp_tool
