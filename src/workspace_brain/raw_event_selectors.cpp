/*
 * Picks the texts out of message content and filters a list of events by message id, with
 * `events_without_message` relying on `event_matches_message` for the test.
 */
#include "workspace_brain/raw_event_selectors.hpp"

namespace workspace_brain {

std::vector<std::string> content_part_texts(const platform::Json& content) {
  std::vector<std::string> texts;
  if (!content.is_array()) return texts;
  for (const auto& part : content) {
    if (part.is_string()) {
      texts.push_back(part.get<std::string>());
    } else if (auto text = platform::get_string(part, "text")) {
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

bool event_matches_message(const platform::Json& event, std::string_view message_id) {
  if (auto id = platform::get_string(event, "id"); id && *id == message_id) return true;
  auto call_id = platform::get_string(event, "toolCallId");
  return call_id && *call_id == message_id;
}

// `removed` is set to true here but not reset, so the caller has to start it at false. One id can
// drop several events, such as a call whose id matches and a result whose `toolCallId` does.
std::vector<platform::Json> events_without_message(const platform::Json& events, std::string_view message_id,
                                                   bool& removed) {
  std::vector<platform::Json> kept;
  if (!events.is_array()) return kept;
  for (const auto& event : events) {
    if (event_matches_message(event, message_id)) {
      removed = true;
    } else {
      kept.push_back(event);
    }
  }
  return kept;
}

}  // namespace workspace_brain
