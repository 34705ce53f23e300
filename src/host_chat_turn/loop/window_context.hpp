#pragma once

// Refreshes a turn's coding context from the chat window's situation before
// a wake's world is built (model overlay, folder binding, tool seating, MCP
// list) and rebuilds the wake's opening messages from the world packet:
// the base system prompt, the chat's previous turns and the user's message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "platform/json.hpp"
#include "turn_bus/records/turn_request_records.hpp"

namespace host_chat_turn::loop {

void adopt_window_context(turn_context::CodingTurnContext& context, const app_shell::AppHandle& app, bool tavrin_mode,
                          const std::optional<turn_bus::records::HostTurnLlmOverlay>& overlay);

// `previous_turns` are the chat's earlier turns as the turn rendered them
// when it began, from the thread it loaded then; null when there are none
// to show (an orchestrated turn, a chat with no stored thread). What the
// turn stores of itself while it runs is for crash safety and never read
// back into its own wakes.
void deposit_one_shot_world(turn_context::CodingTurnContext& context,
                            const previous_turns::RenderedTurns* previous_turns, std::string_view user_text,
                            const std::optional<platform::Json>& images,
                            const std::optional<std::string>& model_content);

// The sorted distinct paths whose bodies the model already has: the
// deposit's paths on an orchestrator turn, else the files seated in either
// message list.
std::vector<std::string> map_in_context_paths(const app_shell::AppHandle& app, bool tavrin_mode,
                                              const std::optional<platform::Json>& deposit,
                                              const std::vector<llm::ChatMessage>& messages,
                                              const std::vector<llm::ChatMessage>& extra);

}  // namespace host_chat_turn::loop
