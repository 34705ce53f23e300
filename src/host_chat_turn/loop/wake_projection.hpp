#pragma once

// How the chat window follows a turn wake by wake: the announcement of a
// request about to be sent ("minted_request"), the whole result of a wake
// ("wake_return"), and the live tool cards of the calls that fire, settle
// or are abandoned. Each goes out as one feed item; none fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/loop/turn_notify.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/chat_wire.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace host_chat_turn::loop {

// What every feed item of a turn is addressed with.
struct FeedRoute {
  app_shell::AppHandle app;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus;
  TurnAddress address;
  std::string session_id;
  std::string turn_id;
  std::optional<HostTurnLlmOverlay> overlay;

  void send(std::uint32_t wake_index, Json delta) const;
};

void stamp_minted_wake_request(const FeedRoute& route, turn_context::CodingTurnContext& context,
                               std::uint32_t wake_index, bool provider_wait);

void project_host_wake_return(const FeedRoute& route, std::uint32_t wake_index, std::string_view branch,
                              std::string_view model, const llm::ToolsCompletion& completion,
                              const house_tools::wire::ExpandOutcome* outcome, std::size_t available_action_count);

// One "paint_face" item per card of the calls, in order (no model settings).
void project_host_tools_firing(const FeedRoute& route, std::uint32_t wake_index,
                               const std::vector<house_tools::wire::ExpandedToolCall>& calls);

// Removes the cards the round settled ("done", "error" or "stopped") from
// the open ids, with their mutation flights.
void close_open_paints(std::vector<std::string>& open_paint_ids, const Json& execute);

void project_host_abandon_paints(const FeedRoute& route, std::uint32_t wake_index, const std::vector<std::string>& ids);

}  // namespace host_chat_turn::loop
