#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "llm/chat_wire.hpp"

namespace llm {

// How earlier reasoning is replayed to a model family. The numbers are
// compared by callers.
using ReasoningWirePolicy = std::uint8_t;
inline constexpr ReasoningWirePolicy REASONING_WIRE_NONE = 0;
inline constexpr ReasoningWirePolicy REASONING_WIRE_ANTHROPIC = 1;
inline constexpr ReasoningWirePolicy REASONING_WIRE_GEMINI3 = 2;
inline constexpr ReasoningWirePolicy REASONING_WIRE_CONTENT = 3;
inline constexpr ReasoningWirePolicy REASONING_WIRE_OPEN_WEIGHTS = 4;
inline constexpr ReasoningWirePolicy REASONING_WIRE_DETAILS_OR_TEXT = 5;

// The "messages" array of a request, one object per message, in order.
std::vector<Json> messages_for_provider(const std::vector<ChatMessage>& messages,
                                        std::string_view model);
// One element of that array, for a caller that keeps each message's form.
Json message_for_provider(const ChatMessage& message, std::string_view model);

// Arguments the provider will accept back: "{}" for empty, the trimmed text
// when it is JSON, else {"raw": text} so the model still sees what it wrote.
// In this header for its table of cases.
std::string ensure_tool_arguments_json(std::string_view arguments);

ReasoningWirePolicy reasoning_wire_emit_policy(std::string_view model);

// In this header for its test of each model family's fields.
void attach_reasoning_wire_fields(Json& object, const ChatMessage& message, std::string_view model);

// Drops Anthropic "reasoning.text" items that carry neither a foreign format
// nor a signature; nullopt when nothing is left or the input is no array.
// In this header for its test of what is dropped.
std::optional<Json> sanitize_anthropic_reasoning_details(const Json& details);

}  // namespace llm
