#include "gateway/broker/ws_link.hpp"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/runtime/spawn.hpp"
#include "platform/text/ascii.hpp"

namespace gateway::broker {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

const std::string CONNECTION_CLOSED_TEXT = "WebSocket connection is closed";

// While the connecting thread keeps coming and going (a burst of commands),
// the link's thread looks this often rather than being woken each time it
// leaves; a slow command then waits at most this long for the take-over.
constexpr std::chrono::milliseconds STANDBY_LOOK{20};

// The longest either thread sleeps in the I/O or on the hand-over without
// looking at the link's state again; a wake-up ends the sleep before.
constexpr std::chrono::milliseconds IO_LOOK{1000};

// At a switch-off, how many ready handlers the connecting thread still runs
// for its own frame's answer: a frame that already left is answered a few
// handlers on (the I/O's look, the next read, each part of the write), and a
// broker that keeps sending must not hold the switch-off longer than that.
constexpr int READY_HANDLERS_LOOK = 64;

// How long the link's thread finishes what is left once the link ends.
constexpr std::chrono::milliseconds DRAIN_LIMIT{1000};

using Clock = std::chrono::steady_clock;

}  // namespace

namespace {

// 127.0.0.0/8 and ::1 literals, and "localhost".
bool is_loopback_host(std::string_view host) {
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (platform::text::ascii_lower(bare) == "localhost") return true;
  boost::system::error_code ec;
  const auto address = net::ip::make_address(bare, ec);
  return !ec && address.is_loopback();
}

}  // namespace

platform::Result<BrokerAddress> parse_broker_url(std::string_view url) {
  BrokerAddress out;
  std::string_view rest;
  const std::string lowered = platform::text::ascii_lower(url.substr(0, 6));
  if (lowered.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else if (lowered.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return platform::fail("URL scheme not supported (expected ws:// or wss://)");
  }
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() != '/') out.target.insert(out.target.begin(), '/');
  if (const auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
  if (authority.find('@') != std::string_view::npos) return platform::fail("URL with user information is not supported");
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return platform::fail("invalid URL: unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return platform::fail("invalid URL: bad port");
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return platform::fail("invalid URL: empty host");
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos || std::stoi(std::string(port)) > 65535 ||
        std::stoi(std::string(port)) == 0) {
      return platform::fail("invalid URL: bad port");
    }
  }
  out.host = std::string(host);
  out.port = port.empty() ? std::string(out.tls ? "443" : "80") : std::string(port);
  if (!out.tls && !is_loopback_host(out.host)) return platform::fail(std::string(PLAIN_WS_REFUSED_TEXT));
  return out;
}

namespace {

// Where the connecting thread waits for its own frame. It is the link's own
// (one per link: that thread sends one frame at a time), not the sender's
// stack, so a write the sender gave up on at its limit is still answered
// into live memory whenever the I/O ends it; and it costs no allocation
// and no futex call per frame, as a promise would.
struct OwnSend {
  std::optional<platform::Result<void>> result;
  std::atomic<bool> answered{false};
};

// A frame to write and who waits for it: another thread through `done`, or
// the connecting thread through `own`.
struct Pending {
  std::string text;
  bool close = false;
  std::shared_ptr<std::promise<platform::Result<void>>> done;
  OwnSend* own = nullptr;

  // The last touch: once answered, the connecting thread may reuse `own`.
  void answer(platform::Result<void> result) {
    if (own) {
      own->result = std::move(result);
      own->answered.store(true, std::memory_order_release);
    } else {
      done->set_value(std::move(result));
    }
  }
};

template <class Ws>
class LinkImpl final : public WsLink {
 public:
  LinkImpl(LinkListener listener, std::chrono::milliseconds standby_after, std::chrono::milliseconds write_limit)
      : listener_(std::move(listener)),
        work_(net::make_work_guard(io_)),
        owner_(std::this_thread::get_id()),
        standby_after_(standby_after),
        write_limit_(write_limit) {}

  ~LinkImpl() override { shutdown(); }

  template <class... Args>
  void make_stream(Args&&... args) {
    ws_.emplace(std::forward<Args>(args)...);
  }
  Ws& ws() { return *ws_; }
  net::io_context& io() { return io_; }

  void start() {
    do_read();
    {
      std::lock_guard lock(hand_mutex_);
      owner_left_ = Clock::now();
    }
    thread_ = std::thread([this] {
      platform::runtime::set_current_thread_name("gateway-link");
      standby_loop();
    });
  }

  void run_io(std::optional<Clock::time_point> until) override {
    if (std::this_thread::get_id() != owner_) return;
    if (!enter_io()) {
      // The link has ended; its own thread finishes what is left. The caller
      // looks again at least this often, so a stop reaches a sender at once.
      const auto look = Clock::now() + STANDBY_LOOK;
      std::unique_lock lock(hand_mutex_);
      hand_cv_.wait_until(lock, until ? std::min(*until, look) : look);
      return;
    }
    {
      std::lock_guard run(run_mutex_);
      // What the link's thread ran while this one was away may be the very
      // thing it waits for (its own frame written, a wake-up meant for it):
      // that thread leaves no handler behind for this run to return on, so
      // this thread goes back to look before it sleeps in the I/O.
      if (standby_ran_) {
        standby_ran_ = false;
      } else {
        try {
          io_.run_one_until(until.value_or(Clock::now() + IO_LOOK));
        } catch (...) {
        }
      }
    }
    leave_io();
  }

  void wake() override {
    // Called from the connecting thread's own I/O (a frame it just read),
    // the run returns after that handler anyway. Only that thread writes
    // owner_present_, so it may read it unlocked.
    if (std::this_thread::get_id() == owner_ && owner_present_) return;
    net::post(io_, [] {});
  }

  void stop_own_writes() override {
    {
      std::lock_guard lock(hand_mutex_);
      own_writes_stopped_ = true;
    }
    hand_cv_.notify_all();
    net::post(io_, [] {});
  }

  platform::Result<void> send_text(std::string text) override {
    if (std::this_thread::get_id() == owner_) return send_own(std::move(text));
    return submit(std::move(text), false);
  }

  platform::Result<void> send_close(std::chrono::milliseconds limit) override {
    auto sent = submit({}, true, limit);
    return sent;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (shut_) return;
      shut_ = true;
      if (!ended_) {
        ended_ = true;
        end_text_ = CONNECTION_CLOSED_TEXT;
      }
    }
    net::post(io_, [this] {
      fail_queue();
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    });
    work_.reset();
    {
      std::lock_guard lock(hand_mutex_);
      draining_ = true;
    }
    hand_cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

 private:
  // On the thread that connected: it holds the I/O, starts the write
  // itself (the bytes usually leave at once) and runs the I/O until its
  // completion, so its frame takes no hop through the I/O's queue. It keeps
  // the I/O from the write's start to its answer rather than coming and
  // going around each handler: the answer is a handler or two away, and
  // each hand-over costs the locks and clock reads of a whole turn.
  platform::Result<void> send_own(std::string text) {
    if (own_writes_stopped()) return give_up_own_write(STOPPED_WRITE_TEXT);
    if (!enter_io()) return platform::fail(ended_text());
    const auto deadline = Clock::now() + write_limit_;
    std::optional<std::string_view> given_up;
    {
      std::lock_guard run(run_mutex_);
      // The previous own frame was answered before its send returned, or
      // the link ended with it and enter_io refused this one.
      own_.result.reset();
      own_.answered.store(false, std::memory_order_relaxed);
      enqueue(Pending{std::move(text), false, nullptr, &own_});
      // Each pass ends on a handler: the write's completion (which answers),
      // the no-op stop_own_writes posts after setting its flag, or the
      // deadline; so a stop or the limit is seen within one handler.
      while (!own_.answered.load(std::memory_order_acquire)) {
        if (own_writes_stopped()) {
          // A frame whose bytes already left is sent, not given up: its
          // answer is a handler that is ready now, and the close that
          // follows a switch-off must not be lost to that race. Only a
          // write that cannot go on without waiting fails at once.
          for (int look = 0; look < READY_HANDLERS_LOOK && !own_.answered.load(std::memory_order_acquire); ++look) {
            try {
              if (io_.poll_one() == 0) break;
            } catch (...) {
            }
          }
          if (!own_.answered.load(std::memory_order_acquire)) given_up = STOPPED_WRITE_TEXT;
          break;
        }
        if (Clock::now() >= deadline) {
          given_up = WRITE_TIMED_OUT_TEXT;
          break;
        }
        try {
          io_.run_one_until(deadline);
        } catch (...) {
        }
        // The write is work the I/O still counts until it is answered, so a
        // stopped I/O means the link is gone under it.
        if (io_.stopped() && !own_.answered.load(std::memory_order_acquire)) break;
      }
    }
    leave_io();
    // Outside the I/O: giving up shuts the link down, and that waits for the
    // link's thread, which needs the I/O to finish what is left.
    if (given_up) return give_up_own_write(*given_up);
    if (!own_.answered.load(std::memory_order_acquire)) {
      const std::string why = ended_text();
      return platform::fail(why.empty() ? CONNECTION_CLOSED_TEXT : why);
    }
    return std::move(*own_.result);
  }

  // The broker stopped taking bytes, or the gateway stops: the link is
  // closed as for any other failure of it (the socket's close ends the stuck
  // write, whose answer lands in own_), and the sender is told why.
  platform::Result<void> give_up_own_write(std::string_view why) {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        ended_ = true;
        end_text_ = std::string(why);
      }
    }
    shutdown();
    return platform::fail(std::string(why));
  }

  bool own_writes_stopped() {
    std::lock_guard lock(hand_mutex_);
    return own_writes_stopped_;
  }

  platform::Result<void> submit(std::string text, bool close,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    auto done = std::make_shared<std::promise<platform::Result<void>>>();
    auto future = done->get_future();
    {
      // Posting under the lock: shutdown marks the end under it first, so a
      // frame posted here is always run (and answered) by the I/O thread.
      std::lock_guard lock(mutex_);
      if (ended_) return platform::fail(end_text_);
      net::post(io_, [this, pending = Pending{std::move(text), close, done}]() mutable {
        enqueue(std::move(pending));
      });
    }
    const std::optional<Clock::time_point> deadline =
        limit ? std::optional<Clock::time_point>(Clock::now() + *limit) : std::nullopt;
    if (std::this_thread::get_id() == owner_) {
      // The connecting thread writes its own close; it may give up at the
      // deadline, so the close is answered through the promise.
      while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (deadline && Clock::now() >= *deadline) return platform::fail("close timed out");
        run_io(deadline);
      }
    } else if (limit) {
      if (future.wait_for(*limit) != std::future_status::ready) return platform::fail("close timed out");
    }
    try {
      return future.get();
    } catch (...) {
      return platform::fail(CONNECTION_CLOSED_TEXT);
    }
  }

  // The connecting thread comes to the I/O: the link's thread, if it runs
  // it, lets go (run_mutex_ then says when it has). False once the link
  // drains.
  bool enter_io() {
    std::lock_guard lock(hand_mutex_);
    if (draining_) return false;
    owner_present_ = true;
    if (standby_running_) net::post(io_, [] {});
    return true;
  }

  void leave_io() {
    bool tell_standby = false;
    {
      std::lock_guard lock(hand_mutex_);
      owner_present_ = false;
      owner_left_ = Clock::now();
      ++owner_leaves_;
      tell_standby = standby_idle_;
    }
    if (tell_standby) hand_cv_.notify_all();
  }

  // The link's own thread: runs the I/O whenever the connecting thread has
  // been away from it for standby_after_, until that thread is back; once the
  // link ends, runs what is left to its end.
  void standby_loop() {
    std::uint64_t leaves_seen = 0;
    for (;;) {
      {
        std::unique_lock lock(hand_mutex_);
        for (;;) {
          if (draining_) break;
          if (!owner_present_) {
            const auto due = owner_left_ + standby_after_;
            if (Clock::now() >= due) break;
            standby_idle_ = false;
            hand_cv_.wait_until(lock, due);
          } else if (owner_leaves_ != leaves_seen) {
            leaves_seen = owner_leaves_;
            standby_idle_ = false;
            hand_cv_.wait_until(lock, Clock::now() + STANDBY_LOOK);
          } else {
            // The thread stayed with the link since the last look: sleep
            // until it leaves.
            standby_idle_ = true;
            hand_cv_.wait_for(lock, IO_LOOK);
          }
        }
        standby_idle_ = false;
        standby_running_ = true;
      }
      bool drain = false;
      {
        std::lock_guard run(run_mutex_);
        for (;;) {
          {
            std::lock_guard lock(hand_mutex_);
            drain = draining_;
            if (drain || owner_present_) break;
          }
          try {
            if (io_.run_one_for(IO_LOOK) > 0) standby_ran_ = true;
          } catch (...) {
            standby_ran_ = true;
          }
        }
        if (drain) {
          // The socket is closed first, so what is left ends at once; but a
          // stream operation parked behind another (a write behind the
          // read's pong) can keep the I/O waiting with nothing left to wake
          // it, and stopping must not hang on that: whatever has not ended
          // by the limit is dropped with the I/O, and its senders are told
          // the connection closed.
          const auto until = Clock::now() + DRAIN_LIMIT;
          while (!io_.stopped() && Clock::now() < until) {
            try {
              io_.run_until(until);
            } catch (...) {
            }
          }
          if (!io_.stopped()) std::fprintf(stderr, "[gateway] the link's I/O was still busy at its end; dropped\n");
          io_.stop();
        }
      }
      {
        std::lock_guard lock(hand_mutex_);
        standby_running_ = false;
      }
      if (drain) return;
    }
  }

  std::string ended_text() {
    std::lock_guard lock(mutex_);
    return end_text_;
  }

  bool is_ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  void enqueue(Pending pending) {
    if (is_ended()) {
      pending.answer(platform::fail(ended_text()));
      return;
    }
    queue_.push_back(std::move(pending));
    if (!writing_) write_next();
  }

  void fail_queue() {
    const std::string text = ended_text();
    // The frame being written is answered by its own completion.
    const std::size_t keep = writing_ ? 1 : 0;
    while (queue_.size() > keep) {
      queue_.back().answer(platform::fail(text));
      queue_.pop_back();
    }
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    Pending& front = queue_.front();
    if (front.close) {
      ws_->async_close(websocket::close_reason{}, [this](beast::error_code ec) { on_written(ec); });
    } else {
      ws_->text(true);
      ws_->async_write(net::buffer(front.text), [this](beast::error_code ec, std::size_t) { on_written(ec); });
    }
  }

  void on_written(beast::error_code ec) {
    Pending finished = std::move(queue_.front());
    queue_.pop_front();
    writing_ = false;
    if (ec) {
      finished.answer(platform::fail(ec.message()));
      end(ec.message(), false);
      return;
    }
    finished.answer(platform::Result<void>{});
    if (is_ended()) {
      fail_queue();
      return;
    }
    write_next();
  }

  void do_read() {
    ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) { on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::closed) {
        end("Broker closed connection.", true);
      } else if (ec == net::error::eof || ec == beast::http::error::end_of_stream ||
                 ec == net::ssl::error::stream_truncated) {
        end("Broker socket closed.", true);
      } else if (ec != net::error::operation_aborted) {
        end("Broker read failed: " + ec.message(), true);
      } else {
        end(CONNECTION_CLOSED_TEXT, false);
      }
      return;
    }
    if (ws_->got_text()) {
      listener_(state::LinkEvent{state::LinkEvent::Kind::text, beast::buffers_to_string(buffer_.data())});
    }
    buffer_.consume(buffer_.size());
    // Queued rather than started here: starting it tries the socket at once,
    // which finds it empty (the broker waits for the answer), and that try
    // would come before the answer the thread that read the frame is about
    // to write. Queued, it runs after that write was started.
    net::post(io_, [this] { do_read(); });
  }

  void end(std::string text, bool tell) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      end_text_ = text;
    }
    if (!writing_) fail_queue();
    if (tell) listener_(state::LinkEvent{state::LinkEvent::Kind::end, std::move(text)});
  }

  LinkListener listener_;
  net::io_context io_;

 public:
  // The TLS settings the stream was made with; they outlive it.
  std::unique_ptr<net::ssl::context> tls;

 private:
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::optional<Ws> ws_;
  beast::flat_buffer buffer_;
  std::thread thread_;
  std::deque<Pending> queue_;
  bool writing_ = false;
  std::mutex mutex_;
  bool ended_ = false;
  bool shut_ = false;
  std::string end_text_;

  // Who runs the I/O. run_mutex_ is held by whichever thread runs it; the
  // fields under hand_mutex_ say where the connecting thread is.
  const std::thread::id owner_;
  const std::chrono::milliseconds standby_after_;
  const std::chrono::milliseconds write_limit_;
  // The connecting thread's frame in flight; see OwnSend.
  OwnSend own_;
  std::mutex run_mutex_;
  // Under run_mutex_: the link's thread ran the I/O since the connecting
  // thread last did.
  bool standby_ran_ = false;
  std::mutex hand_mutex_;
  std::condition_variable hand_cv_;
  bool owner_present_ = false;
  Clock::time_point owner_left_ = Clock::now();
  std::uint64_t owner_leaves_ = 0;
  bool standby_running_ = false;
  bool standby_idle_ = false;
  bool draining_ = false;
  bool own_writes_stopped_ = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string host_header(const BrokerAddress& address) {
  std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  const bool default_port = address.port == (address.tls ? "443" : "80");
  return default_port ? host : host + ":" + address.port;
}

template <class Ws>
platform::Result<void> websocket_handshake(Ws& ws, const BrokerAddress& address, std::chrono::milliseconds limit) {
  ws.set_option(websocket::stream_base::timeout{std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                                                websocket::stream_base::none(), false});
  ws.read_message_max(64 * 1024 * 1024);
  beast::error_code ec;
  ws.handshake(host_header(address), address.target, ec);
  if (ec) return platform::fail(ec.message());
  return {};
}

platform::Result<tcp::resolver::results_type> resolve(net::io_context& io, const BrokerAddress& address) {
  tcp::resolver resolver(io);
  beast::error_code ec;
  auto results = resolver.resolve(address.host, address.port, ec);
  if (ec) return platform::fail(ec.message());
  return results;
}

// Frames are small and each one is whole when written: Nagle's wait for the
// broker's acknowledgement of the previous frame would hold back every reply
// that follows another (two answers in a row, output then the result) by the
// broker's delayed acknowledgement, tens of milliseconds.
void send_without_delay(tcp::socket& socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Made per connection, so that the trust store is read as it is now.
std::unique_ptr<net::ssl::context> tls_context() {
  auto made = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
  made->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                    net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
  beast::error_code ec;
  made->set_default_verify_paths(ec);
  made->set_verify_mode(net::ssl::verify_peer);
  return made;
}

}  // namespace

platform::Result<std::shared_ptr<WsLink>> WsLink::connect(const BrokerAddress& address, LinkListener listener,
                                                          std::chrono::milliseconds handshake_limit,
                                                          std::chrono::milliseconds standby_after,
                                                          std::chrono::milliseconds write_limit) {
  beast::error_code ec;
  if (!address.tls) {
    auto link = std::make_shared<LinkImpl<PlainWs>>(std::move(listener), standby_after, write_limit);
    link->make_stream(link->io());
    auto endpoints = VV_TRY(resolve(link->io(), address));
    beast::get_lowest_layer(link->ws()).connect(endpoints, ec);
    if (ec) return platform::fail(ec.message());
    send_without_delay(beast::get_lowest_layer(link->ws()).socket());
    VV_TRY(websocket_handshake(link->ws(), address, handshake_limit));
    link->start();
    return std::shared_ptr<WsLink>(std::move(link));
  }
  auto link = std::make_shared<LinkImpl<TlsWs>>(std::move(listener), standby_after, write_limit);
  link->tls = tls_context();
  link->make_stream(link->io(), *link->tls);
  auto endpoints = VV_TRY(resolve(link->io(), address));
  beast::get_lowest_layer(link->ws()).connect(endpoints, ec);
  if (ec) return platform::fail(ec.message());
  send_without_delay(beast::get_lowest_layer(link->ws()).socket());
  auto& tls = link->ws().next_layer();
  boost::system::error_code parse_ec;
  (void)net::ip::make_address(address.host, parse_ec);
  if (parse_ec && !SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str())) {
    return platform::fail("cannot set the TLS server name");
  }
  tls.set_verify_callback(net::ssl::host_name_verification(address.host));
  tls.handshake(net::ssl::stream_base::client, ec);
  if (ec) return platform::fail(ec.message());
  VV_TRY(websocket_handshake(link->ws(), address, handshake_limit));
  link->start();
  return std::shared_ptr<WsLink>(std::move(link));
}

}  // namespace gateway::broker
