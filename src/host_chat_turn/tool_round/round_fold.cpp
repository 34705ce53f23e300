/*
 * Reads a round's execute JSON and updates the turn's own collections from it. The wake record has
 * to be appended by the caller before the seal step, because sealing overwrites the text of the
 * last record. Absent or mistyped arrays add nothing, so the same path serves a round without
 * calls.
 */
#include "host_chat_turn/tool_round/round_fold.hpp"

#include <algorithm>

#include "host_chat_turn/side_calls/side_call_context.hpp"

namespace host_chat_turn::tool_round {

using platform::Json;

namespace {

const Json* array_member(const Json& object, std::string_view key) {
  const Json* member = platform::find_member(object, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

}  // namespace

Json empty_execute_json() { return {{"ok", true}, {"results", Json::array()}, {"toolEvents", Json::array()}}; }

bool round_ends_cancelled(const platform::Result<Json>& outcome, const platform::runtime::CancellationToken& turn_token) {
  // A stopped turn wins even over a successful outcome; the error text is looked at only when the
  // token is still live.
  if (turn_token.is_cancelled()) return true;
  return !outcome && side_calls::is_cancelled_text(outcome.error());
}

turn_record::WakeRecord wake_record_of_round(const llm::ToolsCompletion& completion, const Json& execute) {
  turn_record::WakeRecord record{completion.content, completion.reasoning, {}};
  if (const Json* events = array_member(execute, "toolEvents")) record.tool_events.assign(events->begin(), events->end());
  return record;
}

void append_round_results(std::vector<Json>& turn_results, const Json& execute) {
  const Json* results = array_member(execute, "results");
  if (results == nullptr) return;
  for (const Json& courier : *results) {
    // Anything but an MCP object is copied whole, non-objects included. For MCP only the top-level
    // "content" key is left out.
    if (!courier.is_object() || platform::get_string(courier, "wireKind") != "mcp") {
      turn_results.push_back(courier);
      continue;
    }
    Json kept = Json::object();
    for (auto it = courier.begin(); it != courier.end(); ++it) {
      if (it.key() != "content") kept[it.key()] = it.value();
    }
    turn_results.push_back(std::move(kept));
  }
}

std::optional<std::string> seal_after_tools(const Json& execute, std::string_view content,
                                            std::vector<turn_record::WakeRecord>& wakes) {
  // An absent key does not seal; only an explicit true does.
  if (platform::get_bool(execute, "sealTurn") != true) return std::nullopt;
  const Json* owned = platform::find_member(execute, "architectureOwnedResponseToUser");
  // An owned response counts as soon as it is a string, so an empty one still replaces the
  // completion's content.
  std::string text = owned != nullptr && owned->is_string() ? owned->get<std::string>() : std::string(content);
  if (!wakes.empty()) wakes.back().text = text;
  return text;
}

void mark_round_confirmed(InjectionFlags& flags) {
  flags.collapse_on_injection = false;
  flags.after_tools = true;
}

bool step_budget_exhausted(bool tavrin_mode, std::uint32_t wake_index, std::uint32_t expanded_calls) {
  // Each mode looks at one counter and ignores the other. An orchestrator turn still has budget at
  // wake_index 30 and none at 31; an ordinary turn has it at 149 expanded calls and none at 150.
  return tavrin_mode ? wake_index >= TAVRIN_WAKE_BUDGET : expanded_calls >= EXPANDED_CALL_BUDGET;
}

}  // namespace host_chat_turn::tool_round
