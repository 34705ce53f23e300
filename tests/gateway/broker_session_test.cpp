// The broker connection against a broker of ours on 127.0.0.1: the hello,
// the acknowledgement, heartbeats and pongs, the ways a connection ends and
// the texts they give, stopping, the reconnect pauses, presence and events,
// and TLS with a certificate from a test CA.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/broker/worker.hpp"
#include "gateway_fixture.hpp"
#include "stalled_broker.hpp"
#include "llm/service_endpoints.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace gateway_test;
using std::chrono::milliseconds;

// Threads of this process that carry `name` (as the kernel shows it).
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

TEST(GatewayBrokerSessionIntegration, HelloThenAcknowledgementBringsTheLinkOnlineWithItsHeartbeat) {
  GatewayFixture fixture;
  support::TestBroker broker;
  auto reply = fixture.enable(broker.url());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, Json::parse(R"({"enabled":true,"status":"connecting","tunnelId":"t1","error":null})"));
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn);
  auto hello = conn->next_text();
  ASSERT_TRUE(hello);
  const Json parsed = Json::parse(*hello);
  EXPECT_EQ(parsed["type"], "hello");
  EXPECT_EQ(parsed["role"], "cli");
  EXPECT_EQ(parsed["tunnelId"], "t1");
  EXPECT_EQ(parsed["deviceSecret"], "device-secret-1");
  EXPECT_EQ(parsed["brokerSecret"], "broker-secret-1");
  EXPECT_EQ(parsed["v"], 1);
  EXPECT_TRUE(hello->starts_with(R"({"brokerSecret":"broker-secret-1","capabilities":{"env":false,"files":true,)"));
  EXPECT_FALSE(fixture.wait_status("online", milliseconds(200)));

  // The broker's protocol ping is answered before the acknowledgement too.
  conn->send_text(R"({"type":"ping"})");
  auto pong = conn->next_of_type("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ(Json::parse(*pong)["tunnelId"], "t1");

  conn->send_text(R"({"type":"hello_ack","payload":{"heartbeatIntervalMs":0}})");
  auto ping = conn->next_of_type("ping", milliseconds(5000));
  ASSERT_TRUE(ping) << "the first heartbeat goes out right after the acknowledgement";
  ASSERT_TRUE(fixture.wait_status("online"));
  EXPECT_EQ(fixture.controller->public_state().to_json()["status"], "online");
  // 5000 ms floor, a tenth of it here: the second ping follows.
  EXPECT_TRUE(conn->next_of_type("ping", milliseconds(5000)));
  EXPECT_GE(fixture.events_named("gateway://hellohello").size(), 1u);

  // A second acknowledgement changes nothing; a WebSocket ping gets its pong.
  const auto online_events = fixture.status_events().size();
  conn->send_text(R"({"type":"hello_ack"})");
  conn->send_ping("beat");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (conn->pongs().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(conn->pongs(), std::vector<std::string>{"beat"});
  EXPECT_EQ(fixture.status_events().size(), online_events);
}

TEST(GatewayBrokerSessionIntegration, NoCommandRunsBeforeTheBrokerAcknowledgesTheHello) {
  GatewayFixture fixture;
  support::TestBroker broker;
  ASSERT_TRUE(fixture.enable(broker.url()));
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn && conn->next_of_type("hello"));
  const Json put{{"type", "file_put"}, {"path", "early.txt"}, {"content", "x"},
                 {"workspaceRootPath", fixture.project.string()}};
  conn->send_text(command_frame("m1", put));
  const Json early = final_response(*conn, "m1");
  EXPECT_EQ(early["type"], "error");
  EXPECT_EQ(early["text"], std::string(gateway::broker::NOT_ACKNOWLEDGED_TEXT));
  EXPECT_FALSE(fs::exists(fixture.project / "early.txt"));

  conn->send_text(R"({"type":"hello_ack"})");
  conn->send_text(command_frame("m2", put));
  const Json later = final_response(*conn, "m2");
  EXPECT_EQ(later["type"], "done") << later.dump();
  EXPECT_TRUE(fs::exists(fixture.project / "early.txt"));
  // The windows are told once the answer is out.
  auto executed = fixture.events_named("gateway://command-executed");
  const auto told_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (executed.empty() && std::chrono::steady_clock::now() < told_by) {
    std::this_thread::sleep_for(milliseconds(5));
    executed = fixture.events_named("gateway://command-executed");
  }
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0], (Json{{"messageId", "m2"}, {"type", "file_put"}}));
}

// The windows hear of each quick command, but a burst of them does not wake
// the main thread once per command between one answer and the next read.
TEST(GatewayBrokerSessionIntegration, ABurstOfQuickCommandsTellsTheWindowsOfEachInOrderWithoutAPostPerCommand) {
  auto timings = fast_timings();
  // Held far longer than the burst takes, even on a loaded machine.
  timings.command_events_hold_ms = 600'000;
  GatewayFixture fixture(timings);
  support::TestBroker broker;
  auto conn = online(fixture, broker);
  constexpr int BURST = 20;
  std::vector<Json> expected;
  for (int i = 0; i < BURST; ++i) {
    const std::string id = "b" + std::to_string(i);
    conn->send_text(command_frame(id, Json{{"type", "ping"}}));
    EXPECT_EQ(final_response(*conn, id)["type"], "pong");
    expected.push_back(Json{{"messageId", id}, {"type", "ping"}});
  }
  // The broker's ping is answered once the last command was done with: a
  // switch-off sooner could cut short the worker's wait for its last
  // answer's write, and an answer not known to be written is not told.
  conn->send_text(R"({"type":"ping"})");
  ASSERT_TRUE(conn->next_of_type("pong"));
  EXPECT_TRUE(fixture.events_named("gateway://command-executed").empty());

  // The connection's end lets go of what is held.
  ASSERT_TRUE(fixture.disable());
  ASSERT_TRUE(fixture.controller->wait_workers_ended(std::chrono::seconds(10)));
  EXPECT_EQ(fixture.events_named("gateway://command-executed"), expected);
}

TEST(GatewayBrokerSessionIntegration, EveryWayAConnectionEndsReportsItsTextAndReconnects) {
  auto timings = fast_timings();
  timings.divisor = 100;
  GatewayFixture fixture(timings);
  support::TestBroker broker;
  ASSERT_TRUE(fixture.enable(broker.url()));
  struct Case {
    std::function<void(support::BrokerConnection&)> act;
    std::string text;
    bool prefix_only = false;
  };
  const std::vector<Case> cases = {
      {[](auto& c) { c.send_text(R"({"type":"error","code":"x","message":"y"})"); }, "y"},
      {[](auto& c) { c.send_text(R"({"type":"error","code":"x"})"); }, "x"},
      {[](auto& c) {
         c.send_binary("ignored");
         c.send_text(R"({"type":"error"})");
       },
       "Broker rejected connection"},
      {[](auto& c) { c.send_text("not json"); }, "Invalid broker envelope: ", true},
      {[](auto& c) { c.send_close(); }, "Broker closed connection."},
      {[](auto& c) { c.drop(); }, "Broker socket closed."},
  };
  std::size_t seen_errors = 0;
  for (const Case& c : cases) {
    auto conn = broker.next_connection(milliseconds(10000));
    ASSERT_TRUE(conn) << c.text;
    ASSERT_TRUE(conn->next_of_type("hello")) << c.text;
    c.act(*conn);
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!text && std::chrono::steady_clock::now() < deadline) {
      std::vector<std::string> errors;
      for (const Json& event : fixture.status_events()) {
        if (event.value("status", "") == "error" && event.contains("error")) errors.push_back(event["error"]);
      }
      if (errors.size() > seen_errors) text = errors[seen_errors];
      std::this_thread::sleep_for(milliseconds(5));
    }
    ++seen_errors;
    ASSERT_TRUE(text) << c.text;
    if (c.prefix_only) {
      EXPECT_TRUE(text->starts_with(c.text)) << *text;
    } else {
      EXPECT_EQ(*text, c.text);
    }
  }
}

// A command whose answer, a file's text, is far more than the socket
// buffers of a broker that reads nothing hold.
std::string read_big_file_command(const GatewayFixture& fixture) {
  std::ofstream(fixture.project / "big.txt") << std::string(8 * 1024 * 1024, 'x');
  return command_frame(
      "m-big", Json{{"type", "read_files"}, {"path", "big.txt"}, {"workspaceRootPath", fixture.project.string()}});
}

// A stalled broker's script: it takes the hello, acknowledges it and asks
// `command`, then reads nothing more.
void acknowledge_then_ask(StalledBroker::Ws& ws, const std::string& command) {
  boost::beast::flat_buffer hello;
  ws.read(hello);
  ws.text(true);
  ws.write(boost::asio::buffer(std::string(R"({"type":"hello_ack"})")));
  ws.write(boost::asio::buffer(command));
}

TEST(GatewayBrokerSessionIntegration, ABrokerThatStopsReadingFailsTheConnectionAtTheWriteLimitAndItReconnects) {
  auto timings = fast_timings();
  timings.divisor = 100;
  GatewayFixture fixture(timings);
  const std::string read_big = read_big_file_command(fixture);
  StalledBroker broker([&](StalledBroker::Ws& ws) { acknowledge_then_ask(ws, read_big); });
  ASSERT_TRUE(fixture.enable(broker.url()));
  const auto text = fixture.wait_error_text();
  ASSERT_TRUE(text) << "the answer's write never ended";
  EXPECT_EQ(*text, std::string(gateway::broker::RESPONSE_FAILED_PREFIX) +
                       std::string(gateway::broker::WRITE_TIMED_OUT_TEXT));
  EXPECT_TRUE(broker.wait_scripted(2, std::chrono::seconds(10))) << "no new connection after the failure";
}

// Switching off while an answer's write is stuck on a broker that stopped
// reading ends the worker at once, not at the write limit, and reads as the
// switch-off it is rather than as a failure.
TEST(GatewayBrokerSessionIntegration, SwitchingOffWhileAnAnswersWriteIsStuckEndsTheWorkerAtOnce) {
  auto timings = fast_timings();
  timings.write_limit_ms = 600'000;  // a minute on this clock: far past the wait below
  GatewayFixture fixture(timings);
  const std::string read_big = read_big_file_command(fixture);
  std::promise<void> asked;
  std::once_flag once;
  StalledBroker broker([&](StalledBroker::Ws& ws) {
    acknowledge_then_ask(ws, read_big);
    std::call_once(once, [&] { asked.set_value(); });
  });
  ASSERT_TRUE(fixture.enable(broker.url()));
  ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Time for the worker to read the file and fill the broker's socket; if it
  // has not yet, the switch-off below finds it between frames, which must end
  // it just as soon.
  std::this_thread::sleep_for(milliseconds(300));
  const auto switched_off = std::chrono::steady_clock::now();
  ASSERT_TRUE(fixture.disable());
  EXPECT_TRUE(fixture.controller->wait_workers_ended(std::chrono::seconds(5))) << "the worker waited on its write";
  EXPECT_LT(std::chrono::steady_clock::now() - switched_off, std::chrono::seconds(5));
  for (const Json& event : fixture.status_events()) EXPECT_NE(event.value("status", ""), "error") << event.dump();
}

TEST(GatewayBrokerSessionIntegration, SwitchingOffSendsACloseFrameAndEndsTheWorker) {
  GatewayFixture fixture;
  support::TestBroker broker;
  auto conn = online(fixture, broker);
  // The link's thread names itself once it runs.
  const auto named_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (threads_named("gateway-link") == 0 && std::chrono::steady_clock::now() < named_by) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(threads_named("gateway-link"), 1);
  ASSERT_TRUE(fixture.disable());
  EXPECT_TRUE(conn->wait_client_close());
  EXPECT_TRUE(fixture.controller->wait_workers_ended(std::chrono::seconds(5)));
  EXPECT_EQ(threads_named("gateway-link"), 0) << "the link's own thread outlived the worker";
  int disabled = 0;
  for (const Json& event : fixture.status_events()) disabled += event.value("status", "") == "disabled";
  EXPECT_EQ(disabled, 2) << "the request's own event and the worker's last one";
  EXPECT_EQ(fixture.controller->public_state().to_json().dump(),
            R"({"enabled":false,"status":"disabled","tunnelId":null,"error":null})");
  EXPECT_EQ(broker.connection_count(), 1u);
}

TEST(GatewayBrokerSessionIntegration, ReconnectPausesGrowWithEveryFailureOnAScaledClock) {
  auto timings = fast_timings();
  timings.divisor = 100;
  std::mutex mutex;
  std::vector<std::int64_t> pauses;
  timings.on_pause = [&](std::int64_t ms) {
    std::lock_guard lock(mutex);
    pauses.push_back(ms);
  };
  GatewayFixture fixture(timings);
  const std::string url = "ws://127.0.0.1:" + std::to_string(free_port()) + "/relay";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(fixture.enable(url));
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return pauses.size();
  };
  while (count() < 5 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(pauses.size(), 5u);
    EXPECT_EQ(std::vector<std::int64_t>(pauses.begin(), pauses.begin() + 5),
              (std::vector<std::int64_t>{1500, 3000, 6000, 12000, 24000}));
  }
  // The first four pauses were waited out, at a hundredth of their length.
  EXPECT_GE(elapsed, milliseconds((1500 + 3000 + 6000 + 12000) / 100));
  auto error = fixture.wait_error_text();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Broker connection failed: ")) << *error;

  // Off and on again: the count starts over.
  ASSERT_TRUE(fixture.disable());
  ASSERT_TRUE(fixture.controller->wait_workers_ended(std::chrono::seconds(5)));
  {
    std::lock_guard lock(mutex);
    pauses.clear();
  }
  ASSERT_TRUE(fixture.enable(url));
  while (count() < 1) std::this_thread::sleep_for(milliseconds(5));
  std::lock_guard lock(mutex);
  EXPECT_EQ(pauses.front(), 1500);
}

TEST(GatewayBrokerSessionIntegration, PresenceAndEventsFlowOnlyOnceAcknowledged) {
  GatewayFixture fixture;
  support::TestBroker broker;
  ASSERT_TRUE(fixture.enable(broker.url()));
  auto conn = broker.next_connection();
  ASSERT_TRUE(conn && conn->next_of_type("hello"));
  ASSERT_TRUE(fixture.app.shell->invoke("main", "gateway_send_presence", Json{{"payload", Json{{"n", 1}}}}));
  fixture.controller->fanout_host_turn("host_turn_request", Json{{"early", true}});
  std::this_thread::sleep_for(milliseconds(200));
  conn->send_text(R"({"type":"hello_ack"})");
  ASSERT_TRUE(conn->next_of_type("ping"));
  ASSERT_TRUE(fixture.app.shell->invoke("main", "gateway_send_presence", Json{{"payload", Json{{"n", 2}}}}));
  auto presence = conn->next_of_type("presence");
  ASSERT_TRUE(presence);
  const Json p = Json::parse(*presence);
  EXPECT_EQ(p["payload"], (Json{{"n", 2}})) << "presence sent before the acknowledgement was dropped";
  EXPECT_EQ(p["event"], "presence");
  // A turn record that carries a model overlay loses its key on the way out.
  fixture.controller->fanout_host_turn(
      " host_turn_notify ",
      Json{{"k", 1}, {"llm", {{"model", "m"}, {"apiKey", "sk-leak-1"}, {"byok_key", "sk-leak-2"}}}});
  auto event = conn->next_of_type("event");
  ASSERT_TRUE(event);
  const Json e = Json::parse(*event);
  EXPECT_EQ(e["event"], "host_turn");
  EXPECT_EQ(e["payload"], (Json{{"action", "host_turn_notify"}, {"body", {{"k", 1}, {"llm", {{"model", "m"}}}}}}));
  EXPECT_EQ(event->find("sk-leak"), std::string::npos);
}

TEST(GatewayBrokerAddress, PlainWebSocketsAreForThisMachineOnly) {
  using gateway::broker::parse_broker_url;
  auto remote = parse_broker_url("ws://broker.example.com/relay");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), std::string(gateway::broker::PLAIN_WS_REFUSED_TEXT));
  for (const char* local : {"ws://127.0.0.1:9/x", "ws://localhost:9", "ws://[::1]:9/"}) {
    EXPECT_TRUE(parse_broker_url(local)) << local;
  }
  auto tls = parse_broker_url("wss://broker.example.com");
  ASSERT_TRUE(tls);
  EXPECT_EQ(tls->port, "443");
  EXPECT_EQ(tls->target, "/");
  EXPECT_FALSE(parse_broker_url("http://127.0.0.1/"));
  EXPECT_FALSE(parse_broker_url("wss://host:99999/"));
}

TEST(GatewayBrokerSessionIntegration, OverTlsTheBrokersCertificateMustBeTrusted) {
  support::TempDir certificates_dir("gateway-ca");
  const auto certificates = support::TestCertificates::generate(certificates_dir.path());
  support::TestBroker broker({.tls = true, .certificates = certificates});
  {
    support::ScopedEnv trust;
    trust.set("SSL_CERT_FILE", certificates.ca.string());
    GatewayFixture fixture;
    auto conn = online(fixture, broker);
    conn->send_text(command_frame("m1", Json{{"type", "ping"}}));
    EXPECT_EQ(final_response(*conn, "m1")["type"], "pong");
  }
  {
    // Our own certificate as the only trusted one: the broker's chain fails.
    support::ScopedEnv trust;
    trust.set("SSL_CERT_FILE", certificates.cert.string());
    GatewayFixture fixture;
    ASSERT_TRUE(fixture.enable(broker.url()));
    auto error = fixture.wait_error_text();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Broker connection failed: ")) << *error;
    EXPECT_NE(error->find("certificate"), std::string::npos) << *error;
  }
}

}  // namespace

namespace {

using namespace gateway_test;

TEST(GatewayBrokerSessionIntegration, AConfigurationWithoutAnAddressUsesTheProgramsBroker) {
  GatewayFixture fixture;
  support::TestBroker broker;
  const llm::Endpoints before = llm::current_endpoints();
  llm::Endpoints moved = before;
  moved.broker_url = broker.url();
  llm::set_endpoints(moved);
  Json config = fixture.config("  ");
  auto enabled = fixture.app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", true}, {"config", config}});
  auto conn = broker.next_connection();
  llm::set_endpoints(before);
  ASSERT_TRUE(enabled) << enabled.error();
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->next_of_type("hello"));
}

}  // namespace
