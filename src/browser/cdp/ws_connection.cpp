/*
 * Runs one WebSocket on a thread of its own and lets other threads use it through blocking calls
 * with time limits. The socket, the outbox and the writing flag are touched only by handlers on
 * that thread, reached through asio::post, so they need no lock. Received frames and the end state
 * cross threads under the mutex, and one condition variable wakes everyone who waits for either. A
 * send waits on a promise that the write's handler fulfils, while a read takes what a
 * self-renewing read loop has queued.
 */
#include "browser/cdp/ws_connection.hpp"
#include "browser/cdp/traffic.hpp"

#include <atomic>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace browser::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Accessibility trees and full-page captures of long pages arrive as single
// frames of tens of megabytes.
constexpr std::uint64_t MAX_FRAME_BYTES = 512ull * 1024 * 1024;
// Ends in the colon, so an address without a port, or a longer host name that merely starts this
// way, does not match.
constexpr std::string_view LOOPBACK_PREFIX = "ws://127.0.0.1:";
std::atomic<std::uint64_t> MESSAGES_SENT{0};
}  // namespace

std::uint64_t devtools_messages_sent() { return MESSAGES_SENT.load(); }

platform::Result<WsAddress> parse_ws_address(std::string_view url) {
  if (!url.starts_with(LOOPBACK_PREFIX)) {
    return platform::fail("DevTools is reached only on 127.0.0.1, not " + std::string(url));
  }
  std::string_view rest = url.substr(LOOPBACK_PREFIX.size());
  const auto slash = rest.find('/');
  const std::string_view port_text = rest.substr(0, slash);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so the end test refuses "9222x". The
  // range test must come before the cast, which would turn 70000 into 4464.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return platform::fail("Bad DevTools address: " + std::string(url));
  }
  WsAddress address;
  address.port = static_cast<std::uint16_t>(port);
  address.target = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  return address;
}

// The thread starts in the constructor's body, when the members declared after it already exist,
// and is joined in the destructor's body before any member goes. Handlers may therefore hold a
// bare pointer to this object.
struct WsConnection::Impl {
  asio::io_context ioc;
  // Keeps run() from returning while nothing is pending, as in the time before the first post.
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::thread thread;

  // Frames waiting to be written, in order; touched on the socket's thread
  // only. Beast writes one frame at a time, and callers on several threads
  // (the page's reader, its pinned fetches) may send at once.
  struct Outgoing {
    // Both are shared with the handlers, so a sender that gave up waiting can leave while its
    // write is still under way.
    std::shared_ptr<std::string> payload;
    std::shared_ptr<std::promise<beast::error_code>> done;
  };
  std::deque<Outgoing> outbox;
  bool writing = false;

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> frames;
  bool ended = false;
  bool failed = false;
  std::string end_reason;

  Impl() {
    thread = std::thread([this] {
      try {
        ioc.run();
      } catch (...) {
        // An exception out of a handler ends the loop for good; recording it as the end wakes
        // callers that would otherwise wait out their limits.
        end(true, "DevTools socket thread failed");
      }
    });
  }

  // The first end recorded keeps its reason and kind; later calls only wake the waiters again.
  void end(bool as_failure, std::string reason) {
    std::lock_guard lock(mutex);
    if (!ended) {
      ended = true;
      failed = as_failure;
      end_reason = std::move(reason);
    }
    arrived.notify_all();
  }

  void read_next() {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        // The other side closing, the stream ending and our own shut() cancelling the read count
        // as a close; other errors count as a failure.
        const bool clean = ec == websocket::error::closed || ec == asio::error::operation_aborted ||
                           ec == asio::error::eof || ec == beast::error::timeout;
        end(!clean, ec.message());
        return;
      }
      std::string frame = beast::buffers_to_string(buffer.data());
      // async_read appends to the buffer, so without this the next frame would arrive with this
      // one in front of it.
      buffer.consume(buffer.size());
      {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
      }
      arrived.notify_all();
      read_next();
    });
  }

  void write_next() {
    // With three sends in quick succession the first starts writing and the other two return here;
    // each finished write then starts the next.
    if (writing || outbox.empty()) return;
    writing = true;
    // The buffer only points at the text, so the entry stays at the front of the outbox until the
    // handler runs.
    ws.async_write(asio::buffer(*outbox.front().payload), [this](beast::error_code ec, std::size_t) {
      Outgoing sent = std::move(outbox.front());
      outbox.pop_front();
      writing = false;
      sent.done->set_value(ec);
      if (ec) {
        // No further write is started after an error, so the senders still queued get it at once.
        for (Outgoing& left : outbox) left.done->set_value(ec);
        outbox.clear();
        return;
      }
      write_next();
    });
  }

  // Only posts the work and returns, since the socket belongs to its thread. No closing handshake
  // is made; the pending read ends with an error and records the end.
  void shut() {
    asio::post(ioc, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }

  ~Impl() {
    shut();
    work.reset();
    // Posted after shut(), so the socket is closed before the loop stops.
    asio::post(ioc, [this] { ioc.stop(); });
    if (thread.joinable()) thread.join();
  }
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;

platform::Result<std::unique_ptr<WsConnection>> WsConnection::connect(std::string_view url, Millis limit) {
  const WsAddress address = VV_TRY(parse_ws_address(url));
  auto impl = std::make_unique<Impl>();
  // On an early return the destructor of impl joins the thread, so this pointer outlives each
  // handler that uses it.
  Impl* raw = impl.get();
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto outcome = done->get_future();
  const std::string host = "127.0.0.1:" + std::to_string(address.port);
  asio::post(raw->ioc, [raw, done, host, target = address.target, port = address.port] {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    beast::get_lowest_layer(raw->ws).async_connect(endpoint, [raw, done, host, target](beast::error_code ec) {
      if (ec) {
        done->set_value(ec);
        return;
      }
      raw->ws.read_message_max(MAX_FRAME_BYTES);
      raw->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, "VudovoVeviz");
      }));
      raw->ws.async_handshake(host, target, [raw, done](beast::error_code ec2) {
        if (!ec2) {
          raw->ws.binary(false);
          // Reading begins before the caller hears of success, so frames collect even before the
          // first read().
          raw->read_next();
        }
        done->set_value(ec2);
      });
    });
  });
  // One limit covers the TCP connection and the handshake together.
  if (outcome.wait_for(limit) != std::future_status::ready) {
    raw->shut();
    return platform::fail("timed out after " + std::to_string(limit.count()) + " ms");
  }
  const beast::error_code ec = outcome.get();
  if (ec) return platform::fail(ec.message());
  return std::unique_ptr<WsConnection>(new WsConnection(std::move(impl)));
}

platform::Result<void> WsConnection::send(std::string text, Millis limit) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->ended) return platform::fail(impl_->end_reason.empty() ? "connection closed" : impl_->end_reason);
  }
  // Counted before the write, so a message that then fails or times out is included.
  MESSAGES_SENT.fetch_add(1);
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto outcome = done->get_future();
  auto payload = std::make_shared<std::string>(std::move(text));
  Impl* raw = impl_.get();
  asio::post(raw->ioc, [raw, done, payload] {
    raw->outbox.push_back(Impl::Outgoing{payload, done});
    raw->write_next();
  });
  if (outcome.wait_for(limit) != std::future_status::ready) {
    // A late write costs the whole connection, not just this call, because the frame may be partly
    // out.
    raw->shut();
    return platform::fail("timed out after " + std::to_string(limit.count()) + " ms");
  }
  const beast::error_code ec = outcome.get();
  if (ec) return platform::fail(ec.message());
  return {};
}

ReadStatus WsConnection::read(std::string& out, Millis limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->arrived.wait_for(lock, limit, [this] { return !impl_->frames.empty() || impl_->ended; });
  // Frames come before the end state, so those that arrived ahead of a close are still delivered.
  // The end state stays, and each later read reports it again.
  if (!impl_->frames.empty()) {
    out = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    return ReadStatus::Message;
  }
  if (impl_->ended) {
    out = impl_->end_reason;
    return impl_->failed ? ReadStatus::Failed : ReadStatus::Closed;
  }
  return ReadStatus::Quiet;
}

bool WsConnection::ended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

bool WsConnection::wait_ended(Millis limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, limit, [this] { return impl_->ended; });
}

void WsConnection::close() {
  impl_->shut();
  // Recorded here and not left to the socket's thread, so ended() is true as soon as close()
  // returns.
  impl_->end(false, "connection closed");
}

}  // namespace browser::cdp
