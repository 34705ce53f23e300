#include "host_chat_turn/turn_commands.hpp"

#include <memory>

#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/turn_bus_commands.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "turn_bus/records/turn_control_records.hpp"
#include "turn_bus/records/turn_request_records.hpp"
#include "host_chat_turn/tool_cancel/tool_cancel_registry.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"
#include "app_shell/command_params.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn {

namespace {

using app_shell::CommandContext;
using app_shell::CommandMode;
using turn_bus::records::HostChatTurnCancelToolRequest;
using turn_bus::records::HostChatTurnStartRequest;
using turn_bus::records::HostChatTurnStopRequest;
using turn_bus::records::HostChatTurnWireReply;

platform::Result<platform::OrderedJson> start_turn(const CommandContext& ctx, HostChatTurnStartRequest request) {
  // An orchestrated turn is its job's to schedule; a person's message waits
  // for the chat's running turn.
  if (platform::text::ascii_lower(platform::text::trim(request.mode)) != turn_request::ORCHESTRATED_MODE) {
    VV_TRY(turn_request::refuse_busy_chat(ctx.app, ctx.window_label, request.thread_id));
  }
  auto minted = VV_TRY(turn_request::mint_host_chat_turn_request(ctx.app, ctx.window_label, request));
  auto& [turn, thread_id] = minted;
  if (turn.designer) {
    auto designer = ctx.app.get<turn_request::DesignerTakeover>();
    if (!designer) return platform::fail(std::string(turn_request::DESIGNER_MISSING_TEXT));
    auto reply = VV_TRY(designer->start_designer_takeover(ctx.app, ctx.window_label, std::move(turn)));
    return reply.to_ordered_json();
  }
  std::string turn_id = turn.turn_id;
  VV_TRY(turn_request::spawn_turn_task(ctx.app, std::move(turn)));
  return HostChatTurnWireReply::started(thread_id, std::move(turn_id)).to_ordered_json();
}

platform::Result<bool> stop_turn(const CommandContext& ctx, HostChatTurnStopRequest request) {
  const std::string thread_id(platform::text::trim(request.thread_id));
  if (thread_id.empty()) return platform::fail(std::string(turn_request::THREAD_ID_REQUIRED_TEXT));
  auto lanes = ctx.app.get<chat_lanes::ChatLaneHost>();
  if (!lanes || lanes->stop_turn(thread_id) != chat_lanes::StopTurnOutcome::stopped) {
    auto takeover = ctx.app.get<turn_request::TakeoverStop>();
    return takeover && takeover->pause_takeover_on_chat(ctx.app, thread_id);
  }
  std::optional<std::string> turn_id;
  if (request.turn_id && !platform::text::is_blank(*request.turn_id)) {
    turn_id = std::string(platform::text::trim(*request.turn_id));
  }
  if (auto bus = ctx.app.get<turn_bus::HostTurnDispatch>()) {
    bus->emit_chat_kill(ctx.app, thread_id, turn_id ? std::optional<std::string_view>(*turn_id) : std::nullopt);
  }
  return true;
}

platform::Result<void> register_turn_entry_commands(app_shell::CommandTable& table) {
  VV_TRY(table.add(app_shell::make_command("virelo_host_chat_turn_start", CommandMode::Task, &start_turn,
                                           app_shell::required<HostChatTurnStartRequest>("request"))));
  VV_TRY(table.add(app_shell::make_command("virelo_host_chat_turn_stop", CommandMode::Inline, &stop_turn,
                                           app_shell::required<HostChatTurnStopRequest>("request"))));
  return table.add(app_shell::make_command(
      "virelo_host_chat_turn_cancel_tool", CommandMode::Inline,
      [](const CommandContext&, HostChatTurnCancelToolRequest request) -> platform::Result<bool> {
        return tool_cancel::live_tool_cancels().cancel(request.thread_id, request.call_id);
      },
      app_shell::required<HostChatTurnCancelToolRequest>("request")));
}

}  // namespace

platform::Result<void> register_host_turn_commands(app_shell::CommandTable& table) {
  for (auto add : {&turn_bus::register_turn_bus_commands, &turn_bus::provider_seat::register_provider_seat_commands,
                   &house_tool_seating::register_house_tool_seating_commands, &register_turn_entry_commands}) {
    VV_TRY(add(table));
  }
  return {};
}

void manage_house_tool_seating(app_shell::ManagedState& state) {
  state.manage(std::make_shared<house_tool_seating::HouseToolSeatingHost>());
}

void manage_provider_seat(app_shell::ManagedState& state) {
  state.manage(std::make_shared<turn_bus::provider_seat::HostProviderSeat>());
}

void manage_turn_bus(app_shell::ManagedState& state) {
  state.manage(std::make_shared<turn_bus::HostTurnDispatch>());
}

}  // namespace host_chat_turn
