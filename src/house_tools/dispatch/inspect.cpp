#include "house_tools/dispatch/inspect.hpp"

#include <algorithm>

#include <cerrno>

#include "code_index/tools/tool_args.hpp"
#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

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

// The asked paths and, after them, the name each file read is printed by
// where no asked path has its key: a path asked with an escape in upper case
// or a backslash not doubled names its file as the read printed it too, so
// that the seats and blocks of that file are matched to this read.
std::vector<std::string> with_printed_names(std::vector<std::string> paths, const Json& observation) {
  const Json* inspections = platform::find_member(observation, "inspections");
  if (inspections == nullptr || !inspections->is_array()) return paths;
  std::vector<std::string> keys;
  for (const auto& path : paths) keys.push_back(workspace_files::paths::tip_path_key(path));
  for (const Json& inspection : *inspections) {
    const std::string printed = arg_string(inspection, "path");
    if (printed.find('\\') == std::string::npos) continue;
    std::string key = workspace_files::paths::tip_path_key(printed);
    if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    paths.push_back(printed);
  }
  return paths;
}

// Identity, "wireKind": "inspect", the arguments' paths and "error" (kept even when empty).
Json inspect_error_courier(const ExpandedToolCall& call, std::string_view error) {
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(INSPECT_WIRE_KIND);
  courier["inspectPaths"] = inspect_paths_from_args_or_observation(call.arguments, Json::object());
  courier["error"] = std::string(error);
  return courier;
}

}  // namespace

namespace {

// A read fails as a whole when one of its files cannot be read. The person
// is then shown what the model is told, path by path (the seating reads the
// paths one by one as well): what was read, and each file that was not, with
// why.
struct PathFailure {
  std::string path;
  std::string error;
};

struct ReadOutcome {
  platform::Result<ToolResult> whole;
  // Filled only when the whole read failed: the paths read alone.
  std::vector<Json> inspections;
  std::vector<PathFailure> failures;
};

ReadOutcome read_paths(const WorkspaceToolRunner& runner, const std::string& tool, const Json& arguments,
                       const RunContext& context, const workspace_files::paths::ChatBinding& binding) {
  ReadOutcome outcome{runner.run_tool(tool, arguments, context, binding), {}, {}};
  if (outcome.whole) return outcome;
  const std::vector<std::string> paths = code_index::tools::collect_string_array(arguments, "paths");
  if (paths.empty()) return outcome;
  const std::string whole_error = outcome.whole.error();
  for (const std::string& path : paths) {
    // One path alone failed as the whole did: it is not read a second time.
    if (paths.size() == 1) {
      outcome.failures.push_back({path, whole_error});
      break;
    }
    auto alone = runner.run_tool(tool, Json{{"paths", Json::array({path})}}, context, binding);
    if (!alone || (alone->error && !alone->error->empty())) {
      outcome.failures.push_back({path, alone ? *alone->error : alone.error()});
      continue;
    }
    if (const Json* list = platform::find_member(alone->observation, "inspections"); list != nullptr && list->is_array()) {
      for (const Json& inspection : *list) outcome.inspections.push_back(inspection);
    }
  }
  return outcome;
}

// "denied" when the system refused to open the file; "not_found" when the
// workspace's file policy hides it (it reads as no file at all); else
// "failed".
std::string failure_reason(std::string_view error) {
  const std::string_view trimmed = platform::text::trim(error);
  if (trimmed == platform::fs::os_text(EACCES) || trimmed == platform::fs::os_text(EPERM)) return "denied";
  if (trimmed == workspace_files::policy::HIDDEN_REFUSAL) return "not_found";
  return "failed";
}

Json unread_paths(const std::vector<PathFailure>& failures) {
  Json list = Json::array();
  for (const auto& failure : failures) {
    list.push_back(Json{{"error", failure.error}, {"path", failure.path}, {"reason", failure_reason(failure.error)}});
  }
  return list;
}

// The answer of the paths that were read, with a paragraph for each that was
// not, in the form of the misses' ("FILE INSPECTED: ...").
ToolResult partial_result(ReadOutcome& outcome) {
  ToolResult result = code_index::tools::read_result_of_inspections(std::move(outcome.inspections));
  for (const auto& failure : outcome.failures) {
    if (!result.text.empty()) result.text += "\n\n---\n\n";
    result.text += "FILE NOT READ: " + failure.path + "\n\n" + failure.error;
  }
  result.observation["unreadPaths"] = unread_paths(outcome.failures);
  return result;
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
    return read_paths(*runner, tool, arguments, context_copy, binding_copy);
  };
  auto joined = platform::runtime::run_blocking(std::move(job));
  if (!joined) return fail_with(joined.error());
  ReadOutcome& outcome = *joined;
  if (!outcome.whole && outcome.failures.empty()) return fail_with(outcome.whole.error());
  if (!outcome.whole) {
    const std::string whole_error = outcome.whole.error();
    // Nothing was read or looked at: the call failed, and the card names
    // each file with why.
    if (outcome.inspections.empty()) {
      out.results.push_back(inspect_error_courier(call, whole_error));
      Json event = reject_event(call, whole_error);
      event["observation"]["unreadPaths"] = unread_paths(outcome.failures);
      out.tool_events.push_back(std::move(event));
      return;
    }
    outcome.whole = partial_result(outcome);
  }
  const ToolResult& result = *outcome.whole;

  const bool has_error = result.error && !result.error->empty();
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(INSPECT_WIRE_KIND);
  courier["inspectPaths"] = with_printed_names(inspect_paths_from_args_or_observation(call.arguments, result.observation),
                                               result.observation);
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
