// A remote command's round trip through the broker on loopback: the broker
// of the tests sends a "command" frame ("ping") and waits for the gateway's
// "response" frame. Beside it, the floor: the same broker and the same
// frames against a bare Boost.Beast client that answers each command with
// the prebuilt response, so the ratio of the two is what the gateway itself
// costs (parsing, dispatch, framing, the write path). Each run records the
// machine's one-minute load as "load1" and the round trip's median and
// 90th percentile ("p50_us", "p90_us"); compare ratios, not absolute times.
// Run both side by side with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_commands.hpp"
#include "gateway/protocol/frames.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "support/test_broker.hpp"

namespace {

using platform::Json;

double load1() {
  std::ifstream in("/proc/loadavg");
  double value = 0;
  in >> value;
  return value;
}

// Each round trip's own time, for the percentiles the mean hides.
class RoundTrips {
 public:
  void start() { started_ = std::chrono::steady_clock::now(); }
  void stop() {
    times_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started_).count());
  }
  void report(benchmark::State& state) {
    state.counters["load1"] = load1();
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state.counters["p50_us"] = times_[times_.size() / 2];
    state.counters["p90_us"] = times_[times_.size() * 9 / 10];
  }

 private:
  std::chrono::steady_clock::time_point started_;
  std::vector<double> times_;
};

std::string command_text(int id) {
  return Json{{"type", "command"}, {"message_id", "m" + std::to_string(id)}, {"client_id", "phone"},
              {"payload", {{"type", "ping"}}}}
      .dump();
}

std::shared_ptr<const app_shell::CommandTable> table() {
  auto out = std::make_shared<app_shell::CommandTable>();
  (void)gateway::register_gateway_commands(*out);
  return out;
}

void BM_GatewayCommandRoundTrip(benchmark::State& state) {
  support::TempHome home{"gateway-bench"};
  auto app = support::RecordingApp::start(table());
  auto controller = gateway::manage_gateway_state(*app.state);
  support::TestBroker broker;
  const Json config{{"tunnelId", "t1"}, {"deviceName", "Bench"}, {"deviceSecret", "s"},
                    {"brokerUrl", broker.url()}, {"platform", "linux"}};
  (void)app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", true}, {"config", config}});
  auto conn = broker.next_connection();
  if (!conn || !conn->next_of_type("hello")) {
    state.SkipWithError("the gateway did not connect");
    return;
  }
  conn->send_text(R"({"type":"hello_ack","payload":{"heartbeatIntervalMs":600000}})");
  (void)conn->next_of_type("ping");
  int id = 0;
  RoundTrips trips;
  for (auto _ : state) {
    trips.start();
    conn->send_text(command_text(++id));
    auto reply = conn->next_of_type("response");
    trips.stop();
    if (!reply) {
      state.SkipWithError("no response");
      break;
    }
  }
  trips.report(state);
  controller->shutdown();
  controller->wait_workers_ended(std::chrono::seconds(5));
}
BENCHMARK(BM_GatewayCommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareBeastEchoRoundTrip(benchmark::State& state) {
  namespace beast = boost::beast;
  support::TestBroker broker;
  const std::string response = gateway::protocol::response_text(
      "t1", std::string("phone"), "m1", gateway::protocol::payload_text(gateway::protocol::ok("pong", "")));
  std::atomic<bool> stop{false};
  std::thread client([&] {
    boost::asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws(io);
    boost::asio::ip::tcp::resolver resolver(io);
    beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(broker.port())));
    // Set up as the gateway's own socket is: no Nagle delay.
    beast::get_lowest_layer(ws).socket().set_option(boost::asio::ip::tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/relay");
    ws.text(true);
    beast::flat_buffer buffer;
    while (!stop.load()) {
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec) return;
      // What the gateway does with a command, at its least: read it as JSON.
      (void)Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      buffer.consume(buffer.size());
      ws.write(boost::asio::buffer(response), ec);
      if (ec) return;
    }
  });
  auto conn = broker.next_connection();
  if (!conn) {
    state.SkipWithError("the echo client did not connect");
    stop = true;
    client.join();
    return;
  }
  int id = 0;
  RoundTrips trips;
  for (auto _ : state) {
    trips.start();
    conn->send_text(command_text(++id));
    const bool answered = conn->next_of_type("response").has_value();
    trips.stop();
    if (!answered) {
      state.SkipWithError("no response");
      break;
    }
  }
  trips.report(state);
  stop = true;
  conn->drop();
  client.join();
}
BENCHMARK(BM_BareBeastEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
