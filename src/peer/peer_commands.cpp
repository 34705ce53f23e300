/*
 * Registers one inline command that passes a JSON event from a window on to the peer controller's
 * event streams.
 */
#include "peer/peer_commands.hpp"

#include "app_shell/command_params.hpp"
#include "peer/controller.hpp"

namespace peer {

platform::Result<void> register_peer_commands(app_shell::CommandTable& table) {
  return table.add(app_shell::make_command(
      "virelo_peer_publish_event", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& ctx, platform::Json event) -> platform::Result<void> {
        // Looked up at each call, not at registration, so a missing controller fails that call
        // only.
        auto controller = ctx.app.get<PeerController>();
        if (!controller) return platform::fail(std::string(NO_CONTROLLER_TEXT));
        controller->events().send(event);
        return {};
      },
      app_shell::required<platform::Json>("event")));
}

}  // namespace peer
