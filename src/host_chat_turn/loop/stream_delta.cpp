/*
 * Turns each increment of a wake's completion stream into JSON for the push callbacks and records
 * in the shared WakeCells what the loop reads back. The cells are updated before anything is
 * pushed, so they stay right even when no callback is set. Each group of cells has its own mutex,
 * and no two are held together here. The handler's own fields have no lock, so increments must
 * arrive one at a time.
 */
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

std::size_t WakeCells::speech_bytes() {
  std::lock_guard lock(speech_mutex);
  return speech.size();
}

std::vector<std::string> WakeCells::painted_copy() {
  std::lock_guard lock(painted_mutex);
  return painted_call_ids;
}

// The flag is stored before the token is cancelled, so code that wakes on the cancellation can
// already tell this cut from another stop.
void StreamDeltaHandler::count_reasoning(const std::string& text) {
  auto& cells = *setup_.cells;
  std::lock_guard lock(cells.reasoning_mutex);
  if (!cells.watch.take(text)) return;
  cells.bailout_requested.store(true);
  setup_.stream_token.cancel();
}

Json StreamDeltaHandler::envelope(bool reasoning) const {
  // Members placed straight in the object: the handler runs on the stream
  // reader's thread for every increment, and a lookup per member adds up.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.emplace("jobId", setup_.job_id);
  members.emplace("threadId", setup_.thread_id);
  members.emplace("chatId", setup_.thread_id);
  members.emplace("sessionId", setup_.session_id);
  members.emplace("turnId", setup_.turn_id);
  // Only this index follows a continued wake: with wake_index 3 and reasoning_wake_index 2, a
  // reasoning item carries wakeIndex 2 while its assistantLiveId is still built from 3.
  members.emplace("wakeIndex", reasoning ? setup_.reasoning_wake_index : setup_.wake_index);
  members.emplace("assistantLiveId",
                  world::wake_assistant_feed_id(setup_.assistant_live_id, setup_.turn_id, setup_.wake_index));
  members.emplace("mode", setup_.mode);
  if (setup_.via_tavrin) members.emplace("viaTavrin", true);
  if (setup_.window_label) members.emplace("windowLabel", *setup_.window_label);
  return out;
}

Json StreamDeltaHandler::item(Json delta, bool reasoning) const {
  Json out = envelope(reasoning);
  out.get_ref<Json::object_t&>().emplace("delta", std::move(delta));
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
      // Must be cleared with the shared ids; otherwise a new attempt that reuses the last id would
      // count as announced and never get back into the list.
      last_call_id_.clear();
    }
    {
      std::lock_guard lock(setup_.cells->speech_mutex);
      setup_.cells->speech.clear();
    }
    Json body{{"kind", "attempt_start"}};
    if (setup_.continue_reasoning) body["continueReasoning"] = true;
    built = std::move(body);
  } else if (const auto* speech = std::get_if<llm::Speech>(&delta)) {
    // An empty replacement still goes through, since it wipes the text shown so far.
    if (speech->text.empty() && !speech->replace) return;
    {
      std::lock_guard lock(setup_.cells->speech_mutex);
      if (speech->replace) setup_.cells->speech.clear();
      setup_.cells->speech += speech->text;
    }
    built = Json{{"kind", "assistant"}, {"content", speech->text}, {"fragment", !speech->replace}};
  } else if (const auto* thought = std::get_if<llm::Reasoning>(&delta)) {
    // Counted before the newline is added, so that character never adds to the total. Empty text
    // returns before the flag is used up, leaving the newline for the first real text.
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
    // A call streams in many increments one after another: only a change
    // of call needs the shared list.
    bool announced = !id.empty() && id == last_call_id_;
    // For ids A, A, B, A the second A skips the lock, and the last A takes it but fails the
    // insert, so the list stays A, B. A blank id is never recorded or announced, so on the plain
    // push route its increments all carry the full envelope.
    if (!id.empty() && !announced) {
      last_call_id_ = id;
      std::lock_guard lock(setup_.cells->painted_mutex);
      announced = !setup_.cells->painted_call_set.insert(id).second;
      if (!announced) setup_.cells->painted_call_ids.push_back(id);
    }
    if (setup_.push_tool_piece) {
      // One envelope serves all the handler's pieces, as the setup fields it is built from do not
      // change after construction.
      if (!call_envelope_) call_envelope_ = std::make_shared<const Json>(envelope(false));
      setup_.push_tool_piece(
          turn_bus::feed_lane::ToolCallPiece{call_envelope_, call->id, call->name, call->arguments, call->index});
      return;
    }
    Json body = Json::object();
    auto& members = body.get_ref<Json::object_t&>();
    members.emplace("kind", "tool_call_delta");
    members.emplace("id", call->id);
    members.emplace("name", call->name);
    members.emplace("arguments", call->arguments);
    members.emplace("index", call->index);
    // The lane keeps the envelope of a call's first increment; the rest
    // carry only what they add, a long call arriving in many small pieces.
    if (announced) {
      if (!setup_.push) return;
      Json piece = Json::object();
      piece.get_ref<Json::object_t&>().emplace("delta", std::move(body));
      setup_.push(std::move(piece));
      return;
    }
    built = std::move(body);
  }
  if (built && setup_.push) setup_.push(item(std::move(*built), reasoning));
}

void StreamDeltaHandler::retry_waiting(std::chrono::milliseconds wait, bool provider_asked) {
  if (!setup_.push) return;
  setup_.push(item(Json{{"kind", "retry_wait"}, {"waitMs", wait.count()}, {"providerAsked", provider_asked}}, false));
}

}  // namespace host_chat_turn::loop
