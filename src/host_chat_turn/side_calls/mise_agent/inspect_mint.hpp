#pragma once

// The read that the preparation answer's files turn into before the first
// wake: the answer's paths widened by the workspace files they import, and
// the completion that carries one "workspace_read_files" call naming them,
// so the loop can run and seat it exactly like a read the model asked for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"

namespace host_chat_turn::side_calls::mise_agent {

inline constexpr std::string_view INSPECT_CALL_ID = "call_mise_inspect";
inline constexpr std::string_view INSPECT_TOOL_NAME = "workspace_read_files";

// `paths` followed by the indexed files they import, as the code index of
// the workspace knows them. Never fails: without a root, a cache folder or
// an index the paths come back as given.
std::vector<std::string> close_inspect_paths(const std::optional<std::string>& workspace_root,
                                             const std::vector<std::string>& paths);

// One call of INSPECT_TOOL_NAME with id INSPECT_CALL_ID whose arguments are
// the compact {"paths": [...]}, finishing as "tool_calls", with no reasoning
// and no usage.
llm::ToolsCompletion inspect_completion(std::string_view model, const std::vector<std::string>& paths,
                                        std::string_view assistant_content);

}  // namespace host_chat_turn::side_calls::mise_agent
