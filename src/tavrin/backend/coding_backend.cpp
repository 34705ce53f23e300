/*
 * Tells whether a name is one of five accepted workspace tool names, matched exactly and
 * case-sensitively.
 */
#include "tavrin/backend/coding_backend.hpp"

namespace tavrin::backend {

bool is_backend_workspace_tool(std::string_view name) {
  return name == "files_to_pass_coding_agent_this_turn" || name == "inspect_file" || name == "search_repo" ||
         name == "research.codebase" || name == "research_codebase";
}

}  // namespace tavrin::backend
