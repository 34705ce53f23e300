#pragma once

// What turn code needs of the remote-control gateway. The gateway registers
// its implementation as managed state under this type; until it does, nothing
// is mirrored to remote clients and no remote session settings exist.

#include <optional>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"

namespace turn_bus {

class GatewayLink {
 public:
  virtual ~GatewayLink() = default;

  // Queues one remote "host_turn" event {action, body} on the live
  // connection; does nothing when none is live. Never fails, never blocks.
  virtual void fanout_host_turn(std::string_view action, const platform::Json& body) = 0;

  // The settings a remote-control session stored for the window, if any.
  virtual std::optional<platform::Json> session_credentials_for(std::string_view window_label) = 0;
};

// The registered gateway, or nullptr.
inline std::shared_ptr<GatewayLink> gateway_link(const app_shell::AppHandle& app) {
  return app.get<GatewayLink>();
}

}  // namespace turn_bus
