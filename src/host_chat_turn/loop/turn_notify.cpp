/*
 * Builds the JSON that a turn's window receives and picks the road it leaves by. A payload grows
 * in steps: the identifying body first, then the session, turn, wake and delta for a feed item,
 * and last the model settings, which dispatch_notify adds just before sending. The other functions
 * turn calls, usage and messages into JSON for feeds and traces. Nothing here keeps state, so what
 * a payload says depends on the arguments alone.
 */
#include "host_chat_turn/loop/turn_notify.hpp"

#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "llm/message_mapping.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

using platform::text::is_blank;
using platform::text::trim;

// A value of only spaces counts as missing, so " a " gives "a" and "  " gives none; callers can
// then test the optional alone.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return std::string(trim(*value));
}

Json base_body(const TurnAddress& address) {
  return base_body(address.job_id, address.chat_id, address.tavrin_mode, address.window_label, address.slot);
}

// With a missing or blank root the payload is left untouched, so a reader must accept that the
// member may be absent.
void stamp_workspace_root(Json& payload, const std::optional<std::string>& workspace_root) {
  if (workspace_root && !is_blank(*workspace_root)) payload["workspaceRoot"] = std::string(trim(*workspace_root));
}

namespace {

// {"provider", "model", "endpoint"?, "openRouterProvider"?}; never a key.
Json model_settings_json(const HostTurnLlmOverlay& overlay) {
  // Provider and model are written even when unset, as "", while the two optional members appear
  // only when there is something to say.
  Json settings = Json::object();
  settings["provider"] = overlay.provider.value_or("");
  settings["model"] = overlay.model.value_or("");
  if (overlay.endpoint && !is_blank(*overlay.endpoint)) settings["endpoint"] = std::string(trim(*overlay.endpoint));
  if (overlay.open_router_provider) settings["openRouterProvider"] = *overlay.open_router_provider;
  return settings;
}

}  // namespace

void dispatch_notify(const app_shell::AppHandle& app, turn_bus::HostTurnDispatch& bus, std::string_view kind,
                     Json payload, const std::optional<HostTurnLlmOverlay>& overlay) {
  // Replaces an "llm" member the payload may already hold; without an overlay the payload goes out
  // as the caller built it.
  if (overlay) payload["llm"] = model_settings_json(*overlay);
  if (kind == FEED_KIND) {
    bus.emit_feed_push(app, std::move(payload));
  } else {
    // A page loaded after the seal reads the stored turn, not a live one.
    if (kind == SEAL_KIND) bus.end_live_feed(platform::get_string(payload, "turnId").value_or(""));
    // The payload is moved away here, so the turn id has to be read from it before this call.
    bus.notify(app, kind, std::move(payload));
  }
}

Json feed_payload(const TurnAddress& address, std::string_view session_id, std::string_view turn_id,
                  std::uint32_t wake_index, Json delta) {
  Json payload = base_body(address);
  payload["sessionId"] = std::string(session_id);
  payload["turnId"] = std::string(turn_id);
  payload["wakeIndex"] = wake_index;
  payload["delta"] = std::move(delta);
  return payload;
}

// Keeps the nested form the calls arrived in, with name and arguments under "function", unlike the
// flat form of the expanded calls below.
Json transport_tool_calls_json(std::span<const llm::ToolCall> calls) {
  Json out = Json::array();
  for (const auto& call : calls) {
    out.push_back(Json{{"id", call.id},
                       {"type", "function"},
                       {"function", Json{{"name", call.function.name}, {"arguments", call.function.arguments}}}});
  }
  return out;
}

Json expanded_calls_full_json(std::span<const house_tools::wire::ExpandedToolCall> calls) {
  Json out = Json::array();
  for (const auto& call : calls) out.push_back(call.to_json());
  return out;
}

Json expanded_calls_brief_json(std::span<const house_tools::wire::ExpandedToolCall> calls) {
  Json out = Json::array();
  for (const auto& call : calls) {
    out.push_back(Json{{"id", call.id}, {"name", call.name}, {"transportToolCallId", call.transport_tool_call_id}});
  }
  return out;
}

Json usage_json(const llm::LlmUsage& usage) {
  return Json{{"prompt_tokens", usage.prompt_tokens},
              {"completion_tokens", usage.completion_tokens},
              {"total_tokens", usage.total_tokens},
              {"cached_tokens", usage.cached_tokens},
              {"cost", usage.cost}};
}

Json messages_json_for_trace(const std::vector<llm::ChatMessage>& messages, std::string_view model) {
  Json out = Json::array();
  // Each mapped message is moved into the array; the caller's messages are const and stay as they
  // were.
  for (Json& message : llm::messages_for_provider(messages, model)) out.push_back(std::move(message));
  return out;
}

}  // namespace host_chat_turn::loop
