/*
 * Runs a WebSocket server on the loopback interface, with or without TLS, for tests to steer from
 * the server's side. One thread accepts clients and does their handshakes in turn; each finished
 * connection then gets its own io_context and thread. That thread runs the read loop and the
 * writes a test asks for, while the test waits on a condition variable for texts, pongs and the
 * end. The broker owns the io_contexts, so a test must let go of its connections before the broker
 * is destroyed.
 */
#include "support/test_broker.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Makes a CA and a server certificate signed by it, by running openssl in a shell. A client has to
// trust ca.pem, and the address in subjectAltName is the one url() uses, so the host check can
// pass. The folder's path stands in single quotes and must not contain one.
TestCertificates TestCertificates::generate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string d = dir.string();
  const std::string script =
      "cd '" + d + "' && " +
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Gateway Test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext.cnf >/dev/null 2>&1";
  // The steps are joined by &&, so the first failure ends the script with a status other than
  // zero. Their output is discarded, so this exception is the only sign.
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
  return out;
}

// Texts of another type, or that are not JSON objects, are used up on the way and are then found
// only in texts_seen(). The limit covers the whole search: with 1000 ms and a wrong text after
// 300, the next wait gets 700.
std::optional<std::string> BrokerConnection::next_of_type(const std::string& type, BrokerMillis limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<BrokerMillis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto text = next_text(left);
    if (!text) return std::nullopt;
    // With exceptions off, text that cannot be parsed gives a discarded value, which is not an
    // object and is skipped below.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.value("type", "") == type) return text;
  }
}

namespace {

template <class Ws>
class Connection final : public BrokerConnection {
 public:
  explicit Connection(net::io_context& io) : io_(io) {}
  // Ends the thread before the members go. Dropping the work guard lets run() return once nothing
  // is pending, and closing the socket makes the pending read fail, which would otherwise keep
  // run() going and the join waiting.
  ~Connection() override {
    work_.reset();
    net::post(io_, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    });
    if (thread_.joinable()) thread_.join();
  }

  // Empty until accept_one() has a socket to put in it; it must be filled and its handshake done
  // before start().
  std::optional<Ws> ws_;

  void start() {
    // Control frames are handled inside a read and do not come out of it as messages, so pongs and
    // the client's close are caught here, on the connection's thread.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view data) {
      std::lock_guard lock(mutex_);
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(data);
      if (kind == websocket::frame_type::close) client_closed_ = true;
      cv_.notify_all();
    });
    // The first read is begun before the thread exists, so no handler can run while start() is
    // still using the stream.
    read();
    thread_ = std::thread([this] { io_.run(); });
  }

  // Only a text ends the wait early, not the end of the connection. Texts that came before the end
  // can still be fetched after it.
  std::optional<std::string> next_text(BrokerMillis limit) override {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !texts_.empty(); })) return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
  }
  void send_text(const std::string& text) override { write(text, true); }
  void send_binary(const std::string& bytes) override { write(bytes, false); }
  void send_ping(const std::string& data) override {
    run([this, data] {
      beast::error_code ec;
      // A control frame holds at most 125 bytes, so the data must fit; c_str() also ends it at the
      // first zero byte.
      ws_->ping(websocket::ping_data(data.c_str()), ec);
    });
  }
  void send_close() override {
    run([this] {
      // Only begun here: run() returns without waiting for the client's answer, and the thread
      // stays free to read it.
      ws_->async_close(websocket::close_code::normal, [](beast::error_code) {});
    });
  }
  // Cuts the connection without a close frame. The pending read then fails, which is what
  // wait_ended() sees.
  void drop() override {
    run([this] {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    });
  }
  bool wait_client_close(BrokerMillis limit) override {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return client_closed_; });
  }
  bool wait_ended(BrokerMillis limit) override {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::vector<std::string> pongs() override {
    std::lock_guard lock(mutex_);
    return pongs_;
  }
  std::vector<std::string> texts_seen() override {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  // Runs fn on the connection's thread, where the read handlers run too, so the two take turns
  // with the stream. It must not be called from that thread, which would be waiting for itself.
  template <class F>
  void run(F fn) {
    std::promise<void> done;
    auto future = done.get_future();
    net::post(io_, [&] {
      fn();
      done.set_value();
    });
    future.wait_for(std::chrono::seconds(5));
  }

  void write(const std::string& bytes, bool text) {
    run([this, bytes, text] {
      beast::error_code ec;
      // Sets the kind of the next message, so it is set again for each write.
      ws_->text(text);
      ws_->write(net::buffer(bytes), ec);
    });
  }

  void read() {
    ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        std::lock_guard lock(mutex_);
        if (ec == websocket::error::closed) client_closed_ = true;
        // No new read is begun after an error, so wait_ended() reports a final state and run() can
        // come to its end.
        ended_ = true;
        cv_.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex_);
        if (ws_->got_text()) {
          // Kept twice: next_text() empties this queue, while all_ keeps the full history for
          // texts_seen(). Binary messages are not kept.
          texts_.push_back(beast::buffers_to_string(buffer_.data()));
          all_.push_back(texts_.back());
        }
        cv_.notify_all();
      }
      // The read appends to the buffer, so without this the next text would begin with the old
      // one.
      buffer_.consume(buffer_.size());
      read();
    });
  }

  net::io_context& io_;
  net::executor_work_guard<net::io_context::executor_type> work_{net::make_work_guard(io_)};
  beast::flat_buffer buffer_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
  std::vector<std::string> all_;
  std::vector<std::string> pongs_;
  bool client_closed_ = false;
  bool ended_ = false;
};

}  // namespace

struct TestBroker::Impl {
  Options options;
  net::io_context accept_io;
  tcp::acceptor acceptor{accept_io};
  std::optional<net::ssl::context> tls;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  // Connections no test has fetched yet; all keeps each one, fetched or not, alive until the
  // broker goes.
  std::deque<std::shared_ptr<BrokerConnection>> fresh;
  std::vector<std::shared_ptr<BrokerConnection>> all;
  // Each connection's io_context outlives it.
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};

  // Handles one client from accept to finished handshake, blocking throughout. On a failure it
  // returns with nothing listed, and the accept loop goes on to the next client.
  void accept_one() {
    auto io = std::make_unique<net::io_context>();
    // Tied to the connection's own io_context and not to the acceptor's, so its later reads
    // complete on the connection's thread.
    tcp::socket socket(*io);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) return;
    std::shared_ptr<BrokerConnection> made;
    if (tls) {
      auto conn = std::make_shared<Connection<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(*io);
      conn->ws_.emplace(beast::tcp_stream(std::move(socket)), *tls);
      conn->ws_->next_layer().handshake(net::ssl::stream_base::server, ec);
      if (ec) return;
      conn->ws_->accept(ec);
      if (ec) return;
      conn->start();
      made = conn;
    } else {
      auto conn = std::make_shared<Connection<websocket::stream<beast::tcp_stream>>>(*io);
      conn->ws_.emplace(beast::tcp_stream(std::move(socket)));
      conn->ws_->accept(ec);
      if (ec) return;
      conn->start();
      made = conn;
    }
    std::lock_guard lock(mutex);
    // Moving the pointer leaves the io_context where it is, so the reference the running
    // connection holds stays valid.
    contexts.push_back(std::move(io));
    fresh.push_back(made);
    all.push_back(made);
    cv.notify_all();
  }
};

TestBroker::TestBroker() : TestBroker(Options{}) {}

TestBroker::TestBroker(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.certificates.cert.string());
    impl_->tls->use_private_key_file(impl_->options.certificates.key.string(), net::ssl::context::pem);
  }
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose a free port, so it has to be read back here. The
  // acceptor already listens, so clients can connect as soon as the constructor returns.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping.load()) impl->accept_one();
  });
}

TestBroker::~TestBroker() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->fresh.clear();
  }
  beast::error_code ignored;
  // A connection to ourselves wakes the blocking accept once stopping is
  // set; it closes at once, so its handshake fails and the loop ends.
  impl_->stopping.store(true);
  {
    net::io_context io;
    tcp::socket poke(io);
    poke.connect({net::ip::address_v4::loopback(), impl_->port}, ignored);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->acceptor.close(ignored);
  // Impl's members are destroyed in reverse order, which would end contexts before all. Emptying
  // all here lets the connections stop while their io_contexts exist, and doing it on a local copy
  // keeps the mutex free during their joins.
  std::vector<std::shared_ptr<BrokerConnection>> all;
  {
    std::lock_guard lock(impl_->mutex);
    all.swap(impl_->all);
  }
  all.clear();
}

std::uint16_t TestBroker::port() const {
  return impl_->port;
}

// The path is not checked when a client connects.
std::string TestBroker::url() const {
  return std::string(impl_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + "/relay";
}

// Hands out each connection once, in the order they were accepted, and gives null when the limit
// passes first.
std::shared_ptr<BrokerConnection> TestBroker::next_connection(BrokerMillis limit) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->cv.wait_for(lock, limit, [&] { return !impl_->fresh.empty(); })) return nullptr;
  auto conn = impl_->fresh.front();
  impl_->fresh.pop_front();
  return conn;
}

// Counts the handshakes that succeeded so far, including connections that have ended since.
std::size_t TestBroker::connection_count() {
  std::lock_guard lock(impl_->mutex);
  return impl_->all.size();
}

}  // namespace support
