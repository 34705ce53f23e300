/*
 * Turns a runtime tool event into the events that are stored, and copies the display fields of a
 * tool card from one JSON object to another. An event that `is_durable` accepts passes straight
 * through. Otherwise the call id is settled first, then a call event is built, and a result event
 * joins it when the status or an outcome field says there is one. Both built events take their
 * label and wire kind from the same source through `stamp_durable_paint_face`.
 */
#include "workspace_brain/raw_event_conversion.hpp"

#include <optional>
#include <string>

#include "platform/text/text.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/usage.hpp"

namespace workspace_brain {
namespace {

using platform::Json;

std::string trimmed_string_or_empty(const Json& event, std::string_view key) {
  auto text = platform::get_string(event, key);
  return text ? std::string(platform::text::trim(*text)) : std::string();
}

std::optional<std::string> face_member(const Json& source, std::string_view key) {
  if (auto own = trimmed_text_field(source, key)) return own;
  if (const Json* metadata = platform::find_member(source, "metadata")) return trimmed_text_field(*metadata, key);
  return std::nullopt;
}

// A "message" without a role but with a name is really a tool event: `raw_event_values` stores a
// missing type as "message", so such an event must still be converted when it is read back.
// {"type":"message","name":"grep"} gives false; adding "role":"user" gives true.
bool is_durable(const Json& event) {
  const std::string type = trimmed_string_or_empty(event, "type");
  if (type != "system" && type != "message" && type != "tool_call" && type != "tool_result") return false;
  if (type != "message") return true;
  const bool stored_tool = trimmed_string_or_empty(event, "role").empty() &&
                           !trimmed_string_or_empty(event, "name").empty();
  return !stored_tool;
}

bool present_not_null(const Json& event, std::string_view key) {
  const Json* member = platform::find_member(event, key);
  return member != nullptr && !member->is_null();
}

bool present_text_like(const Json& event, std::string_view key) {
  const Json* member = platform::find_member(event, key);
  if (member == nullptr || member->is_null()) return false;
  return !member->is_string() || !platform::text::is_blank(member->get_ref<const std::string&>());
}

}  // namespace

void stamp_durable_paint_face(const Json& source, Json& target) {
  const auto label = face_member(source, "label");
  const auto wire_kind = face_member(source, "wireKind");
  Json metadata = Json::object();
  // The source's metadata object replaces the target's and is not merged with it; the target's own
  // is the fallback. With neither, a label alone still creates a metadata object.
  if (const Json* own = platform::find_member(source, "metadata"); own && own->is_object()) {
    metadata = *own;
  } else if (const Json* existing = platform::find_member(target, "metadata"); existing && existing->is_object()) {
    metadata = *existing;
  }
  if (label) {
    target["label"] = *label;
    metadata["label"] = *label;
  }
  if (wire_kind) {
    target["wireKind"] = *wire_kind;
    metadata["wireKind"] = *wire_kind;
  }
  // An empty result leaves whatever the target had under "metadata" untouched, which
  // `raw_event_values` relies on for metadata that is not an object.
  if (!metadata.empty()) target["metadata"] = std::move(metadata);
}

std::vector<Json> durable_raw_events_from_runtime_tool_event(const Json& event, std::string_view fallback_created_at) {
  if (is_durable(event)) return {event};

  std::string call_id;
  if (auto id = platform::get_string(event, "id")) {
    call_id = *id;
  } else if (auto tool_call_id = platform::get_string(event, "toolCallId")) {
    call_id = *tool_call_id;
  }
  call_id = std::string(platform::text::trim(call_id));
  // Without an id the call and its result could not be linked, so the event yields nothing.
  if (call_id.empty()) return {};

  const std::string created_at =
      trimmed_text_field(event, "createdAt").value_or(std::string(fallback_created_at));
  const std::string name = platform::get_string(event, "name").value_or("");
  const std::string status = platform::get_string(event, "status").value_or("running");

  Json call = Json::object();
  call["id"] = call_id;
  call["type"] = "tool_call";
  call["toolCallId"] = call_id;
  call["name"] = name;
  const Json* args = platform::find_member(event, "args");
  call["args"] = args != nullptr ? *args : Json::object();
  call["status"] = status;
  call["createdAt"] = created_at;
  stamp_durable_paint_face(event, call);

  // The status "running", also the default, gives no result event by itself, but a result or
  // observation that is not null, or a display result or error that is not blank, does.
  const bool has_outcome = status != "running" || present_not_null(event, "result") ||
                           present_text_like(event, "displayResult") || present_text_like(event, "error") ||
                           present_not_null(event, "observation");
  if (!has_outcome) return {std::move(call)};

  Json result = Json::object();
  // Call "c1" gives the result id "c1:result": the ids differ, while `toolCallId` "c1" ties the
  // pair together.
  result["id"] = call_id + ":result";
  result["type"] = "tool_result";
  result["toolCallId"] = call_id;
  result["name"] = name;
  result["status"] = status;
  result["createdAt"] = created_at;
  for (std::string_view key : {"result", "displayResult", "error"}) {
    if (auto text = coerce_tool_text_field(platform::find_member(event, key))) {
      result[std::string(key)] = std::move(*text);
    }
  }
  if (present_not_null(event, "observation")) result["observation"] = *platform::find_member(event, "observation");
  stamp_durable_paint_face(event, result);
  return {std::move(call), std::move(result)};
}

}  // namespace workspace_brain
