/*
 * Builds a turn's live-feed items in layers and hands them to the bus. The base body holds the ids
 * and mode, the payload puts session, turn, wake and delta on top, and the push step adds the
 * model view last, just before emitting. Optional fields that are missing or blank are left out
 * rather than sent as null.
 */
#include "host_chat_turn/side_calls/side_call_feed.hpp"

#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::side_calls {

using platform::Json;

Json feed_base_body(std::string_view job_id, std::string_view thread_id, bool tavrin_driven,
                    const std::optional<std::string>& window_label, const std::optional<std::string>& tavrin_slot) {
  Json body{{"jobId", std::string(job_id)},
            {"threadId", std::string(thread_id)},
            {"chatId", std::string(thread_id)},
            {"mode", tavrin_driven ? "tavrin" : "human"},
            {"tavrinDriven", tavrin_driven}};
  if (window_label && !platform::text::is_blank(*window_label)) {
    body["windowLabel"] = std::string(platform::text::trim(*window_label));
  }
  if (tavrin_slot && !platform::text::is_blank(*tavrin_slot)) {
    body["tavrinSlot"] = platform::text::ascii_lower(platform::text::trim(*tavrin_slot));
  }
  return body;
}

Json side_call_feed_payload(const FeedRoute& route, const SideCallContext& context, std::uint64_t wake_index,
                            Json delta) {
  Json payload = feed_base_body(route.job_id, context.thread_id, route.tavrin_driven, route.window_label,
                                route.tavrin_slot);
  payload["sessionId"] = context.session_id;
  payload["turnId"] = context.turn_id;
  payload["wakeIndex"] = wake_index;
  payload["delta"] = std::move(delta);
  return payload;
}

void push_side_call_feed(const FeedRoute& route, Json payload) {
  if (!route.bus) return;
  // The payload was taken by value, so adding the key changes only this function's own object.
  if (route.overlay) payload["llm"] = turn_bus::provider_seat::public_view(*route.overlay);
  route.bus->emit_feed_push(route.app, payload);
}

Json minted_request_delta(std::string_view model, Json extra) {
  // An extra that is not an object, such as null or an array, is dropped. The two keys are set
  // after it, so an extra with its own "kind" or "model" is overwritten.
  Json delta = extra.is_object() ? std::move(extra) : Json::object();
  delta["kind"] = "minted_request";
  delta["model"] = std::string(model);
  return delta;
}

}  // namespace host_chat_turn::side_calls
