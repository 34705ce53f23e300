/*
 * Turns a list of file paths into a ready-made read request in two independent steps that share no
 * state. One step looks up the workspace's code index to add imported files, falling back to its
 * input wherever a lookup yields nothing; the other wraps a path list as a completion holding a
 * single tool call.
 */
#include "host_chat_turn/side_calls/mise_agent/inspect_mint.hpp"

#include "code_index/ranking/shortlist.hpp"
#include "code_index/store/database.hpp"
#include "platform/json.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"

namespace host_chat_turn::side_calls::mise_agent {

std::vector<std::string> close_inspect_paths(const std::optional<std::string>& workspace_root,
                                             const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  if (!workspace_root || platform::text::is_blank(*workspace_root)) return paths;
  const std::filesystem::path root{std::string(platform::text::trim(*workspace_root))};
  auto cache = workspace_brain::workspace_block_cache_dir_for_root(root);
  if (!cache) return paths;
  auto closed = code_index::ranking::close_inspect_imports(
      root, *cache / std::string(code_index::store::INDEX_FILE_NAME), paths);
  // An empty closure counts as a failed one, so a non-empty request never shrinks to nothing here.
  if (!closed || closed->empty()) return paths;
  return std::move(*closed);
}

llm::ToolsCompletion inspect_completion(std::string_view model, const std::vector<std::string>& paths,
                                        std::string_view assistant_content) {
  llm::ToolCall call;
  call.id = std::string(INSPECT_CALL_ID);
  call.type = "function";
  call.function.name = std::string(INSPECT_TOOL_NAME);
  // The arguments travel as text, not as a JSON object: paths a.h and b.h become
  // {"paths":["a.h","b.h"]}.
  call.function.arguments = platform::dump_compact(platform::Json{{"paths", paths}});
  llm::ToolsCompletion completion;
  completion.content = std::string(assistant_content);
  completion.tool_calls.push_back(std::move(call));
  completion.model = std::string(model);
  completion.finish_reason = "tool_calls";
  completion.raw_request_body = platform::Json::object();
  return completion;
}

}  // namespace host_chat_turn::side_calls::mise_agent
