#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace workspace_brain {

// From a message's "content" array: string parts whole, object parts by
// their "text" string; other parts (images) give nothing.
std::vector<std::string> content_part_texts(const platform::Json& content);

// Exact match on the event's "id", else on its "toolCallId".
bool event_matches_message(const platform::Json& event, std::string_view message_id);

// Copies of the events that do not match the message id; `removed` is set
// when any was left out.
std::vector<platform::Json> events_without_message(const platform::Json& events, std::string_view message_id,
                                                   bool& removed);

}  // namespace workspace_brain
