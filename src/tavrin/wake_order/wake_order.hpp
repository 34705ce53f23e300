#pragma once

// The fixed order of a wake's messages. Producers put their context
// messages on a seat wherever they stand; just before a model call one of
// two orders rebuilds the list, so that every seat stands in the same place
// on every wake and a seat that holds one message holds only its latest.
// Pure; never fails.

#include <vector>

#include "llm/chat_wire.hpp"

namespace tavrin::wake_order {

// Unseated system messages; the previous-turns seat; the conversation (the
// turn's tool wire, which rides seat 7 so that each injection can replace
// its copy, is part of it) with the first preparation crumbs after its last
// user message; the workspace map, the terminal board, the quality gate, the
// later crumbs, the skills, the actions taken, the live browser section; then
// messages of any other role. CURRENT VERSIONS, the polish directives and
// the unused seats are dropped.
std::vector<llm::ChatMessage> order_coding_wake_messages(std::vector<llm::ChatMessage> messages);

// CURRENT VERSIONS first, then the polish directives (each the latest of its
// seat), then the coding order.
std::vector<llm::ChatMessage> order_tavrin_wake_messages(std::vector<llm::ChatMessage> messages);

}  // namespace tavrin::wake_order
