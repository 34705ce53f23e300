/*
 * Builds the courier and event pair for the three ways a mutation call can end. Both halves start
 * from a common head copied from the call, and each builder adds what its ending needs. Only the
 * applied ending runs the file checks and toolchain lookup, which write into the courier and are
 * then copied to the event. The batch route reads completedChanges, applyFailures and stopped back
 * from the courier, so those keys have to keep their names and shapes.
 */
#include "house_tools/mutations/outcomes.hpp"

#include "house_tools/mutations/checks.hpp"
#include "house_tools/mutations/texts.hpp"
#include "house_tools/mutations/toolchains.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;

Json courier_head(const wire::ExpandedToolCall& call) {
  return Json{{"id", call.id},
              {"name", call.name},
              {"transportToolCallId", call.transport_tool_call_id},
              {"emittedArguments", call.arguments},
              {"wireKind", "mutation"}};
}

// The metadata object must exist from the start, since the stopped ending writes into it and the
// batch route fills it only when it is already there.
Json event_head(const wire::ExpandedToolCall& call, std::string_view status) {
  return Json{{"id", call.id},          {"name", call.name},
              {"args", call.arguments}, {"status", std::string(status)},
              {"wireKind", "mutation"}, {"metadata", Json{{"workspaceRuntime", true}, {"wireKind", "mutation"}}}};
}

}  // namespace

MutationApplyOut mutation_ok(const MutationScope& scope, const wire::ExpandedToolCall& call,
                             const std::vector<Json>& completed, const std::vector<Json>& failures) {
  std::string error;
  // An error text is made only when nothing was completed. With one change done and one failed,
  // the courier has applyFailures but no error, and the event says "done".
  if (completed.empty()) {
    for (const auto& failure : failures) {
      const auto message = platform::get_string(failure, "message");
      if (!message || platform::text::is_blank(*message)) continue;
      if (!error.empty()) error += "\n\n";
      error += *message;
    }
    // Covers both an empty failure list and one whose messages are all blank.
    if (error.empty()) error = NO_COMPLETED_CHANGES_TEXT;
  }
  Json inspect_paths = Json::array();
  // Collected for partly successful calls too, so the failed files are named even when others were
  // written.
  for (const auto& failure : failures) {
    if (auto path = platform::get_string(failure, "path")) {
      const std::string_view trimmed = platform::text::trim(*path);
      if (!trimmed.empty()) inspect_paths.push_back(std::string(trimmed));
    }
  }
  MutationApplyOut out;
  out.courier = courier_head(call);
  Json for_courier = Json::array();
  for (const auto& change : completed) {
    // Trims a copy; the event below takes the untouched list and so keeps the disk diff.
    Json trimmed = change;
    trimmed.erase(std::string(DISK_DIFF_KEY));
    for_courier.push_back(std::move(trimmed));
  }
  out.courier["completedChanges"] = std::move(for_courier);
  if (!failures.empty()) out.courier["applyFailures"] = failures;
  if (!inspect_paths.empty()) out.courier["inspectPaths"] = std::move(inspect_paths);
  if (!error.empty()) out.courier["error"] = error;
  // Earlier reads are released only if something was written; a call that changed nothing passes
  // no release on, whatever its arguments say.
  if (!completed.empty()) {
    Json released = Json::array();
    if (const Json* list = platform::find_member(call.arguments, "previous_file_reads_no_longer_needed");
        list != nullptr && list->is_array()) {
      for (const auto& entry : *list) {
        if (!entry.is_string()) continue;
        const std::string_view trimmed = platform::text::trim(entry.get_ref<const std::string&>());
        if (!trimmed.empty()) released.push_back(std::string(trimmed));
      }
    }
    if (!released.empty()) out.courier["previous_file_reads_no_longer_needed"] = std::move(released);
  }
  out.event = event_head(call, completed.empty() ? "error" : "done");
  out.event["result"] = error.empty() ? std::string("ok") : error;
  out.event["observation"] = Json{{"kind", call.name}, {"completed_changes", completed}, {"apply_failures", failures}};

  // Both steps write into the finished courier, so they must run before the loop that copies their
  // keys. A key that was not set is simply left out of the event.
  attach_architecture_file_checks(scope, out.courier, completed);
  attach_architecture_toolchains(scope, out.courier, completed);
  for (std::string_view key : {"architectureFileChecks", "architectureToolchains"}) {
    if (const Json* value = platform::find_member(out.courier, key))
      out.event["observation"][std::string(key)] = *value;
  }
  return out;
}

// Also serves refused, declined and unanswered calls, which may pass an empty path; the failure
// then keeps the empty text and inspectPaths is omitted.
MutationApplyOut mutation_error(const wire::ExpandedToolCall& call, std::string_view path, std::string_view message) {
  const Json failure{
      {"code", std::string(CODE_WRITE_FAILED)}, {"message", std::string(message)}, {"path", std::string(path)}};
  MutationApplyOut out;
  out.courier = courier_head(call);
  out.courier["completedChanges"] = Json::array();
  out.courier["applyFailures"] = Json::array({failure});
  out.courier["error"] = std::string(message);
  if (!platform::text::trim(path).empty()) out.courier["inspectPaths"] = Json::array({std::string(path)});
  out.event = event_head(call, "error");
  out.event["result"] = std::string(message);
  out.event["error"] = std::string(message);
  out.event["observation"] =
      Json{{"kind", call.name}, {"summary", std::string(message)}, {"apply_failures", Json::array({failure})}};
  return out;
}

// An error text is set here as well, so readers must look at "stopped" to tell this ending from a
// failure.
MutationApplyOut mutation_stopped(const wire::ExpandedToolCall& call, std::string_view message) {
  MutationApplyOut out;
  out.courier = courier_head(call);
  out.courier["completedChanges"] = Json::array();
  out.courier["applyFailures"] = Json::array();
  out.courier["stopped"] = true;
  out.courier["error"] = std::string(message);
  out.event = event_head(call, "stopped");
  out.event["result"] = std::string(message);
  out.event["observation"] = Json{{"kind", call.name}, {"summary", std::string(message)}};
  out.event["metadata"]["streamedToolStart"] = false;
  out.event["metadata"]["streamedSemanticToolStart"] = false;
  return out;
}

}  // namespace house_tools::mutations
