#pragma once

// The gateway worker: broker connections one after another for as long as
// remote control stays on, with a growing pause after each one that ended
// with an error; and the connection itself (connect_and_run).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "gateway/broker/ws_link.hpp"
#include "gateway/protocol/frames.hpp"
#include "gateway/state/controller.hpp"
#include "gateway/state/inbox.hpp"
#include "gateway/state/timings.hpp"
#include "platform/result.hpp"

namespace gateway::broker {

inline constexpr std::string_view HELLOHELLO_EVENT = "gateway://hellohello";
inline constexpr std::string_view COMMAND_EXECUTED_EVENT = "gateway://command-executed";
inline constexpr std::string_view CONNECTION_FAILED_PREFIX = "Broker connection failed: ";
inline constexpr std::string_view HELLO_FAILED_PREFIX = "Failed to send broker hello: ";
inline constexpr std::string_view INVALID_ENVELOPE_PREFIX = "Invalid broker envelope: ";
inline constexpr std::string_view RESPONSE_FAILED_PREFIX = "Failed to send broker response: ";
// A command that arrives before the broker acknowledged this desktop's hello
// is refused: until then the broker has not vouched for the link.
inline constexpr std::string_view NOT_ACKNOWLEDGED_TEXT =
    "Remote Control is not connected yet: the broker has not acknowledged this desktop.";

// The shared write half of one broker connection.
using BrokerSink = std::shared_ptr<WsLink>;

platform::Result<void> send_broker_payload(const BrokerSink& sink, std::string_view tunnel_id,
                                           const std::optional<std::string>& client_id, std::string_view message_id,
                                           platform::Json payload);
platform::Result<void> send_dispatch_result(const BrokerSink& sink, std::string_view tunnel_id,
                                            const std::optional<std::string>& client_id, std::string_view message_id,
                                            const protocol::DispatchResult& result);

protocol::HelloFields hello_fields(const state::GatewayConfig& config);

struct ConnectionIo {
  app_shell::AppHandle app;
  state::GatewayConfig config;
  std::shared_ptr<state::WorkerInbox> inbox;
  const state::StatusSender* status = nullptr;
  const state::GatewayTimings* timings = nullptr;
};

// One connection from opening the WebSocket to its end: success only when
// the stop signal turned true, else the reason it ended.
platform::Result<void> connect_and_run(ConnectionIo& io, std::uint64_t& seen_stop);

struct WorkerStart {
  app_shell::AppHandle app;
  state::GatewayConfig config;
  std::shared_ptr<state::WorkerInbox> inbox;
  state::StatusSender status;
  state::GatewayTimings timings;
  std::shared_ptr<std::atomic<int>> live;
};

void spawn_broker_worker(WorkerStart start);

}  // namespace gateway::broker
