#include "house_tools/dispatch/couriers.hpp"

#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::dispatch {

std::string_view stopped_call_text() {
  return platform::runtime::program_closing() ? PROGRAM_CLOSED_CALL_TEXT : STOPPED_BY_USER_TEXT;
}

bool ended_by_stop(std::string_view error, const platform::runtime::CancellationToken& token) {
  return token.is_cancelled() && (error == CANCELLED_SENTINEL || error == STOPPED_SENTINEL);
}

ToolKind family_of_name(std::string_view name) {
  const wire::DesktopAgentToolDef* row = wire::resolve_row(name);
  return row == nullptr ? ToolKind::Unresolved : row->kind;
}

ToolKind family_of(const ExpandedToolCall& call) { return family_of_name(call.name); }

std::string_view family_wire_kind(ToolKind family) {
  if (family == ToolKind::QuorvexAnalyze) return "observer";
  return wire::card_wire_kind(family);
}

Json stamp_wire_kind(Json record, std::string_view kind) {
  record["wireKind"] = std::string(kind);
  Json& metadata = record["metadata"];
  if (metadata.is_object()) {
    metadata["wireKind"] = std::string(kind);
  } else {
    metadata = Json{{"workspaceRuntime", true}, {"wireKind", std::string(kind)}};
  }
  return record;
}

std::string tool_face_label(const ExpandedToolCall& call, const std::optional<std::string_view>& error) {
  const ToolKind family = family_of(call);
  return error ? wire::error_label(family, *error) : wire::done_label(family);
}

Json courier_identity(const ExpandedToolCall& call) {
  return Json{{"id", call.id},
              {"name", call.name},
              {"transportToolCallId", call.transport_tool_call_id},
              {"emittedArguments", call.arguments}};
}

Json reject_courier(const ExpandedToolCall& call, std::string_view message) {
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(REJECT_WIRE_KIND);
  courier["error"] = std::string(message);
  return courier;
}

Json stopped_courier(const ExpandedToolCall& call, std::string_view message) {
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(family_wire_kind(family_of(call)));
  courier["stopped"] = true;
  courier["error"] = std::string(message);
  return courier;
}

namespace {

Json failed_event(const ExpandedToolCall& call, std::string_view status, std::string_view message, Json metadata) {
  const ToolKind family = family_of(call);
  Json event = Json::object();
  event["id"] = call.id;
  event["name"] = call.name;
  event["args"] = call.arguments;
  event["status"] = std::string(status);
  event["label"] = wire::error_label(family, message);
  event["result"] = std::string(message);
  event["error"] = std::string(message);
  event["observation"] = Json{{"kind", call.name}, {"summary", std::string(message)}};
  event["metadata"] = std::move(metadata);
  return stamp_wire_kind(std::move(event), family_wire_kind(family));
}

}  // namespace

Json reject_event(const ExpandedToolCall& call, std::string_view message) {
  return failed_event(call, "error", message, Json{{"workspaceRuntime", true}});
}

// The card closes under its stopped title ("Terminal stopped"), never as
// failed: the call did not fail, it was stopped.
Json stopped_event(const ExpandedToolCall& call, std::string_view message) {
  Json event = failed_event(
      call, "stopped", message,
      Json{{"workspaceRuntime", true}, {"streamedToolStart", false}, {"streamedSemanticToolStart", false}});
  event["label"] = wire::stopped_label(family_of(call));
  return event;
}

void push_error(HouseExecuteOut& out, const ExpandedToolCall& call, Json courier, std::string_view message) {
  out.results.push_back(std::move(courier));
  out.tool_events.push_back(reject_event(call, message));
}

void push_stopped(HouseExecuteOut& out, const ExpandedToolCall& call, Json courier) {
  const std::string_view why = stopped_call_text();
  if (!courier.is_object()) courier = courier_identity(call);
  courier["stopped"] = true;
  courier["error"] = std::string(why);
  out.results.push_back(std::move(courier));
  out.tool_events.push_back(stopped_event(call, why));
}

void push_ok_with_label(HouseExecuteOut& out, const ExpandedToolCall& call, Json courier, std::string_view result,
                        Json observation, const std::optional<std::string_view>& label) {
  const ToolKind family = family_of(call);
  out.results.push_back(std::move(courier));
  Json event = Json::object();
  event["id"] = call.id;
  event["name"] = call.name;
  event["args"] = call.arguments;
  event["status"] = "done";
  const std::string_view trimmed = label ? platform::text::trim(*label) : std::string_view();
  event["label"] = trimmed.empty() ? wire::done_label(family) : std::string(trimmed);
  event["result"] = std::string(result);
  event["observation"] = std::move(observation);
  event["metadata"] = Json{{"workspaceRuntime", true}};
  out.tool_events.push_back(stamp_wire_kind(std::move(event), family_wire_kind(family)));
}

HouseExecuteOut HouseExecuteOut::reject_all(const std::vector<ExpandedToolCall>& calls, std::string_view message) {
  HouseExecuteOut out;
  for (const ExpandedToolCall& call : calls) {
    out.results.push_back(reject_courier(call, message));
    out.tool_events.push_back(reject_event(call, message));
  }
  return out;
}

namespace {

// "Chat `{}` has no folder bind. ..." with the thread id as given.
std::string unbound_folder_message(std::string_view thread_id) {
  return "Chat `" + std::string(thread_id) +
         "` has no folder bind. File inspection, file mutation, and terminal tools are unavailable until the user "
         "opens a folder.";
}

}  // namespace

void reject_unbound_folder_io(const ExpandedToolCall& call, std::string_view thread_id, HouseExecuteOut& out) {
  const std::string message = unbound_folder_message(thread_id);
  out.results.push_back(reject_courier(call, message));
  out.tool_events.push_back(reject_event(call, message));
}

}  // namespace house_tools::dispatch
