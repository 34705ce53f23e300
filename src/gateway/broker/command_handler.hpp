#pragma once

// Hands one remote command to its handler: the long-running ones to a task
// of their own, every other one to the dispatch table right here, on the
// connection's thread.

#include "app_shell/app_handle.hpp"
#include "gateway/broker/executed_commands.hpp"
#include "gateway/broker/worker.hpp"
#include "gateway/protocol/frames.hpp"
#include "gateway/state/controller.hpp"
#include "platform/result.hpp"

namespace gateway::broker {

// Fails only when the response to a command answered here could not be
// sent; the connection then ends with that text. A command answered here is
// told to the windows through `executed`.
platform::Result<void> handle_command(const app_shell::AppHandle& app, const state::GatewayConfig& config,
                                      const BrokerSink& sink, protocol::BrokerCommand command, bool acknowledged,
                                      const state::GatewayTimings& timings, ExecutedCommands& executed);

}  // namespace gateway::broker
