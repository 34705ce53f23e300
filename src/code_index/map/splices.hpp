#pragma once

// How context blocks reach the model's message list before a coding wake:
// each is a system message on its seat (the workspace map on 4, CURRENT
// VERSIONS on 8, the polish directives on 9), replacing whatever held that
// seat. The turn applies them to the open tail of its messages.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace code_index::map {

using Messages = std::vector<llm::ChatMessage>;

using llm::upsert_seated_message;

// A blank text leaves the list as it was.
void splice_workspace_map_message(Messages& messages, std::string_view text);
// Blank content without fingerprints leaves the list as it was; with them an
// empty message still carries the fingerprints (a null value is dropped).
void splice_current_versions_content(Messages& messages, std::string_view content,
                                     const std::optional<platform::Json>& fingerprints);
// The old message goes in every case; a blank text adds none.
void splice_polish_directives(Messages& messages, std::string_view text);

// The last non-blank user text and assistant text, trimmed.
std::pair<std::string, std::string> conversation_prose_from_messages(const Messages& messages);

}  // namespace code_index::map
