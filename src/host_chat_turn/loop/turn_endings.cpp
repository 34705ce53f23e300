#include "host_chat_turn/loop/turn_endings.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "host_chat_turn/world/one_shot_world.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace host_chat_turn::loop {

using platform::text::is_blank;
using platform::text::trim;

namespace {

// The request body of the newest trace that recorded request messages.
Json last_request_body_with_messages(const std::vector<Json>& traces, std::string_view model) {
  for (auto it = traces.rbegin(); it != traces.rend(); ++it) {
    const Json* body = platform::find_member(*it, "requestBody");
    if (body == nullptr || !body->is_object()) continue;
    const Json* messages = platform::find_member(*body, "messages");
    if (messages != nullptr && messages->is_array() && !messages->empty()) return *body;
  }
  return Json{{"model", std::string(model)}};
}

// The turn's own error (when it had one), then on a line of its own why its
// record could not be stored.
std::string with_store_failure(const std::optional<std::string>& error, const std::string& store_error) {
  if (!error || is_blank(*error)) return store_error;
  return *error + "\n" + store_error;
}

}  // namespace

platform::Result<void> store_beside_seal(turn_record::TurnState& turn, const std::string& turn_id,
                                         std::string_view status, const std::optional<std::string>& error,
                                         const RecordFold& fold,
                                         const std::function<void(const platform::Result<void>*)>& seal,
                                         std::size_t words_bytes) {
  const auto store = [&] {
    if (fold) fold(turn);
    return turn.persist(turn_id, status, error);
  };
  // Whoever takes the store first makes it: a pool worker, or this thread
  // once STORE_TAKEN_WAIT has passed. The pool's workers may all be taken by
  // history commands that wait for this very store.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  std::future<platform::Result<void>> pending;
  try {
    pending = platform::runtime::blocking_pool().submit([taken, store]() -> platform::Result<void> {
      if (taken->exchange(true)) return {};  // made on the turn's own thread; `store` is gone
      return store();
    });
  } catch (const std::exception&) {
    // No pool thread to take it: stored here, before the seal as always.
    const platform::Result<void> stored = store();
    seal(&stored);
    return stored;
  }
  const auto wait = words_bytes >= SEAL_WAITS_UNDER_BYTES ? std::chrono::milliseconds(0) : SEAL_STORE_WAIT;
  if (pending.wait_for(wait) == std::future_status::ready) {
    const platform::Result<void> stored = pending.get();
    seal(&stored);
    return stored;
  }
  seal(nullptr);
  const platform::Result<void> stored =
      pending.wait_for(STORE_TAKEN_WAIT) != std::future_status::ready && !taken->exchange(true) ? store()
                                                                                                : pending.get();
  if (!stored) seal(&stored);
  return stored;
}

llm::LlmUsage usage_of(const turn_record::TurnUsage& usage) {
  llm::LlmUsage out;
  out.prompt_tokens = usage.prompt_tokens;
  out.completion_tokens = usage.completion_tokens;
  out.total_tokens = usage.total_tokens;
  out.cached_tokens = usage.cached_tokens;
  out.cost = usage.cost;
  return out;
}

std::optional<std::string> persist_then_seal(const app_shell::AppHandle& app, turn_bus::HostTurnDispatch& bus,
                                             turn_record::TurnState& turn, std::string_view turn_id,
                                             std::string_view status, const std::optional<std::string>& error,
                                             Json payload, const std::optional<HostTurnLlmOverlay>& overlay,
                                             const RecordFold& fold, std::size_t words_bytes) {
  const std::string trimmed_turn(trim(turn_id));
  if (!trimmed_turn.empty()) {
    payload["turnId"] = trimmed_turn;
    const auto live = platform::get_string(payload, "assistantLiveId");
    if (!live || is_blank(*live)) {
      payload["assistantLiveId"] = world::wake_assistant_feed_id("", trimmed_turn, turn.wake_counter);
    }
  }
  if (!is_blank(turn.thread_id)) {
    payload["threadId"] = turn.thread_id;
    payload["chatId"] = turn.thread_id;
  }
  payload["status"] = std::string(status);
  const bool stopped = status == turn_record::STATUS_CANCELLED;
  if (error) {
    if (!is_blank(*error)) payload["error"] = *error;
    if (!stopped && !turn_record::traces_already_have_error(turn.model_call_traces)) {
      const std::string started =
          is_blank(turn.created_at) ? platform::time::format_rfc3339_utc(turn.clock->now_ms()) : turn.created_at;
      turn.model_call_traces.push_back(turn_record::build_failed_wake_trace(
          turn.wake_counter, 0, {}, turn.model, started, *error,
          last_request_body_with_messages(turn.model_call_traces, turn.model), *turn.clock));
    }
  }
  payload["aggregateUsage"] = usage_json(usage_of(turn.usage));
  if (!turn.running_tool_card_ids.empty()) {
    Json abandon = payload;
    abandon["delta"] = Json{{"kind", "abandon_running_paints"}, {"ids", turn.running_tool_card_ids}};
    dispatch_notify(app, bus, FEED_KIND, std::move(abandon), overlay);
    turn.running_tool_card_ids.clear();
  }
  // The window is told how the turn ended once that is on disk, or after
  // SEAL_STORE_WAIT when the store takes longer (the partial answer of a
  // model that floods the stream). A turn whose record could not be stored
  // ends failed, with the store's reason, rather than as it would have been
  // stored: in the seal, or in a second seal when the store failed after the
  // first had gone. The payload is small and sent as a copy for that.
  const std::string own_error = stopped ? std::string() : error.value_or("");
  const auto seal = [&](const platform::Result<void>* stored) {
    if (stored != nullptr && !*stored) {
      payload["status"] = std::string(turn_record::STATUS_FAILED);
      payload["error"] = with_store_failure(own_error, stored->error());
    }
    dispatch_notify(app, bus, SEAL_KIND, payload, overlay);
  };
  const platform::Result<void> stored = store_beside_seal(turn, trimmed_turn, status, error, fold, seal, words_bytes);
  if (stored) return std::nullopt;
  return with_store_failure(own_error, stored.error());
}

TurnResult failed_turn(std::string_view thread_id, const std::optional<std::string>& turn_id, std::string_view error) {
  TurnResult result;
  result.status = TurnStatus::failed;
  result.message = std::string(error);
  result.thread_id = std::string(thread_id);
  result.turn_id = turn_id;
  return result;
}

std::optional<std::string> stop_note() {
  if (!platform::runtime::program_closing()) return std::nullopt;
  return std::string(turn_record::PROGRAM_CLOSED_TEXT);
}

TurnResult cancelled_turn(std::string_view thread_id, const std::optional<std::string>& turn_id,
                          const std::optional<Json>& deposit, const std::optional<std::string>& current_versions_text,
                          const std::optional<std::string>& note) {
  TurnResult result;
  result.status = TurnStatus::cancelled;
  result.message = note.value_or(std::string(turn_record::STOPPED_BY_YOU_TEXT));
  result.thread_id = std::string(thread_id);
  if (turn_id && !is_blank(*turn_id)) result.turn_id = turn_id;
  if (deposit) {
    result.current_versions_text = current_versions_text.value_or("");
    result.current_versions_deposit = deposit;
  }
  return result;
}

}  // namespace host_chat_turn::loop
