#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "llm/chat_wire.hpp"

namespace llm {

inline constexpr std::string_view STRUCTURED_TOOL_DESCRIPTION = "Emit the result. No commentary.";
inline constexpr int ANTHROPIC_DEFAULT_MAX_TOKENS = 32000;

// A Tavrin wake: streamed, and the model must call a tool.
Json tools_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                        const std::vector<Json>& tools, double temperature,
                        std::string_view session_id, bool openrouter_shape);

// A coding-agent turn: streamed; the model may answer in text.
Json coding_agent_tools_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                                     const std::vector<Json>& tools, double temperature,
                                     const std::optional<Json>& tool_choice,
                                     const std::optional<Json>& provider_preferences,
                                     std::string_view session_id, bool openrouter_shape);

// One forced function tool whose arguments are the structured result.
Json structured_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                             std::string_view schema_name, double temperature, const Json& schema,
                             std::string_view session_id, bool openrouter_shape, bool stream);

// `body` written compact, as platform::dump_compact writes it, except that
// its "messages" array is made of `message_texts` (each message already
// written compact) whatever "messages" holds: a long chat's request then
// writes only its new messages again.
std::string dump_body_with_message_texts(const Json& body, std::span<const std::string_view> message_texts);

// Session id and routing, then OpenRouter defaults or the generic strip-down.
Json finish_chat_completions_body(Json body, std::string_view session_id,
                                  const std::optional<Json>& provider_preferences,
                                  bool openrouter_shape);

}  // namespace llm
