#include "house_tools/dispatch/inspect.hpp"

#include <algorithm>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::dispatch {

std::vector<std::string> inspect_paths_from_args_or_observation(const Json& arguments, const Json& observation) {
  std::vector<std::string> paths = collect_string_list(platform::find_member(arguments, "paths"));
  if (paths.empty()) {
    const std::string single = arg_string(arguments, "path");
    if (!single.empty()) paths.push_back(single);
  }
  if (paths.empty()) {
    paths = collect_string_list(platform::find_member(observation, "paths"));
    if (const Json* blocks = platform::find_member(observation, "blocks"); blocks != nullptr && blocks->is_array()) {
      for (const Json& block : *blocks) {
        const std::string path = arg_string(block, "path");
        if (!path.empty()) paths.push_back(path);
      }
    }
  }
  std::vector<std::string> unique;
  for (std::string& path : paths) {
    if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(std::move(path));
  }
  return unique;
}

namespace {

// Identity, "wireKind": "inspect", the arguments' paths and "error" (kept even when empty).
Json inspect_error_courier(const ExpandedToolCall& call, std::string_view error) {
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(INSPECT_WIRE_KIND);
  courier["inspectPaths"] = inspect_paths_from_args_or_observation(call.arguments, Json::object());
  courier["error"] = std::string(error);
  return courier;
}

}  // namespace

void execute_inspect(const ExpandedToolCall& call, const WorkspaceToolRunner* runner, const RunContext& context,
                     const workspace_files::paths::ChatBinding& binding, HouseExecuteOut& out) {
  auto fail_with = [&](const std::string& message) {
    out.results.push_back(inspect_error_courier(call, message));
    out.tool_events.push_back(reject_event(call, message));
  };
  if (runner == nullptr) {
    fail_with(route_not_available_text(call));
    return;
  }
  // The job owns its copies, so nothing of the round is shared with the pool.
  auto job = [runner, tool = wire::persist_alias_to_house(call.name), arguments = call.arguments,
              context_copy = context, binding_copy = binding]() {
    return runner->run_tool(tool, arguments, context_copy, binding_copy);
  };
  auto joined = platform::runtime::run_blocking(std::move(job));
  if (!joined) return fail_with(joined.error());
  if (!*joined) return fail_with(joined->error());
  const ToolResult& result = **joined;

  const bool has_error = result.error && !result.error->empty();
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(INSPECT_WIRE_KIND);
  courier["inspectPaths"] = inspect_paths_from_args_or_observation(call.arguments, result.observation);
  if (has_error) courier["error"] = *result.error;
  out.results.push_back(std::move(courier));

  Json event = Json::object();
  event["id"] = call.id;
  event["name"] = call.name;
  event["args"] = call.arguments;
  event["status"] = has_error || result.rejected ? "error" : "done";
  event["label"] = has_error ? tool_face_label(call, std::string_view(*result.error)) : tool_face_label(call, {});
  event["result"] = result.text;
  event["observation"] = result.observation;
  event["metadata"] = Json{{"workspaceRuntime", true}};
  out.tool_events.push_back(stamp_wire_kind(std::move(event), INSPECT_WIRE_KIND));
}

}  // namespace house_tools::dispatch
