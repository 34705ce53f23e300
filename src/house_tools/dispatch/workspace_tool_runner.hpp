#pragma once

// How the dispatcher reaches the workspace tools of the code index (the
// workspace query and the file read) without depending on how they are
// built: one synchronous call per tool run, which the dispatcher puts on the
// blocking pool. The code index's own executor implements it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/chat_binding.hpp"

namespace house_tools::dispatch {

// The context that travels with one run. The dispatcher fills the ids and the
// attached paths and leaves the workspace roots and the item id empty.
struct RunContext {
  std::string run_id;
  std::string thread_id;
  std::string turn_id;
  platform::Json item_id;
  std::string workspace_root;
  std::string workspace_root_path;
  std::vector<std::string> attached_paths;

  bool operator==(const RunContext&) const = default;
};

struct ToolResult {
  std::string text;
  platform::Json observation = platform::Json::object();
  bool rejected = false;
  std::optional<std::string> error;
};

class WorkspaceToolRunner {
 public:
  virtual ~WorkspaceToolRunner() = default;
  // "workspace_query" or "workspace_read_files" with the call's arguments,
  // against the chat's bound folders. Runs on a blocking-pool thread.
  virtual platform::Result<ToolResult> run_tool(std::string_view tool_name, const platform::Json& arguments,
                                                const RunContext& context,
                                                const workspace_files::paths::ChatBinding& binding) const = 0;
};

}  // namespace house_tools::dispatch
