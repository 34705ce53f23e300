#pragma once

// The orchestrator's workspace tools on the desktop: during a wake the
// orchestrator searches the repository, inspects files, researches the
// codebase and names the files of its coding handoff, all against the job's
// coding chat and the folder bound to it. The coding backend's
// `tavrin_workspace_tool` runs `run_tavrin_workspace_tool`. Blocking: call
// it on the operation's own task.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "house_tools/research/codebase.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/backend/coding_backend.hpp"

namespace tavrin_host::workspace_tools {

inline constexpr std::string_view NO_SEARCH_STRINGS_TEXT = "No valid search strings.";
inline constexpr std::string_view UNKNOWN_TOOL_TEXT = "Unknown Tavrin workspace tool: {}";
inline constexpr std::string_view REPO_SEARCH_NEEDS_THREAD_TEXT = "Repo search requires threadId (chat lane bind).";
inline constexpr std::string_view RESEARCH_NEEDS_THREAD_TEXT = "research.codebase requires threadId (lane bind).";
inline constexpr std::string_view NO_LANE_HOST_TEXT = "Chat lane host is not registered.";
inline constexpr std::string_view NO_ROUTES_TEXT = "House tool routes are not registered.";

// Runs one tool call of the orchestrator: "search_repo", "inspect_file",
// "research.codebase" (or "research_codebase") and
// "files_to_pass_coding_agent_this_turn". The job id and the call's id are
// not used.
platform::Result<tavrin::backend::TavrinWorkspaceToolResult> run_tavrin_workspace_tool(
    const app_shell::AppHandle& app, const std::string& job_id, const std::string& thread_id,
    const std::string& tool_name, const platform::Json& arguments, const std::string& tool_call_id,
    const tavrin::backend::BackendModelConfig& model, const platform::runtime::CancellationToken& work);

// The research model from the job's model settings. `kind`: "codebase" or "web".
platform::Result<house_tools::research::ResearchLlm> research_llm(
    const std::optional<tavrin::backend::BackendModelConfig>& model, std::string_view thread_id,
    std::string_view kind);

// Trimmed, blank and ASCII-case repeats dropped, at most 8.
std::vector<std::string> clean_queries(const std::vector<std::string>& raw);

// Every file of the folder's tree that the user's AI file policy shows, depth
// first, relative with "/" separators ("src/a.ts").
platform::Result<std::vector<std::string>> visible_workspace_files(const std::filesystem::path& root);

// For each search string: the paths in the chat's folder whose path holds it
// (ASCII case folded, at most 20) and the code index's content search.
// Returns the report and every path hit once.
platform::Result<std::pair<std::string, std::vector<std::string>>> search_repo_for_strings(
    const app_shell::AppHandle& app, std::string_view thread_id, const std::vector<std::string>& queries);

// The questions of the arguments answered in the chat's folder, each by a
// workspace research run; several run at once.
platform::Result<std::string> codebase_research_from_args(const app_shell::AppHandle& app,
                                                          std::string_view thread_id, const platform::Json& arguments,
                                                          const platform::runtime::CancellationToken& work,
                                                          const std::optional<tavrin::backend::BackendModelConfig>& model);

}  // namespace tavrin_host::workspace_tools
