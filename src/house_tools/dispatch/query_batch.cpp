#include "house_tools/dispatch/query_batch.hpp"

#include <algorithm>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/inspect.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace house_tools::dispatch {

namespace {

void append_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

}  // namespace

std::vector<std::string> collect_queries(const Json& arguments) {
  std::vector<std::string> queries;
  if (std::string query = arg_string(arguments, "query"); !query.empty()) queries.push_back(std::move(query));
  for (std::string& query : collect_string_list(platform::find_member(arguments, "queries"))) {
    append_unique(queries, std::move(query));
  }
  return queries;
}

Json merged_query_arguments(const std::vector<ExpandedToolCall>& calls) {
  if (calls.empty()) return Json::object();
  Json arguments = calls.front().arguments;
  if (calls.size() == 1 || !arguments.is_object()) return arguments;
  std::vector<std::string> merged;
  for (const ExpandedToolCall& call : calls) {
    for (std::string& query : collect_queries(call.arguments)) append_unique(merged, std::move(query));
  }
  if (merged.empty()) return arguments;
  arguments["query"] = merged.front();
  if (merged.size() >= 2) arguments["queries"] = merged;
  return arguments;
}

namespace {

Json query_error_courier(const ExpandedToolCall& call, std::string_view message) {
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(QUERY_WIRE_KIND);
  courier["queries"] = collect_queries(call.arguments);
  courier["error"] = std::string(message);
  return courier;
}

}  // namespace

void execute_query_batch(const std::vector<ExpandedToolCall>& calls, const WorkspaceToolRunner* runner,
                         const RunContext& context, const workspace_files::paths::ChatBinding& binding,
                         HouseExecuteOut& out) {
  if (calls.empty()) return;
  auto fail_all = [&](const std::string& message) {
    for (const ExpandedToolCall& call : calls) {
      out.results.push_back(query_error_courier(call, message));
      out.tool_events.push_back(reject_event(call, message));
    }
  };
  if (runner == nullptr) return fail_all(route_not_available_text(calls.front()));

  auto job = [runner, arguments = merged_query_arguments(calls), context_copy = context, binding_copy = binding]() {
    return runner->run_tool(WORKSPACE_QUERY_TOOL, arguments, context_copy, binding_copy);
  };
  auto joined = platform::runtime::run_blocking(std::move(job));
  if (!joined) return fail_all(joined.error());
  if (!*joined) return fail_all(joined->error());
  const ToolResult& result = **joined;

  const ExpandedToolCall& first = calls.front();
  const std::vector<std::string> first_queries = collect_queries(first.arguments);
  const std::vector<std::string> inspected = inspect_paths_from_args_or_observation(Json::object(), result.observation);
  const Json* single = platform::find_member(result.observation, "singleMatchInspected");
  const bool single_match = single != nullptr && single->is_boolean() && single->get<bool>() && !inspected.empty();
  const std::vector<std::string> paths = collect_string_list(platform::find_member(result.observation, "paths"));
  const bool has_error = result.error && !result.error->empty();
  const std::string_view wire_kind = single_match ? INSPECT_WIRE_KIND : QUERY_WIRE_KIND;

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ExpandedToolCall& call = calls[i];
    std::vector<std::string> queries = collect_queries(call.arguments);
    if (queries.empty()) queries = first_queries;

    Json courier = courier_identity(call);
    courier["wireKind"] = std::string(wire_kind);
    courier["queries"] = queries;
    courier["paths"] = paths;
    if (single_match) {
      courier["inspectPaths"] = inspected;
      courier["queryFold"] = true;
    } else {
      courier["content"] = result.text;
    }
    if (has_error) courier["error"] = *result.error;
    out.results.push_back(std::move(courier));

    Json event = Json::object();
    event["id"] = call.id;
    event["name"] = call.name;
    event["args"] = call.arguments;
    event["status"] = has_error ? "error" : "done";
    event["label"] = has_error ? tool_face_label(call, std::string_view(*result.error)) : tool_face_label(call, {});
    event["result"] = result.text;
    Json observation = result.observation;
    if (i > 0 && observation.is_object()) {
      observation["internalOnly"] = true;
      observation["batchedInto"] = first.id;
    }
    event["observation"] = std::move(observation);
    event["metadata"] = Json{{"workspaceRuntime", true}};
    out.tool_events.push_back(stamp_wire_kind(std::move(event), wire_kind));
  }
}

}  // namespace house_tools::dispatch
