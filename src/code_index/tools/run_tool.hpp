#pragma once

// The live lane's workspace tools, one synchronous call per tool run against
// a chat's bound folders and each folder's code index: "workspace.query"
// (ranked file matches) and "workspace.read_files" (inspected bodies), under
// the seven names the callers use. Runs on a blocking-pool thread, keeps no
// state and holds no lock of its own. Every read, match and listing passes
// the workspace's AI file policy: what the user hid stays hidden.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/tools/run_context.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"

namespace code_index::tools {

inline constexpr std::string_view UNSUPPORTED_TOOL_TEXT =
    "tool_executor: unsupported tool '{}'. Live lane: workspace.query, workspace.read_files.";
inline constexpr std::string_view ESCAPE_TEXT = "Path cannot escape the workspace: `{}`";
inline constexpr std::string_view ATTACHED_NOT_ABSOLUTE_TEXT = "Attached path is not absolute: `{}`";
inline constexpr std::string_view NO_SUCH_ATTACHED_TEXT = "No such file: `{}`";
inline constexpr std::string_view NO_PATHS_TEXT = "workspace.read_files received no paths.";
inline constexpr std::string_view NO_QUERY_TEXT = "workspace.query received no query.";

platform::Result<ToolResult> run_tool(std::string_view name, const platform::Json& args, const RunContext& context,
                                      const workspace_files::paths::ChatBinding& binding);

struct BoundFolderIndex {
  std::filesystem::path index_file;
  std::filesystem::path root;  // the folder exactly as bound
};

// The folder's index file, built or completed first unless it is whole for
// this folder (the readiness build, under the folder's index lock).
platform::Result<BoundFolderIndex> folder_index_for_bound(std::string_view folder);

// The brain store's data folders, where the AI file policy lives.
const workspace_files::paths::BrainDataFolders& brain_data_folders();

// The two roads, for run_tool.
platform::Result<ToolResult> run_deduzuzu_query(const platform::Json& args,
                                                const workspace_files::paths::ChatBinding& binding);
platform::Result<ToolResult> run_deduzuzu_inspect_file(const platform::Json& args, const RunContext& context,
                                                       const workspace_files::paths::ChatBinding& binding);

// The read's answer made of inspections, one per path in order: the joined
// texts, the blocks and the counts. A caller that read the paths of one call
// one by one puts their answers together with it.
ToolResult read_result_of_inspections(std::vector<platform::Json> inspections);

}  // namespace code_index::tools
