#include "host_chat_turn/loop/stream_delta.hpp"

#include <algorithm>
#include <variant>

#include "host_chat_turn/world/one_shot_world.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

using platform::Json;

std::string WakeCells::reasoning_copy() {
  std::lock_guard lock(reasoning_mutex);
  return watch.reasoning();
}

std::string WakeCells::speech_copy() {
  std::lock_guard lock(speech_mutex);
  return speech;
}

std::vector<std::string> WakeCells::painted_copy() {
  std::lock_guard lock(painted_mutex);
  return painted_call_ids;
}

void StreamDeltaHandler::count_reasoning(const std::string& text) {
  auto& cells = *setup_.cells;
  std::lock_guard lock(cells.reasoning_mutex);
  if (!cells.watch.take(text)) return;
  cells.bailout_requested.store(true);
  setup_.stream_token.cancel();
}

Json StreamDeltaHandler::item(Json delta, bool reasoning) const {
  Json out = Json::object();
  out["jobId"] = setup_.job_id;
  out["threadId"] = setup_.thread_id;
  out["chatId"] = setup_.thread_id;
  out["sessionId"] = setup_.session_id;
  out["turnId"] = setup_.turn_id;
  out["wakeIndex"] = reasoning ? setup_.reasoning_wake_index : setup_.wake_index;
  out["assistantLiveId"] = world::wake_assistant_feed_id(setup_.assistant_live_id, setup_.turn_id, setup_.wake_index);
  out["mode"] = setup_.mode;
  out["delta"] = std::move(delta);
  if (setup_.via_tavrin) out["viaTavrin"] = true;
  if (setup_.window_label) out["windowLabel"] = *setup_.window_label;
  return out;
}

void StreamDeltaHandler::operator()(const llm::ToolsStreamDelta& delta) {
  std::optional<Json> built;
  bool reasoning = false;
  if (std::holds_alternative<llm::AttemptStart>(delta)) {
    {
      std::lock_guard lock(setup_.cells->painted_mutex);
      setup_.cells->painted_call_ids.clear();
      setup_.cells->painted_call_set.clear();
    }
    {
      std::lock_guard lock(setup_.cells->speech_mutex);
      setup_.cells->speech.clear();
    }
    Json body{{"kind", "attempt_start"}};
    if (setup_.continue_reasoning) body["continueReasoning"] = true;
    built = std::move(body);
  } else if (const auto* speech = std::get_if<llm::Speech>(&delta)) {
    if (speech->text.empty() && !speech->replace) return;
    {
      std::lock_guard lock(setup_.cells->speech_mutex);
      if (speech->replace) setup_.cells->speech.clear();
      setup_.cells->speech += speech->text;
    }
    built = Json{{"kind", "assistant"}, {"content", speech->text}, {"fragment", !speech->replace}};
  } else if (const auto* thought = std::get_if<llm::Reasoning>(&delta)) {
    count_reasoning(thought->text);
    if (thought->text.empty()) return;
    std::string text = thought->text;
    if (reasoning_newline_) {
      reasoning_newline_ = false;
      text = "\n" + text;
    }
    built = Json{{"kind", "reasoning"}, {"content", std::move(text)}, {"fragment", true}};
    reasoning = true;
  } else if (const auto* call = std::get_if<llm::ToolCallDelta>(&delta)) {
    const std::string id(platform::text::trim(call->id));
    bool announced = false;
    if (!id.empty()) {
      std::lock_guard lock(setup_.cells->painted_mutex);
      announced = !setup_.cells->painted_call_set.insert(id).second;
      if (!announced) setup_.cells->painted_call_ids.push_back(id);
    }
    Json body{{"kind", "tool_call_delta"},
              {"id", call->id},
              {"name", call->name},
              {"arguments", call->arguments},
              {"index", call->index}};
    // The lane keeps the envelope of a call's first increment; the rest
    // carry only what they add, a long call arriving in many small pieces.
    if (announced) {
      if (setup_.push) setup_.push(Json{{"delta", std::move(body)}});
      return;
    }
    built = std::move(body);
  }
  if (built && setup_.push) setup_.push(item(std::move(*built), reasoning));
}

}  // namespace host_chat_turn::loop
