// The peer server against a minimal Boost.Beast server on the same machine:
// GET /v1/ready, one request per connection (as every peer client makes
// it), in requests per second with the 99th percentile of the round trip;
// and how long an event takes from being published to reaching a
// connected event stream.

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "support/headless_window_shell.hpp"
#include "app_shell/managed_state.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "peer/controller.hpp"
#include "peer/server/peer_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The peer server is configured with this same constant that the clients send, in a header for the
// ready request and in the query for the event stream.
constexpr const char* TOKEN = "0f8e2a6c-3b1d-4e5f-9a7b-1c2d3e4f5a6b";
// Serves twice: as the Beast server's answer, and by its length (103 bytes) as the least a reply
// may measure in run_ready.
const std::string READY_BODY =
    R"({"executionSurface":"workspace_canvas_v1","ok":true,"peerReady":true,"providerReady":false,"yolo":true})";

// Runs the peer server on a thread of its own for as long as the object lives. That thread holds a
// pointer to the object, which therefore must stay where it is; the thread member already rules
// out copying.
struct PeerUnderTest {
  std::shared_ptr<support::HeadlessWindowShell> shell = std::make_shared<support::HeadlessWindowShell>();
  std::shared_ptr<app_shell::ManagedState> state = std::make_shared<app_shell::ManagedState>();
  std::shared_ptr<peer::PeerController> controller = std::make_shared<peer::PeerController>();
  std::shared_ptr<peer::ShutdownSignal> shutdown = std::make_shared<peer::ShutdownSignal>();
  std::uint16_t port = 0;
  std::thread loop;

  PeerUnderTest() {
    host_chat_turn::manage_provider_seat(*state);
    state->manage(controller);
    auto listener = peer::server::bind_peer_listener({37834, 37850});
    // Throws while no thread has been started yet. A joinable std::thread destroyed during
    // unwinding would end the process.
    if (!listener) throw std::runtime_error(listener.error());
    // Set before the thread starts, since the lambda reads port to build the server's address.
    port = peer::server::listener_port(**listener);
    loop = std::thread([this, listener = *listener] {
      peer::server::run_peer_http_server(listener, app_shell::AppHandle(shell, state), controller,
                                         {TOKEN, "http://127.0.0.1:" + std::to_string(port)}, shutdown);
    });
  }
  ~PeerUnderTest() {
    // The order matters: join returns only once the server loop has seen the signal, and the shell
    // is stopped last because the loop works through a handle to it.
    shutdown->send(true);
    loop.join();
    shell->stop_main_thread();
  }
};

// A minimal Beast server: one accept loop, each connection read and answered
// on a thread of its own, as the peer server does.
struct BeastServer {
  // Shared with the connection threads, which may outlive the server.
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  // Port 0 lets the system choose, and port() reads the choice back. The acceptor is built on *io,
  // so io has to be declared before it.
  tcp::acceptor acceptor{*io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::atomic<bool> stopping{false};
  std::thread loop;

  BeastServer() {
    loop = std::thread([this] {
      while (!stopping) {
        boost::system::error_code error;
        tcp::socket socket(*io);
        acceptor.accept(socket, error);
        // Checked again after accept, because the connection that woke the loop may be the
        // destructor's own.
        if (error || stopping) continue;
        // The thread takes the socket by move and a share of io, so the context stays alive until
        // the connection is done, even if the server is gone by then.
        std::thread([io = io, socket = std::move(socket)]() mutable {
          beast::flat_buffer buffer;
          http::request<http::string_body> request;
          boost::system::error_code ec;
          http::read(socket, buffer, request, ec);
          if (ec) return;
          http::response<http::string_body> response{http::status::ok, 11};
          response.set(http::field::content_type, "application/json; charset=utf-8");
          response.set(http::field::connection, "close");
          response.set(http::field::access_control_allow_origin, "*");
          response.body() = READY_BODY;
          // Derives Content-Length from the body, so it must come after the body is set.
          response.prepare_payload();
          http::write(socket, response, ec);
          socket.shutdown(tcp::socket::shutdown_both, ec);
        }).detach();
      }
    });
  }
  ~BeastServer() {
    // The flag goes first: accept blocks and cannot notice it, so the connection below wakes the
    // loop. Connecting before setting the flag could let the loop treat it as a client, block in
    // accept again and leave join waiting.
    stopping = true;
    boost::system::error_code ignored;
    asio::io_context poke;
    tcp::socket socket(poke);
    socket.connect(acceptor.local_endpoint(), ignored);
    loop.join();
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// One client exchange: connect, send, read until the server closes.
std::size_t ready_round_trip(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  const std::string request =
      std::string("GET /v1/ready HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") + TOKEN + "\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  char buffer[1024];
  std::size_t total = 0;
  boost::system::error_code error;
  while (true) {
    // The error overload is used because the server's close arrives as an end-of-file error, which
    // is the normal way out. Any other read error also ends the loop with the bytes counted so
    // far, headers included.
    const std::size_t got = socket.read_some(asio::buffer(buffer), error);
    total += got;
    if (error) break;
  }
  return total;
}

void report(benchmark::State& state, std::vector<double>& micros) {
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
  // An empty list would make size() - 1 wrap round and the median read out of bounds.
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // Indexes are whole-number divisions: 200 samples give index 100 for the median and 198 for p99.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class Server>
void run_ready(benchmark::State& state, std::uint16_t port) {
  // Never run: the calls on its sockets are blocking, and the context is there only because a
  // socket needs one.
  asio::io_context io;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::size_t bytes = ready_round_trip(io, port);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // A connection closed without an answer counts 0 bytes and fails the run here instead of
    // passing as a very fast reply.
    if (bytes < READY_BODY.size()) state.SkipWithError("short reply");
  }
  report(state, micros);
}

void BM_PeerReady(benchmark::State& state) {
  PeerUnderTest server;
  run_ready<PeerUnderTest>(state, server.port);
}

void BM_BeastReady(benchmark::State& state) {
  BeastServer server;
  run_ready<BeastServer>(state, server.port());
}

// Publish, then read the frame off a stream that is already connected.
void BM_PeerEventDelivery(benchmark::State& state) {
  // Declared first and so destroyed last: the client socket is closed before the server is told to
  // stop and joined.
  PeerUnderTest server;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), server.port});
  asio::write(socket, asio::buffer(std::string("GET /v1/events?token=") + TOKEN + " HTTP/1.1\r\n\r\n"));
  // Carries bytes from one read to the next, since a read may end inside a frame or bring more
  // than one.
  std::string pending;
  char buffer[4096];
  auto read_frame = [&] {
    while (pending.find("\n\n") == std::string::npos) {
      pending.append(buffer, socket.read_some(asio::buffer(buffer)));
    }
    // Removes one frame with its blank line and keeps the rest: "data: a\n\ndata: b" has the break
    // at 7, so 9 characters go and "data: b" stays.
    pending.erase(0, pending.find("\n\n") + 2);
  };
  while (pending.find("peer_ready") == std::string::npos) pending.append(buffer, socket.read_some(asio::buffer(buffer)));
  pending.erase(0, pending.find("\n\n", pending.find("peer_ready")) + 2);
  std::vector<double> micros;
  // Built once outside the loop, so the samples cover sending and receiving but not making the
  // event.
  const platform::Json event{{"kind", "bench"}, {"n", 1}};
  for (auto _ : state) {
    const auto start = Clock::now();
    server.controller->events().send(event);
    read_frame();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report(state, micros);
}

// Wall-clock time is needed here because the servers work on other threads while the measuring
// thread mostly waits; its CPU time alone would make the requests per second far too high.
BENCHMARK(BM_PeerReady)->UseRealTime();
BENCHMARK(BM_BeastReady)->UseRealTime();
BENCHMARK(BM_PeerEventDelivery)->UseRealTime();

}  // namespace
