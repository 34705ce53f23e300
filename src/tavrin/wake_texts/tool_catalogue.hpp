#pragma once

// The orchestrator's six tools: their definitions as sent with every wake
// request, the predicates by which a wake sorts the calls that come back,
// whether a wake offers the three lookup tools, and the AVAILABLE TOOLS
// section of the system prompt. The tool list and that section are built
// from the same flag, so what the model is told always matches what it is
// offered. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/session/session.hpp"

namespace tavrin::wake_texts {

inline constexpr std::string_view TOOL_HANDOFF = "files_to_pass_coding_agent_this_turn";
inline constexpr std::string_view TOOL_INSPECT_FILE = "inspect_file";
inline constexpr std::string_view TOOL_SEARCH_REPO = "search_repo";
inline constexpr std::string_view TOOL_RESEARCH_CODEBASE = "research_codebase";
// The desktop dispatcher's own name for the codebase research tool.
inline constexpr std::string_view TOOL_RESEARCH_CODEBASE_HOUSE = "research.codebase";
inline constexpr std::string_view TOOL_MARK_DELIVERED = "mark_outcome_as_fully_delivered";
inline constexpr std::string_view TOOL_BLOCKED = "blocked";

// The handoff; the three lookup tools only when `include_lookup`; then the
// two close tools. Six definitions or three.
std::vector<platform::Json> tavrin_tools(bool include_lookup);

// Names are trimmed, then compared exactly (case counts).
bool is_close_tool(std::string_view name);
bool is_lookup_tool(std::string_view name);
// The tools the coding backend's workspace-tool operation runs: the lookup
// tools and the handoff.
bool is_workspace_tool(std::string_view name);
// "research.codebase" for either spelling of the research tool; any other
// name comes back trimmed.
std::string house_tool_name(std::string_view name);

// Whether a wake offers the lookup tools: a workspace that already had
// sources (and is not a new build in an empty repository) gets them at once;
// otherwise only once the orchestrator has handed a coding agent a message
// with text, so a job in an empty folder cannot look around in nothing.
bool include_lookup_tools(const session::TavrinSession& session, const prep::PrepReceipt& prep);

// The AVAILABLE TOOLS block that ends the orchestrator's system prompt.
std::string tavrin_tools_system_section(bool include_lookup);

}  // namespace tavrin::wake_texts
