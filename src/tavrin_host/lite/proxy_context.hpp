#pragma once

// What the Lite proxy reads on each wake: a fixed system prompt, the
// standing seat (what the run must deliver and how it ends) and the thread
// seat (the chat's conversation, and the first-instruction nudge until the
// proxy has written to the chat), plus the single tool that ends the
// takeover. All pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "tavrin_host/lite/session.hpp"

namespace tavrin_host::lite {

inline constexpr std::string_view DONE_TOOL_NAME = "mark_outcome_as_fully_delivered";

std::string standing_seat(const LiteSession& session);

struct LiteProxySeats {
  std::string standing;
  std::string thread;
};

// The standing seat and the thread seat; `thread` is the stored thread, or
// null/absent when the chat has none (or it could not be read).
// In this header for its table of cases.
LiteProxySeats lite_proxy_seats(const LiteSession& session, const platform::Json* thread);

std::string lite_system_prompt(bool existing_project);

// The tool definition, keys in ascending order.
platform::Json done_tool();

// The three messages of one proxy wake: the system prompt, the standing
// seat (cache-marked) and the thread seat as the user's message.
std::vector<llm::ChatMessage> lite_proxy_messages(const LiteSession& session, const platform::Json* thread);

}  // namespace tavrin_host::lite
