#pragma once

// The parameter schemas of the house tools and the provider "tools" array a
// wake offers. Every call builds fresh values from the catalogue; nothing is
// cached, so a change of seated names or MCP servers shows on the next mint.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace house_tools::wire {

// Lookups per research_web call: printed in its description and schema.
inline constexpr std::uint32_t RESEARCH_LOOKUP_CAP = 4;

// What the wire reads of a configured MCP server; the caller copies these
// two fields out of the MCP registry's own record.
struct McpServerEntry {
  std::string id;
  std::optional<std::string> name;
};

// The schema of the house tool with exactly this name (no trimming, case
// folding or aliases); nothing for any other name.
// In this header for its tests against the golden schemas.
std::optional<platform::Json> parameters_for(std::string_view name);

// In this header for its table of cases.
platform::Json schema_mcp_call(const std::vector<McpServerEntry>& servers);

// One provider tool entry per seated catalogue row, in catalogue order.
std::vector<platform::Json> mint_provider_tools(const std::vector<std::string>& seated_names,
                                                const std::vector<McpServerEntry>& servers);

}  // namespace house_tools::wire
