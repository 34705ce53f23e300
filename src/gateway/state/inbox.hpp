#pragma once

// What the controller and the running worker share: the stop signal, the
// presence and event queues, and, while a broker connection is open, the
// frames its reader has taken. The connection waits on all of them at once
// through this one inbox; the status travels the other way through a
// StatusWatch.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gateway::state {

enum class GatewayConnectionStatus { disabled, connecting, online, waiting, error };

// "disabled", "connecting", "online", "waiting", "error".
std::string_view wire_form(GatewayConnectionStatus status);

// A latest-value channel of the link status. Every send advances the change
// counter; a receiver that wakes late sees only the newest value. Once every
// sender is gone, waiting for a change ends.
class StatusWatch {
 public:
  explicit StatusWatch(GatewayConnectionStatus initial) : value_(initial) {}
  void send(GatewayConnectionStatus status);
  // Counts one more sender; `release_sender` gives it back.
  void add_sender();
  void release_sender();
  // The newest status once the counter moved past `seen` (which is updated),
  // or none once every sender is gone and nothing newer came.
  std::optional<GatewayConnectionStatus> wait_change(std::uint64_t& seen);
  GatewayConnectionStatus current() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  GatewayConnectionStatus value_;
  std::uint64_t version_ = 0;
  int senders_ = 0;
};

// One sender of a StatusWatch, released on destruction.
class StatusSender {
 public:
  explicit StatusSender(std::shared_ptr<StatusWatch> watch) : watch_(std::move(watch)) {
    if (watch_) watch_->add_sender();
  }
  StatusSender(const StatusSender&) = delete;
  StatusSender& operator=(const StatusSender&) = delete;
  StatusSender(StatusSender&& other) noexcept : watch_(std::move(other.watch_)) {}
  ~StatusSender() { reset(); }
  void send(GatewayConnectionStatus status) const {
    if (watch_) watch_->send(status);
  }
  void reset() {
    if (watch_) watch_->release_sender();
    watch_.reset();
  }

 private:
  std::shared_ptr<StatusWatch> watch_;
};

inline constexpr std::string_view WORKER_NOT_RUNNING_TEXT = "Gateway broker worker is not running.";
inline constexpr std::string_view PRESENCE_CLOSED_TEXT = "Gateway presence channel is closed.";

// One frame or the end of a broker connection, as its reader saw it.
struct LinkEvent {
  enum class Kind { text, end };
  Kind kind = Kind::text;
  std::string text;
};

class WorkerInbox {
 public:
  // What woke a waiting connection.
  enum class Wake { stop, frame, presence, event, tick };

  // Controller side.
  void send_stop(bool value);
  // The controller dropped its senders: queued values stay for the worker.
  void close_senders();
  platform::Result<void> push_presence(platform::Json payload);
  // False when the worker is gone.
  bool push_event(std::string name, platform::Json payload);

  // Worker side.
  bool stop_requested() const;
  // The worker ends: what is still queued is discarded, later pushes fail.
  void close_receivers();
  // A new connection's frames start here; frames of an older one are
  // dropped from now on.
  std::uint64_t begin_link();
  void push_link_event(std::uint64_t link, LinkEvent event);

  // Runs a connection's I/O on the waiting thread until the deadline given,
  // or until it is woken; see set_waker.
  using Pump = std::function<void(std::optional<std::chrono::steady_clock::time_point>)>;
  // Called after every push, so that a waiting thread busy in a Pump returns
  // to look; none clears it.
  void set_waker(std::function<void()> waker);

  // Waits for the next source, taking stop first, then the others in turn
  // so that none starves. `tick_at` is the heartbeat deadline (none: no
  // heartbeat yet). `seen_stop` is the stop version already acted on. With
  // `pump`, the waiting thread runs it instead of sleeping.
  Wake wait(std::optional<std::chrono::steady_clock::time_point> tick_at, std::uint64_t& seen_stop,
            const Pump& pump = {});
  // Blocks until the stop signal changes or `limit` passes; true on a change.
  bool wait_stop_change(std::chrono::milliseconds limit, std::uint64_t& seen_stop);

  std::optional<LinkEvent> take_frame();
  std::optional<platform::Json> take_presence();
  std::optional<std::pair<std::string, platform::Json>> take_event();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::uint64_t stop_version_ = 0;
  bool senders_closed_ = false;
  bool receivers_closed_ = false;
  std::deque<platform::Json> presence_;
  std::deque<std::pair<std::string, platform::Json>> events_;
  std::uint64_t link_ = 0;
  std::deque<LinkEvent> frames_;
  unsigned rotation_ = 0;
  std::shared_ptr<const std::function<void()>> waker_;

  std::optional<Wake> ready_locked(std::optional<std::chrono::steady_clock::time_point> tick_at,
                                   std::uint64_t& seen_stop);
  // Wakes the waiting thread, whether it sleeps or pumps.
  void notify();
};

}  // namespace gateway::state
