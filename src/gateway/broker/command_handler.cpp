#include "gateway/broker/command_handler.hpp"

#include <utility>

#include "gateway/commands/dispatch.hpp"
#include "gateway/commands/targets.hpp"
#include "platform/runtime/spawn.hpp"

namespace gateway::broker {

using platform::Json;

namespace {

void run_long_running(app_shell::AppHandle app, std::string tunnel, BrokerSink sink, protocol::BrokerCommand command,
                      std::chrono::milliseconds pump_period) {
  auto controller = app.get<state::GatewayController>();
  auto inflight = controller ? controller->inflight() : std::make_shared<commands::GatewayInflight>();
  const std::string label = commands::command_window_label(app, command.payload);
  protocol::DispatchResult result;
  try {
    if (command.command_type == "execute") {
      const auto output = [&](std::string chunk) {
        (void)send_broker_payload(sink, tunnel, command.client_id, command.message_id,
                                  Json{{"type", "output"}, {"text", std::move(chunk)}});
      };
      result = commands::dispatch_execute_gateway(app, *inflight, label, command.message_id, command.payload, output,
                                                  pump_period);
    } else if (command.command_type == "terminal_await_completion" ||
               command.command_type == "terminal_await_boundary") {
      result = commands::dispatch_terminal_wait_gateway(app, *inflight, label, command.message_id, command.payload,
                                                        command.command_type == "terminal_await_completion");
    } else {
      result = commands::dispatch(app, command);
    }
  } catch (const std::exception& failure) {
    result = protocol::error(failure.what());
  }
  (void)send_dispatch_result(sink, tunnel, command.client_id, command.message_id, result);
  (void)app.emit(COMMAND_EXECUTED_EVENT, Json{{"messageId", command.message_id}, {"type", command.command_type}});
}

}  // namespace

platform::Result<void> handle_command(const app_shell::AppHandle& app, const state::GatewayConfig& config,
                                      const BrokerSink& sink, protocol::BrokerCommand command, bool acknowledged,
                                      const state::GatewayTimings& timings, ExecutedCommands& executed) {
  if (!acknowledged) {
    return send_dispatch_result(sink, config.tunnel_id, command.client_id, command.message_id,
                                protocol::error(std::string(NOT_ACKNOWLEDGED_TEXT)));
  }
  if (commands::is_long_running(command.command_type)) {
    const auto pump = timings.scaled(timings.output_pump_ms);
    auto spawned = platform::runtime::spawn(
        "gateway-command", [app, tunnel = config.tunnel_id, sink, command, pump]() mutable {
          run_long_running(std::move(app), std::move(tunnel), std::move(sink), std::move(command), pump);
        });
    if (!spawned) {
      return send_dispatch_result(sink, config.tunnel_id, command.client_id, command.message_id,
                                  protocol::error(spawned.error()));
    }
    return {};
  }
  const auto result = commands::dispatch(app, command);
  VV_TRY(send_dispatch_result(sink, config.tunnel_id, command.client_id, command.message_id, result));
  executed.add(Json{{"messageId", command.message_id}, {"type", command.command_type}});
  return {};
}

}  // namespace gateway::broker
