/*
 * Turns parsed invokes into tool calls in two steps. First every usable invoke becomes one or more
 * payloads, objects with an "action" and, where given, "arguments"; then the payloads are merged
 * by tool name and numbered. The order of the payloads matters, since it decides which of two
 * calls to the same tool is kept.
 */
#include "llm/dsml/classic_tool_calls.hpp"

#include <algorithm>
#include <string>

#include "platform/text/text.hpp"
#include "llm/dsml/recovered_ids.hpp"

namespace llm::dsml {

namespace {

using platform::Json;
using platform::text::trim;

constexpr std::string_view MULTI_ACTION_ENVELOPE = "swissarmyknife";

bool has_action(const Json& payload) {
  const auto action = platform::get_string(payload, "action");
  return action && !platform::text::is_blank(*action);
}

void append_actions_of(const Json& array, std::vector<Json>& payloads) {
  for (const Json& element : array) {
    if (has_action(element)) payloads.push_back(element);
  }
}

// Tries three shapes in turn: a "payloads" list, given as an array or as a string holding one; the
// arguments as a single action; and last an object whose keys are action names. An array ends the
// search even when none of its elements has an action.
void envelope_payloads(const Json& arguments, std::vector<Json>& payloads) {
  if (const Json* listed = platform::find_member(arguments, "payloads")) {
    if (listed->is_array()) {
      append_actions_of(*listed, payloads);
      return;
    }
    if (listed->is_string()) {
      auto parsed = platform::parse_json(listed->get_ref<const std::string&>());
      if (parsed && parsed->is_array()) {
        append_actions_of(*parsed, payloads);
        return;
      }
    }
  }
  if (has_action(arguments)) {
    payloads.push_back(arguments);
    return;
  }
  if (!arguments.is_object()) return;
  for (const auto& [key, value] : arguments.items()) {
    const std::string_view action = trim(key);
    // In this last shape {"files.read": {"path": "a"}, "note": "x"} gives one payload, for
    // "files.read"; "note" is passed over because its value is no object.
    if (action.empty() || action == MULTI_ACTION_ENVELOPE || !value.is_object()) continue;
    payloads.push_back(Json{{"action", std::string(action)}, {"arguments", value}});
  }
}

std::vector<Json> payloads_of(const std::vector<DsmlInvoke>& invokes) {
  std::vector<Json> payloads;
  for (const DsmlInvoke& invoke : invokes) {
    const std::string_view name = trim(invoke.name);
    if (name == MULTI_ACTION_ENVELOPE) {
      envelope_payloads(invoke.arguments, payloads);
    } else if (name.find_first_of("._") != std::string_view::npos) {
      // Arguments may come wrapped in a member of that same name; without it the invoke's own
      // arguments are used whole.
      const Json* nested = platform::find_member(invoke.arguments, "arguments");
      payloads.push_back(
          Json{{"action", std::string(name)}, {"arguments", nested ? *nested : invoke.arguments}});
    }
  }
  return payloads;
}

}  // namespace

std::vector<ToolCall> invokes_to_classic_tool_calls(
    const std::vector<DsmlInvoke>& invokes) {
  // A sorted object gives both the later-wins rule and the name order.
  Json by_tool = Json::object();
  for (const Json& payload : payloads_of(invokes)) {
    const auto action = platform::get_string(payload, "action");
    if (!action) continue;
    std::string tool(trim(*action));
    if (tool.empty()) continue;
    // Done before the merge, so "files.read" and "files_read" meet under one key and the later one
    // wins.
    std::replace(tool.begin(), tool.end(), '.', '_');
    const Json* arguments = platform::find_member(payload, "arguments");
    by_tool[tool] = arguments ? *arguments : Json::object();
  }

  std::vector<ToolCall> calls;
  for (const auto& [tool, arguments] : by_tool.items()) {
    calls.push_back(recovered_tool_call(calls.size() + 1, tool, arguments));
  }
  return calls;
}

}  // namespace llm::dsml
