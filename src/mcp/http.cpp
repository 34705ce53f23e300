/*
 * Carries an MCP session over HTTP: each outgoing message is a POST, and a successful reply,
 * either one JSON body or a stream of events, is parsed and handed to the sinks. Requests run on
 * worker tasks, while other messages passed to send are exchanged on the caller's thread. start
 * must come before send, because the sinks are read without a lock; the mutex guards the session
 * state, the worker count and the cancellation tokens. Closing refuses new work, cancels what is
 * running, waits for the workers and then deletes the session.
 */
#include "mcp/http.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http/http.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/ascii.hpp"

namespace mcp::http {

using platform::fail;
using platform::Json;
using platform::Result;
namespace net = platform::http;

std::size_t SseSplitter::line_end(std::string_view chunk) {
  const void* lf = std::memchr(chunk.data(), '\n', chunk.size());
  const std::size_t before_lf =
      lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data()) : chunk.size();
  // The search for '\r' stops at the line feed, so the earlier of the two wins: "ab\r\ncd" gives
  // 2.
  const void* cr = std::memchr(chunk.data(), '\r', before_lf);
  if (cr) return static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data());
  return lf ? before_lf : std::string_view::npos;
}

std::optional<std::string> SseSplitter::end_line() {
  std::string line = std::move(line_);
  line_.clear();
  if (line.empty()) {
    // A blank line ends an event, but one without any data line yields nothing. The flag is
    // separate from data_ because an event's data may be empty.
    if (!has_data_) return std::nullopt;
    has_data_ = false;
    return std::exchange(data_, std::string());
  }
  if (line.front() == ':') return std::nullopt;  // a comment
  const auto colon = line.find(':');
  // Without a colon the whole line is the field name, so a bare "data" counts as a data line with
  // an empty value.
  if (std::string_view(line).substr(0, colon) != "data") return std::nullopt;
  std::size_t value = colon == std::string::npos ? line.size() : colon + 1;
  // Only one space is dropped: "data:  x" keeps " x".
  if (value < line.size() && line[value] == ' ') ++value;
  // The first data line becomes the event's data in place: an event of one
  // long line is held once, not copied.
  if (has_data_) {
    // Several data lines form one value: "a" then "b" gives "a\nb".
    data_.push_back('\n');
    data_.append(line, value);
  } else {
    line.erase(0, value);
    data_ = std::move(line);
    has_data_ = true;
  }
  return std::nullopt;
}

namespace {

constexpr auto CONNECT_LIMIT = std::chrono::milliseconds(10'000);
// Total limit for messages that await no answer. A request gets no total limit and runs until it
// is answered, fails or is cancelled.
constexpr auto SHORT_EXCHANGE_LIMIT = std::chrono::milliseconds(10'000);
constexpr auto DELETE_LIMIT = std::chrono::milliseconds(2'000);
constexpr std::size_t ERROR_BODY_CHARS = 300;

class HttpTransport final : public protocol::Transport {
 public:
  HttpTransport(std::string url, std::map<std::string, std::string> configured)
      : url_(std::move(url)), configured_(std::move(configured)) {}
  // Workers hold a bare `this`, so the object must outlive them; close() waits until they are
  // done.
  ~HttpTransport() override { close(); }

  void start(protocol::TransportSinks sinks) override { sinks_ = std::move(sinks); }

  void set_protocol_version(std::string_view version) override {
    std::lock_guard lock(mutex_);
    protocol_version_ = std::string(version);
  }

  Result<void> send(const Json& message) override {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return fail("the session is closed");
    }
    const Json* id = platform::find_member(message, "id");
    // Both members are needed: a method without an id is a notification, an id without a method is
    // an answer.
    const bool is_request = platform::find_member(message, "method") != nullptr && id != nullptr;
    if (!is_request) {
      // Notifications and our answers: the server acknowledges at once.
      auto exchanged = exchange(message, SHORT_EXCHANGE_LIMIT, stop_);
      if (!exchanged) return fail(std::move(exchanged.error()));
      return {};
    }
    // The exchange's own token, in place before its task starts, so that
    // abandoning the request ends the exchange whenever it comes.
    const Json request_id = *id;
    // The dumped form keeps the number 1 and the string "1" apart as keys.
    const std::string key = platform::dump_compact(request_id);
    // A child token: cancelling it ends this exchange alone, while cancelling stop_ ends them all.
    const platform::runtime::CancellationToken stop = stop_.child();
    {
      std::lock_guard lock(mutex_);
      in_flight_[key] = stop;
    }
    auto started = run_worker([this, message, request_id, key, stop] {
      auto exchanged = exchange(message, std::nullopt, stop);
      {
        std::lock_guard lock(mutex_);
        // The token is removed before a failure is reported, so the sinks are called without the
        // lock and with the request no longer listed.
        in_flight_.erase(key);
      }
      // An oversized answer is recognised by its exact text and has a sink of its own, separate
      // from ordinary failures.
      if (!exchanged && exchanged.error() == protocol::ANSWER_TOO_LARGE_TEXT) {
        if (sinks_.on_answer_unread) sinks_.on_answer_unread(request_id, std::move(exchanged.error()));
      } else if (!exchanged && sinks_.on_request_failed) {
        sinks_.on_request_failed(request_id, exchanged.error());
      }
    });
    if (!started) {
      std::lock_guard lock(mutex_);
      // The worker never ran, so nothing else would remove the token.
      in_flight_.erase(key);
    }
    return started;
  }

  void abandon(const Json& id, const Json& notice) override {
    std::optional<platform::runtime::CancellationToken> exchange_stop;
    {
      std::lock_guard lock(mutex_);
      if (auto found = in_flight_.find(platform::dump_compact(id)); found != in_flight_.end()) {
        exchange_stop = found->second;
      }
    }
    // The token is copied out first so that cancelling happens without the mutex held. An exchange
    // ended this way returns an error, so on_request_failed, when set, is still called for the id.
    if (exchange_stop) exchange_stop->cancel();
    // The notice is an exchange of its own, which a slow server must not
    // make the caller wait for.
    (void)run_worker([this, notice] { (void)exchange(notice, SHORT_EXCHANGE_LIMIT, stop_); });
  }

  void close() override {
    std::optional<std::string> session;
    {
      std::lock_guard lock(mutex_);
      // The destructor calls close() again after an explicit close, and that call ends here.
      if (closing_) return;
      closing_ = true;
      session = session_id_;
    }
    // Must come before the wait, as a request without a total limit could otherwise hold it up
    // indefinitely.
    stop_.cancel();
    {
      std::unique_lock lock(mutex_);
      // Sinks can run on these workers, so a sink that called close() would wait for itself.
      workers_done_.wait(lock, [this] { return workers_ == 0; });
    }
    if (session) {
      net::Request request;
      request.method = "DELETE";
      request.url = url_;
      request.headers = configured_headers();
      request.headers.push_back({"Mcp-Session-Id", *session});
      // Short, because the caller is held up by this request and its result is ignored.
      request.connect_timeout = DELETE_LIMIT;
      request.total_timeout = DELETE_LIMIT;
      (void)net::send(request);
    }
  }

 private:
  // Runs `work` on an "mcp-http" task that close() waits for; none starts
  // once closing has begun.
  Result<void> run_worker(std::move_only_function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return fail("the session is closed");
      // Counted before the task is spawned, so close() cannot see zero while one is about to
      // start.
      ++workers_;
    }
    auto spawned = platform::runtime::spawn("mcp-http", [this, work = std::move(work)]() mutable {
      work();
      std::lock_guard lock(mutex_);
      // Notified with the lock held: once it is released, close() may return and the object,
      // condition variable included, may be destroyed.
      if (--workers_ == 0) workers_done_.notify_all();
    });
    if (!spawned) {
      std::lock_guard lock(mutex_);
      // The task will not run, so its count is taken back here, or close() would wait forever.
      if (--workers_ == 0) workers_done_.notify_all();
      return fail(std::move(spawned.error()));
    }
    return {};
  }

  // The person's own headers (a token, a team id), sent with every request;
  // the ones the protocol itself sets stay the transport's.
  std::vector<net::Header> configured_headers() const {
    static constexpr std::string_view PROTOCOL_HEADERS[] = {"content-type", "accept", "mcp-session-id",
                                                            "mcp-protocol-version"};
    std::vector<net::Header> out;
    for (const auto& [name, value] : configured_) {
      // Header names are case-insensitive, so "ACCEPT" must be filtered out as well.
      const std::string lowered = platform::text::ascii_lower(name);
      if (std::ranges::find(PROTOCOL_HEADERS, lowered) != std::end(PROTOCOL_HEADERS)) continue;
      out.push_back({name, value});
    }
    return out;
  }

  std::vector<net::Header> headers() {
    std::lock_guard lock(mutex_);
    // The order matters: exchange expects the session id, when there is one, right after these
    // two.
    std::vector<net::Header> out{{"Content-Type", "application/json"},
                                 {"Accept", "application/json, text/event-stream"}};
    if (session_id_) out.push_back({"Mcp-Session-Id", *session_id_});
    if (protocol_version_) out.push_back({"MCP-Protocol-Version", *protocol_version_});
    for (auto& header : configured_headers()) out.push_back(std::move(header));
    return out;
  }

  void deliver(std::string_view text) {
    // Text that is not valid JSON is dropped without a report.
    auto parsed = platform::parse_json(text);
    if (parsed && sinks_.on_message) sinks_.on_message(std::move(*parsed));
  }

  // One POST. Messages that come back are delivered; an error text says why
  // the exchange failed.
  Result<void> exchange(const Json& message, std::optional<net::Millis> limit,
                        const platform::runtime::CancellationToken& stop) {
    net::Request request;
    request.method = "POST";
    request.url = url_;
    request.headers = headers();
    request.body = platform::dump_compact(message);
    request.connect_timeout = CONNECT_LIMIT;
    if (limit) request.total_timeout = *limit;
    // Records whether this very request carried a session id, since session_id_ may change while
    // it runs. A 404 means a lost session only if one was sent.
    const bool had_session = request.headers.size() > 2 && request.headers[2].name == "Mcp-Session-Id";

    int status = 0;
    bool event_stream = false;
    std::string body;
    SseSplitter splitter;
    auto on_head = [&](int code, const net::Headers& head) {
      status = code;
      if (auto session = head.find("Mcp-Session-Id"); session && code >= 200 && code < 300) {
        std::lock_guard lock(mutex_);
        // The first id from a successful reply is kept for the life of the transport; later ones
        // are ignored.
        if (!session_id_) session_id_ = std::string(*session);
      }
      const std::string type = platform::text::ascii_lower(head.find("Content-Type").value_or(""));
      // A prefix test, so parameters after the type, such as a charset, do not matter.
      event_stream = type.starts_with("text/event-stream");
      return true;
    };
    bool too_large = false;
    auto on_data = [&](std::string_view chunk) {
      const bool answer = status >= 200 && status < 300;
      if (answer && event_stream) {
        splitter.feed(chunk, [&](const std::string& data) { deliver(data); });
        too_large = splitter.too_large();
      } else if (answer) {
        // Checked before appending, so the body never grows past the budget.
        too_large = body.size() + chunk.size() > protocol::MESSAGE_BUDGET_BYTES;
        if (!too_large) {
          protocol::make_room(body, chunk.size());
          body.append(chunk);
        }
      } else {
        // Keeps only the start of an error body: with 250 bytes held, a chunk of 100 adds 50, and
        // later chunks add nothing.
        body.append(chunk.substr(0, ERROR_BODY_CHARS - std::min(ERROR_BODY_CHARS, body.size())));
      }
      // Returning false stops the transfer.
      return !too_large;
    };
    auto sent = net::send_streaming(request, on_head, on_data, &stop);
    // Tested before `sent`, because a transfer stopped by on_data may also come back as an error,
    // and the worker needs this exact text.
    if (too_large) return fail(std::string(protocol::ANSWER_TOO_LARGE_TEXT));
    if (!sent) {
      if (sent.error().kind == net::ErrorKind::Cancelled) return fail("the session is closed");
      return fail(sent.error().message);
    }
    if (status == 404 && had_session) {
      // The server forgot the session: this connection is over, the next
      // use starts a new one.
      if (sinks_.on_closed) sinks_.on_closed("the server ended the session");
      return fail("the server ended the session");
    }
    if (status < 200 || status >= 300) {
      std::string excerpt = body.substr(0, ERROR_BODY_CHARS);
      return fail("HTTP status " + std::to_string(status) + (excerpt.empty() ? "" : ": " + excerpt));
    }
    // Events were delivered as they arrived. An empty body, as for an acknowledged notification,
    // holds no message.
    if (!event_stream && !body.empty()) deliver(body);
    return {};
  }

  const std::string url_;
  const std::map<std::string, std::string> configured_;
  protocol::TransportSinks sinks_;
  // Parent of every request's token, and used directly for notifications, answers and abandon
  // notices.
  platform::runtime::CancellationToken stop_;
  std::mutex mutex_;
  std::condition_variable workers_done_;
  int workers_ = 0;
  // The token of each request's exchange still running, by its id's JSON.
  std::map<std::string, platform::runtime::CancellationToken> in_flight_;
  bool closing_ = false;
  std::optional<std::string> session_id_;
  // Empty until set_protocol_version is called; until then the header is left out.
  std::optional<std::string> protocol_version_;
};

}  // namespace

Result<std::unique_ptr<protocol::Transport>> build_transport(const config::McpServerConfig& config) {
  const auto* http = std::get_if<config::Http>(&config);
  // A configuration that starts a program has no address, so it is refused here.
  if (http == nullptr) return fail(std::string("http transport requires url"));
  return std::unique_ptr<protocol::Transport>(new HttpTransport(http->url, http->headers));
}

}  // namespace mcp::http
