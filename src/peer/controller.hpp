#pragma once

// The peer's shared state: the broadcast of events for the event streams,
// the jobs the user cancelled in the desktop (replayed to every stream that
// connects until the job is released), and the server's shutdown signal.
// One per process, registered as application state before the server binds,
// so that it exists even when the server never starts.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/guarded.hpp"

namespace peer {

inline constexpr std::size_t EVENT_CAPACITY = 64;
inline constexpr std::string_view STOPPED_BY_YOU_TEXT = "Stopped by you.";
// The last event of every stream when the program quits: the stream ends
// right after it, and nothing of the desktop answers any more.
inline constexpr std::string_view DESKTOP_CLOSED_TYPE = "desktop_closed";
inline constexpr std::string_view DESKTOP_CLOSED_TEXT = "The desktop closed.";

// A broadcast channel of JSON values: each subscriber gets every value sent
// after it subscribed; one that falls more than EVENT_CAPACITY values behind
// loses the oldest. Values sent while nobody listens are dropped.
class EventBroadcast {
 public:
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // The next value, or none when `timeout` passed first or `stop` (when
    // given) was cancelled.
    std::optional<platform::Json> next(std::chrono::milliseconds timeout,
                                       const platform::runtime::CancellationToken* stop = nullptr);

   private:
    friend class EventBroadcast;
    explicit Subscription(EventBroadcast& owner) : owner_(owner) {}
    EventBroadcast& owner_;
    std::deque<platform::Json> queue_;
  };

  std::unique_ptr<Subscription> subscribe();
  void send(const platform::Json& value);
  std::size_t subscriber_count();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Subscription*> subscribers_;
};

// The accept loop's stop signal: a level that the loop reads after each
// change, and the callback that wakes the loop.
class ShutdownSignal {
 public:
  void set_waker(std::function<void()> waker);
  void send(bool value);
  bool value();

 private:
  std::mutex mutex_;
  bool value_ = false;
  std::function<void()> waker_;
};

// The "type" of the stream event that relays a Lite takeover's finished,
// paused and resumed events (the window event's payload and this type).
inline constexpr std::string_view TAVRIN_LITE_STREAM_TYPE = "tavrin_lite";

class PeerController {
 public:
  EventBroadcast& events() { return events_; }

  // A Lite takeover's event, told to every stream now (never replayed).
  void publish_tavrin_lite(const platform::Json& payload);

  // The user stopped a peer job in the desktop: remembered for streams that
  // connect later and told to every stream now. A blank job id does nothing.
  void publish_job_cancelled(std::string_view job_id, std::optional<std::string_view> thread_id);
  // One replayed event per remembered job, without its thread.
  std::vector<platform::Json> cancellation_events();
  void clear_job_cancelled(std::string_view job_id);

  // The slot that init_peer fills and shutdown_peer sends on.
  platform::runtime::Guarded<std::shared_ptr<ShutdownSignal>>& shutdown_sender() { return shutdown_sender_; }

  // The token this run wrote into the session file, so that exit removes
  // the file only while it is still this run's.
  void remember_session_token(std::string token);
  std::optional<std::string> session_token();
  // The session file of another desktop of this home, still running, that
  // this run's file replaced: exit puts it back, so that a client goes on
  // reaching that desktop.
  void remember_replaced_session(std::optional<std::string> text);
  std::optional<std::string> replaced_session();
  // True once exit has dealt with the session file. Held while the server
  // looks at the file or writes itself back, so that no write follows the
  // exit's removal.
  platform::runtime::Guarded<bool>& session_file_closed() { return session_file_closed_; }

 private:
  EventBroadcast events_;
  platform::runtime::Guarded<std::set<std::string>> cancelled_jobs_;
  platform::runtime::Guarded<std::shared_ptr<ShutdownSignal>> shutdown_sender_;
  platform::runtime::Guarded<std::optional<std::string>> session_token_;
  platform::runtime::Guarded<std::optional<std::string>> replaced_session_;
  platform::runtime::Guarded<bool> session_file_closed_{false};
};

}  // namespace peer
