/*
 * Registers the commands through which a window's page answers bus requests, reports its readiness
 * and catches up after a load. Each handler looks up the HostTurnDispatch when it is called, not
 * at registration, and takes the window from the calling context, not from the arguments. Without
 * a bus, a reply fails, while the other two succeed with nothing to do or to show.
 */
#include "turn_bus/turn_bus_commands.hpp"

#include <optional>

#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/records/turn_control_records.hpp"
#include "app_shell/command_params.hpp"
#include "platform/text/text.hpp"

namespace turn_bus {

using app_shell::CommandContext;
using app_shell::CommandMode;
using records::HostTurnReadyRequest;
using records::HostTurnReplyRequest;

platform::Result<void> register_turn_bus_commands(app_shell::CommandTable& table) {
  auto reply = app_shell::make_command(
      "virelo_host_turn_reply", CommandMode::Inline,
      [](const CommandContext& ctx, HostTurnReplyRequest request) -> platform::Result<void> {
        auto bus = ctx.app.get<HostTurnDispatch>();
        // Without a bus nothing can be pending.
        if (!bus) return platform::fail(no_pending_request_text(platform::text::trim(request.request_id)));
        // The id is passed on as it was sent; the trimming above serves only the error text.
        return bus->reply(ctx.app, ReplyOrigin::window(ctx.window_label), request.request_id,
                          std::move(request.payload));
      },
      app_shell::required<HostTurnReplyRequest>("request"));
  VV_TRY(table.add(std::move(reply)));

  auto ready = app_shell::make_command(
      "virelo_host_turn_ready", CommandMode::Inline,
      [](const CommandContext& ctx, HostTurnReadyRequest request) -> platform::Result<void> {
        auto bus = ctx.app.get<HostTurnDispatch>();
        if (!bus) return {};
        if (request.ready) {
          bus->set_window_ready_for_workspace(ctx.window_label, request.workspace_root);
        } else {
          // Withdrawing names no workspace. The record still requires "workspaceRoot", but its
          // value is not used here.
          bus->set_window_ready(ctx.window_label, std::nullopt);
        }
        return {};
      },
      app_shell::required<HostTurnReadyRequest>("request"));
  VV_TRY(table.add(std::move(ready)));

  // What a page loaded while turns run has missed: each running turn's feed
  // so far and the requests still waiting for this window's answer.
  auto resume = app_shell::make_command(
      "virelo_host_turn_resume", CommandMode::Inline, [](const CommandContext& ctx) -> platform::Result<platform::Json> {
        auto bus = ctx.app.get<HostTurnDispatch>();
        if (!bus) {
          // A page gets the empty lists it would otherwise have to allow for, so it needs no
          // separate case for a missing bus.
          return platform::Json{{"feedSeq", 0}, {"turns", platform::Json::array()}, {"requests", platform::Json::array()}};
        }
        platform::Json resumed = bus->live_feeds_for(ctx.window_label);
        // The feeds and the open requests come from two separate calls and are joined into one
        // answer.
        resumed["requests"] = bus->open_requests_for(ctx.window_label);
        return resumed;
      });
  return table.add(std::move(resume));
}

}  // namespace turn_bus
