#pragma once

#include "host_chat_turn/resync/workspace_tool_runner.hpp"

namespace host_chat_turn::resync {

// The CURRENT VERSIONS resync re-reads changed files through the code
// index's executor, the same one the tool rounds reach through the
// dispatcher; only the context record differs in shape.
class CodeIndexResyncTools final : public WorkspaceToolRunner {
 public:
  platform::Result<platform::Json> run_tool(std::string_view tool_name, const platform::Json& args,
                                            const ToolRunContext& context,
                                            const workspace_files::paths::ChatBinding& binding) const override;
};

}  // namespace host_chat_turn::resync
