#pragma once

// The live lane's workspace tool runner, as the turn set-up calls it outside
// a tool round (the CURRENT VERSIONS resync re-reads changed files with
// "workspace.read_files"). The tool executor installs an implementation in
// the application's state; without one the resync treats every re-read as
// failed, which drops changed files instead of presenting stale bodies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/chat_binding.hpp"

namespace host_chat_turn::resync {

struct ToolRunContext {
  std::string run_id;
  std::string thread_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> item_id;
  std::string workspace_root;
  std::string workspace_root_path;
  std::vector<std::string> attached_paths;
};

class WorkspaceToolRunner {
 public:
  virtual ~WorkspaceToolRunner() = default;
  // The tool result's JSON value, or the tool's failure text.
  virtual platform::Result<platform::Json> run_tool(std::string_view tool_name, const platform::Json& args,
                                                    const ToolRunContext& context,
                                                    const workspace_files::paths::ChatBinding& binding) const = 0;
};

}  // namespace host_chat_turn::resync
