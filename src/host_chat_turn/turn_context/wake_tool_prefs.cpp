/*
 * Reads a window's preferences from JSON, where a setting may go by a camelCase or a snake_case
 * name. Both parsers go through find_either, so the order of preference between the two spellings
 * is decided in one place.
 */
#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"

#include "platform/text/trim.hpp"

namespace host_chat_turn::turn_context {

using platform::Json;

// A camelCase member wins by being present, whatever its value: with {"houseBrowser": "yes",
// "house_browser": false} the string is found, flag() rejects it and the fallback true stands.
const Json* find_either(const Json& object, std::string_view camel, std::string_view snake) {
  const Json* found = platform::find_member(object, camel);
  return found != nullptr ? found : platform::find_member(object, snake);
}

namespace {

bool flag(const Json& prefs, std::string_view camel, std::string_view snake, bool fallback) {
  const Json* value = find_either(prefs, camel, snake);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

WakeToolPrefs parse_wake_tool_prefs(const Json& value) {
  const Json* found = find_either(value, "wakeToolPrefs", "wake_tool_prefs");
  const Json prefs = found != nullptr ? *found : Json();
  WakeToolPrefs out;
  // These fallbacks repeat the initialisers in WakeToolPrefs and override them, so a changed
  // default has to be changed in both places.
  out.house_whiteboard = flag(prefs, "houseWhiteboard", "house_whiteboard", true);
  out.house_snippets = flag(prefs, "houseSnippets", "house_snippets", true);
  out.house_browser = flag(prefs, "houseBrowser", "house_browser", true);
  out.has_open_router_key = flag(prefs, "hasOpenRouterKey", "has_open_router_key", false);
  out.quality_gate_enabled = flag(prefs, "qualityGateEnabled", "quality_gate_enabled", false);
  return out;
}

std::string quorvex_auth_string(const Json& prefs, std::string_view camel, std::string_view snake) {
  const Json* auth = find_either(prefs, "quorvexAuth", "quorvex_auth");
  if (auth == nullptr) return {};
  const Json* value = find_either(*auth, camel, snake);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

}  // namespace host_chat_turn::turn_context
