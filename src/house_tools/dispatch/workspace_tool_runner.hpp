#pragma once

// How the dispatcher reaches the workspace tools of the code index (the
// workspace query and the file read): one synchronous call per tool run,
// which the dispatcher puts on the blocking pool. The run context and the
// result are the code index's own records; the interface stays so that tests
// can script the tools. CodeIndexWorkspaceTools is the real one.

#include <string_view>

#include "code_index/tools/run_tool.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/chat_binding.hpp"

namespace house_tools::dispatch {

// The dispatcher fills the ids and the attached paths (from the stored turn
// request) and leaves the workspace roots and the item id empty.
using RunContext = code_index::tools::RunContext;
using ToolResult = code_index::tools::ToolResult;

class WorkspaceToolRunner {
 public:
  virtual ~WorkspaceToolRunner() = default;
  // "workspace_query" or "workspace_read_files" with the call's arguments,
  // against the chat's bound folders. Runs on a blocking-pool thread.
  virtual platform::Result<ToolResult> run_tool(std::string_view tool_name, const platform::Json& arguments,
                                                const RunContext& context,
                                                const workspace_files::paths::ChatBinding& binding) const = 0;
};

class CodeIndexWorkspaceTools final : public WorkspaceToolRunner {
 public:
  platform::Result<ToolResult> run_tool(std::string_view tool_name, const platform::Json& arguments,
                                        const RunContext& context,
                                        const workspace_files::paths::ChatBinding& binding) const override {
    return code_index::tools::run_tool(tool_name, arguments, context, binding);
  }
};

}  // namespace house_tools::dispatch
