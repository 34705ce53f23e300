/*
 * Adapts the resync's tool interface to the code index executor by translating the context record
 * and reducing the executor's outcome to either one JSON value or one error text.
 */
#include "host_chat_turn/resync/code_index_tools.hpp"

#include "code_index/tools/run_tool.hpp"

namespace host_chat_turn::resync {

platform::Result<platform::Json> CodeIndexResyncTools::run_tool(std::string_view tool_name, const platform::Json& args,
                                                                const ToolRunContext& context,
                                                                const workspace_files::paths::ChatBinding& binding) const {
  // A missing turn id is passed as an empty string, while a missing item id is passed as JSON
  // null.
  const code_index::tools::RunContext run{
      .run_id = context.run_id,
      .thread_id = context.thread_id,
      .turn_id = context.turn_id.value_or(""),
      .item_id = context.item_id ? platform::Json(*context.item_id) : platform::Json(),
      .workspace_root = context.workspace_root,
      .workspace_root_path = context.workspace_root_path,
      .attached_paths = context.attached_paths};
  auto result = code_index::tools::run_tool(tool_name, args, run, binding);
  if (!result) return platform::fail(std::move(result.error()));
  // The resync reads the blocks and inspections of the tool's value, which
  // the executor's result carries as its observation.
  if (result->error) return platform::fail(std::move(*result->error));
  // A rejected call is also a failure here, with its text as the reason, so the caller never takes
  // a rejection for file content.
  if (result->rejected) return platform::fail(std::move(result->text));
  return std::move(result->observation);
}

}  // namespace host_chat_turn::resync
