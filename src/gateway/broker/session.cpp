#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "gateway/broker/command_handler.hpp"
#include "gateway/broker/worker.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"

namespace gateway::broker {

using platform::Json;
using Clock = std::chrono::steady_clock;

namespace {

// The handshake is the broker's answer to the upgrade, not a wait a stop
// could cut short; it still should not hold the worker for ever.
constexpr std::chrono::seconds HANDSHAKE_LIMIT{30};

}  // namespace

protocol::HelloFields hello_fields(const state::GatewayConfig& config) {
  return {config.tunnel_id, config.device_name, config.device_secret, config.broker_secret, config.platform};
}

namespace {

platform::Result<void> send_response_text(const BrokerSink& sink, std::string_view tunnel_id,
                                          const std::optional<std::string>& client_id, std::string_view message_id,
                                          std::string_view payload) {
  if (!sink) return platform::fail(std::string(RESPONSE_FAILED_PREFIX) + "no connection");
  auto sent = sink->send_text(protocol::response_text(tunnel_id, client_id, message_id, payload));
  if (!sent) return platform::fail(std::string(RESPONSE_FAILED_PREFIX) + sent.error());
  return {};
}

}  // namespace

platform::Result<void> send_broker_payload(const BrokerSink& sink, std::string_view tunnel_id,
                                           const std::optional<std::string>& client_id, std::string_view message_id,
                                           Json payload) {
  return send_response_text(sink, tunnel_id, client_id, message_id, platform::dump_compact(payload));
}

platform::Result<void> send_dispatch_result(const BrokerSink& sink, std::string_view tunnel_id,
                                            const std::optional<std::string>& client_id, std::string_view message_id,
                                            const protocol::DispatchResult& result) {
  return send_response_text(sink, tunnel_id, client_id, message_id, protocol::payload_text(result));
}

platform::Result<void> connect_and_run(ConnectionIo& io, std::uint64_t& seen_stop) {
  const state::GatewayTimings& timings = *io.timings;
  const std::string& tunnel = io.config.tunnel_id;

  // 1. Connect; the frames of this connection go to the inbox.
  // A configuration without an address uses the program's broker.
  const std::string url = platform::text::trim(io.config.broker_url).empty() ? llm::current_endpoints().broker_url
                                                                           : io.config.broker_url;
  auto address = parse_broker_url(url);
  if (!address) return platform::fail(std::string(CONNECTION_FAILED_PREFIX) + address.error());
  const std::uint64_t link_id = io.inbox->begin_link();
  auto inbox = io.inbox;
  auto connected = WsLink::connect(
      *address, [inbox, link_id](state::LinkEvent event) { inbox->push_link_event(link_id, std::move(event)); },
      HANDSHAKE_LIMIT, WsLink::STANDBY_AFTER, timings.scaled(timings.write_limit_ms));
  if (!connected) return platform::fail(std::string(CONNECTION_FAILED_PREFIX) + connected.error());
  BrokerSink sink = std::move(*connected);
  // This thread runs the link's I/O while it waits, so a push must wake it
  // there as well.
  // A stop also ends a frame of this thread's that a broker no longer takes.
  io.inbox->set_waker([link = std::weak_ptr<WsLink>(sink), inbox = std::weak_ptr<state::WorkerInbox>(io.inbox)] {
    auto live = link.lock();
    if (!live) return;
    if (auto box = inbox.lock(); box && box->stop_requested()) live->stop_own_writes();
    live->wake();
  });
  struct Closer {
    BrokerSink& sink;
    state::WorkerInbox& inbox;
    ~Closer() {
      inbox.set_waker(nullptr);
      sink->shutdown();
    }
  } closer{sink, *io.inbox};
  const state::WorkerInbox::Pump pump = [&sink](std::optional<Clock::time_point> until) { sink->run_io(until); };

  // 3. Hello.
  const std::string hello =
      protocol::wrap_envelope(protocol::build_hello(hello_fields(io.config), static_cast<std::uint32_t>(::getpid())));
  if (auto sent = sink->send_text(hello); !sent) return platform::fail(std::string(HELLO_FAILED_PREFIX) + sent.error());

  bool acknowledged = false;
  std::int64_t period_ms = timings.heartbeat_ms;
  std::optional<Clock::time_point> next_tick;
  ExecutedCommands executed(io.app, timings.scaled(timings.command_events_hold_ms));
  const auto send_plain = [&](const Json& frame) { return sink->send_text(protocol::wrap_envelope(frame)); };

  // 4. Receive loop.
  for (;;) {
    // The inbox's one deadline is whichever comes first: the heartbeat or
    // the held command events.
    std::optional<Clock::time_point> wake_at = acknowledged ? next_tick : std::nullopt;
    if (const auto due = executed.due(); due && (!wake_at || *due < *wake_at)) wake_at = due;
    switch (io.inbox->wait(wake_at, seen_stop, pump)) {
      case state::WorkerInbox::Wake::stop: {
        if (!io.inbox->stop_requested()) break;
        (void)sink->send_close(timings.scaled(timings.close_wait_ms));
        return {};
      }
      case state::WorkerInbox::Wake::presence: {
        auto value = io.inbox->take_presence();
        if (!value || !acknowledged) break;
        VV_TRY(send_plain(Json{{"type", "presence"},
                               {"event", "presence"},
                               {"tunnelId", tunnel},
                               {"payload", protocol::strip_secret_members(*value)}}));
        break;
      }
      case state::WorkerInbox::Wake::event: {
        auto value = io.inbox->take_event();
        if (!value || !acknowledged) break;
        VV_TRY(send_plain(Json{{"type", "event"},
                               {"event", value->first},
                               {"tunnelId", tunnel},
                               {"payload", protocol::strip_secret_members(value->second)}}));
        break;
      }
      case state::WorkerInbox::Wake::tick: {
        const auto now = Clock::now();
        if (const auto due = executed.due(); due && now >= *due) executed.flush();
        if (!acknowledged || now < *next_tick) break;
        *next_tick += timings.scaled(period_ms);
        VV_TRY(send_plain(Json{{"type", "ping"}, {"tunnelId", tunnel}}));
        (void)io.app.emit(HELLOHELLO_EVENT, Json{{"hellohelloAt", protocol::now_ms()}, {"tunnelId", tunnel}});
        break;
      }
      case state::WorkerInbox::Wake::frame: {
        auto frame = io.inbox->take_frame();
        if (!frame) break;
        if (frame->kind == state::LinkEvent::Kind::end) return platform::fail(std::move(frame->text));
        auto envelope = protocol::read_envelope(frame->text);
        if (!envelope) return platform::fail(std::string(INVALID_ENVELOPE_PREFIX) + envelope.error());
        const std::string& type = envelope->type;
        if (type == "error") return platform::fail(protocol::error_envelope_text(*envelope));
        if (type == "hello_ack") {
          if (acknowledged) break;
          acknowledged = true;
          if (auto asked = protocol::ack_heartbeat_ms(*envelope, timings.heartbeat_floor_ms)) period_ms = *asked;
          // The timer fires at once when armed.
          next_tick = Clock::now();
          io.status->send(state::GatewayConnectionStatus::online);
          (void)io.app.emit(state::STATUS_EVENT, Json{{"status", "online"}, {"tunnelId", tunnel}});
          break;
        }
        if (type == "ping") {
          VV_TRY(send_plain(Json{{"type", "pong"}, {"tunnelId", tunnel}}));
          break;
        }
        if (auto command = protocol::into_command(std::move(*envelope))) {
          VV_TRY(handle_command(io.app, io.config, sink, std::move(*command), acknowledged, timings, executed));
        }
        break;
      }
    }
  }
}

void spawn_broker_worker(WorkerStart start) {
  auto live = start.live;
  live->fetch_add(1);
  auto body = [start = std::move(start)]() mutable {
    struct Done {
      std::shared_ptr<std::atomic<int>> live;
      ~Done() { live->fetch_sub(1); }
    } done{start.live};
    // The program's exit stops the link as turning remote control off does.
    const auto stop_on_exit =
        platform::runtime::this_task_token().on_cancel([inbox = start.inbox] { inbox->send_stop(true); });
    const state::GatewayTimings& timings = start.timings;
    start.status.send(state::GatewayConnectionStatus::connecting);
    std::uint32_t errors = 0;
    std::uint64_t seen_stop = 0;
    ConnectionIo io{start.app, start.config, start.inbox, &start.status, &start.timings};
    while (!start.inbox->stop_requested()) {
      auto ended = connect_and_run(io, seen_stop);
      // A connection that ends because the gateway stops is no failure.
      if (!ended && !start.inbox->stop_requested()) {
        if (errors != UINT32_MAX) ++errors;
        start.status.send(state::GatewayConnectionStatus::error);
        std::fprintf(stderr, "[gateway] broker connection ended: %s\n", ended.error().c_str());
        (void)start.app.emit(state::STATUS_EVENT, Json{{"status", "error"}, {"error", ended.error()}});
      }
      if (start.inbox->stop_requested()) break;
      start.status.send(state::GatewayConnectionStatus::waiting);
      const std::int64_t pause = state::backoff_pause_ms(errors, timings);
      if (timings.on_pause) timings.on_pause(pause);
      const auto until = Clock::now() + timings.scaled(pause);
      while (!start.inbox->stop_requested() && Clock::now() < until) {
        // Rounded up: a remainder under a millisecond is still waited out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) break;
        start.inbox->wait_stop_change(left, seen_stop);
      }
    }
    start.status.send(state::GatewayConnectionStatus::disabled);
    (void)start.app.emit(state::STATUS_EVENT, Json{{"status", "disabled"}});
    start.inbox->close_receivers();
    start.status.reset();
  };
  if (!platform::runtime::spawn("gateway-worker", std::move(body))) live->fetch_sub(1);
}

}  // namespace gateway::broker
