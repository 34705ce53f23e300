#include "host_chat_turn/coding_dispatch/turn_bus_commands.hpp"

#include <optional>

#include "host_chat_turn/coding_dispatch/bus_texts.hpp"
#include "host_chat_turn/coding_dispatch/host_turn_dispatch.hpp"
#include "host_chat_turn/records/turn_control_records.hpp"
#include "lib_sections/command_params.hpp"
#include "platform/text.hpp"

namespace host_chat_turn::coding_dispatch {

using lib_sections::CommandContext;
using lib_sections::CommandMode;
using records::HostTurnReadyRequest;
using records::HostTurnReplyRequest;

platform::Result<void> register_turn_bus_commands(lib_sections::CommandTable& table) {
  auto reply = lib_sections::make_command(
      "virelo_host_turn_reply", CommandMode::Inline,
      [](const CommandContext& ctx, HostTurnReplyRequest request) -> platform::Result<void> {
        auto bus = ctx.app.get<HostTurnDispatch>();
        // Without a bus nothing can be pending.
        if (!bus) return platform::fail(no_pending_request_text(platform::text::trim(request.request_id)));
        return bus->reply(ctx.app, ReplyOrigin::window(ctx.window_label), request.request_id,
                          std::move(request.payload));
      },
      lib_sections::required<HostTurnReplyRequest>("request"));
  if (auto added = table.add(std::move(reply)); !added) return added;

  auto ready = lib_sections::make_command(
      "virelo_host_turn_ready", CommandMode::Inline,
      [](const CommandContext& ctx, HostTurnReadyRequest request) -> platform::Result<void> {
        auto bus = ctx.app.get<HostTurnDispatch>();
        if (!bus) return {};
        if (request.ready) {
          bus->set_window_ready_for_workspace(ctx.window_label, request.workspace_root);
        } else {
          bus->set_window_ready(ctx.window_label, std::nullopt);
        }
        return {};
      },
      lib_sections::required<HostTurnReadyRequest>("request"));
  return table.add(std::move(ready));
}

}  // namespace host_chat_turn::coding_dispatch
