#pragma once

// The gateway in the running program: its controller as application state
// (also the turn bus's GatewayLink), the six "gateway_" commands of the
// front end, and the shutdown at exit.

#include <memory>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "app_shell/managed_state.hpp"
#include "gateway/state/controller.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gateway {

std::shared_ptr<state::GatewayController> manage_gateway_state(app_shell::ManagedState& state,
                                                               state::GatewayTimings timings = {});

platform::Result<void> register_gateway_commands(app_shell::CommandTable& table);

// The open chats a remote client may address, desk rows first per window.
platform::Json gateway_list_projects(const app_shell::AppHandle& app);

// Stops the worker; remote control is off until the front end enables it.
void shutdown_gateway(const app_shell::AppHandle& app);

}  // namespace gateway
