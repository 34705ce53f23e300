/*
 * Turns a run context from JSON into its plain record and writes a tool result back out as JSON.
 * Reading goes through a wire struct with optional texts, which the conversion then flattens, so
 * later code sees plain strings.
 */
#include "code_index/tools/run_context.hpp"

#include "platform/json_record/json_record.hpp"

namespace code_index::tools {

namespace {

// The wire form: null reads as absent for the texts; the attached paths
// refuse null when the key is given.
struct RunContextWire {
  std::optional<std::string> run_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> turn_id;
  platform::Json item_id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> workspace_root_path;
  std::vector<std::string> attached_paths;

  // The reader is built on first use and shared by later calls; C++ guards that first
  // initialisation across threads. The order of the entries matters as well, since the array form
  // is read by position.
  static const platform::json_record::RecordReader<RunContextWire>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<RunContextWire>("RunContext")
                                   .optional("runId", &RunContextWire::run_id)
                                   .optional("threadId", &RunContextWire::thread_id)
                                   .optional("turnId", &RunContextWire::turn_id)
                                   .optional("itemId", &RunContextWire::item_id)
                                   .optional("workspaceRoot", &RunContextWire::workspace_root)
                                   .optional("workspaceRootPath", &RunContextWire::workspace_root_path)
                                   .optional("attachedPaths", &RunContextWire::attached_paths);
    return reader;
  }
};

}  // namespace

platform::Result<RunContext> read_run_context(const platform::Json& value) {
  auto wire = VV_TRY(RunContextWire::json_reader().read_value(value));
  // Absent, null and "" all end as the empty string, so code using the record cannot tell them
  // apart.
  return RunContext{.run_id = wire.run_id.value_or(""),
                    .thread_id = wire.thread_id.value_or(""),
                    .turn_id = wire.turn_id.value_or(""),
                    .item_id = std::move(wire.item_id),
                    .workspace_root = wire.workspace_root.value_or(""),
                    .workspace_root_path = wire.workspace_root_path.value_or(""),
                    .attached_paths = std::move(wire.attached_paths)};
}

platform::OrderedJson ToolResult::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["text"] = text;
  // Going through compact text converts between the two JSON types and rebuilds the observation
  // with its keys in the order the dump wrote them.
  out["observation"] = platform::OrderedJson::parse(platform::dump_compact(observation));
  if (rejected) out["rejected"] = true;
  if (error) out["error"] = *error;
  return out;
}

}  // namespace code_index::tools
