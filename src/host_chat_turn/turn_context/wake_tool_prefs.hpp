#pragma once

// The house-tool preferences a chat window sends with a turn, plus the facts
// the turn loop fills in before each wake. Only JSON booleans count; any
// other value leaves the default.

#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace host_chat_turn::turn_context {

struct WakeToolPrefs {
  bool house_whiteboard = true;
  bool house_snippets = true;
  bool house_browser = true;
  bool has_open_router_key = false;
  bool quality_gate_enabled = false;
  // Filled by the turn loop before each wake.
  bool mcp_servers_present = false;
  bool open_router_seat = false;
  bool quorvex_seat = false;
  bool browser_seat = false;
  bool folder_bound = false;
};

// Reads value["wakeToolPrefs"] (else value["wake_tool_prefs"]).
WakeToolPrefs parse_wake_tool_prefs(const platform::Json& value);

// A member under its camelCase name, else under its snake_case name.
const platform::Json* find_either(const platform::Json& object, std::string_view camel, std::string_view snake);

// P["quorvexAuth"] (else P["quorvex_auth"]), in it [camel] (else [snake]);
// a string trimmed, anything else empty.
std::string quorvex_auth_string(const platform::Json& prefs, std::string_view camel, std::string_view snake);

}  // namespace host_chat_turn::turn_context
