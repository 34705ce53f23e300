#pragma once

// The agent's MCP tool, `mcp_call`: discover a configured server's tools, or
// call one of them with a JSON arguments object, through the application's
// MCP registry. Each call leaves one result courier and one tool event; a
// failure is a courier with "error", never raised. The server list is the
// turn's; the registry (mcp::session::Registry in the application state)
// keeps sessions across calls and turns.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/research/route.hpp"
#include "mcp/records.hpp"

namespace house_tools::mcp_tool {

inline constexpr std::string_view SERVER_REQUIRED_TEXT = "mcp.call requires server.";
inline constexpr std::string_view QUORVEX_REFUSAL_TEXT =
    "Quorvex is a Virelo house tool. Use quorvex.analyze — not mcp.call.";
inline constexpr std::string_view NO_REGISTRY_TEXT = "MCP registry is not registered.";
// The maker's analysis service; VUDOVOVEVIZ_QUORVEX_HOST moves it.
inline constexpr std::string_view QUORVEX_DOMAIN = "quorvex.vudovoveviz.app";

// The discover result: the server, how it is reached, and its tools.
// In this header for its table of cases.
std::string format_catalog(const mcp::McpServerPayload& server, const std::vector<mcp::McpToolInfo>& tools);

// Runs one call against `servers` (the turn's configured servers). Once
// `cancel` fires the call ends at once (the server is told to cancel it) as a
// stopped call: "stopped" and the stop's words, its family's stopped card.
// In this header for its table of cases.
void execute_mcp(const app_shell::AppHandle& app, const std::vector<platform::Json>& servers,
                 const dispatch::ExpandedToolCall& call, const platform::runtime::CancellationToken& cancel,
                 dispatch::HouseExecuteOut& out);

// The dispatcher's route of the MCP family. Each call runs under a child of
// the turn's token, registered so that the window can stop that one call.
class McpCallRoute final : public dispatch::CallRoute {
 public:
  explicit McpCallRoute(research::ToolCancelRegistrar register_cancel = {});

  void execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
               dispatch::HouseExecuteOut& out) override;

 private:
  research::ToolCancelRegistrar register_cancel_;
};

}  // namespace house_tools::mcp_tool
