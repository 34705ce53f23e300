#include "gateway/state/inbox.hpp"

#include <array>

namespace gateway::state {

std::string_view wire_form(GatewayConnectionStatus status) {
  switch (status) {
    case GatewayConnectionStatus::disabled: return "disabled";
    case GatewayConnectionStatus::connecting: return "connecting";
    case GatewayConnectionStatus::online: return "online";
    case GatewayConnectionStatus::waiting: return "waiting";
    case GatewayConnectionStatus::error: return "error";
  }
  return "disabled";
}

void StatusWatch::send(GatewayConnectionStatus status) {
  {
    std::lock_guard lock(mutex_);
    value_ = status;
    ++version_;
  }
  cv_.notify_all();
}

void StatusWatch::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void StatusWatch::release_sender() {
  {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
  }
  cv_.notify_all();
}

std::optional<GatewayConnectionStatus> StatusWatch::wait_change(std::uint64_t& seen) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return version_ != seen || senders_ == 0; });
  if (version_ == seen) return std::nullopt;
  seen = version_;
  return value_;
}

GatewayConnectionStatus StatusWatch::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void WorkerInbox::send_stop(bool value) {
  {
    std::lock_guard lock(mutex_);
    stop_ = value;
    ++stop_version_;
  }
  notify();
}

void WorkerInbox::close_senders() {
  {
    std::lock_guard lock(mutex_);
    senders_closed_ = true;
  }
  notify();
}

platform::Result<void> WorkerInbox::push_presence(platform::Json payload) {
  {
    std::lock_guard lock(mutex_);
    if (receivers_closed_) return platform::fail(std::string(PRESENCE_CLOSED_TEXT));
    presence_.push_back(std::move(payload));
  }
  notify();
  return {};
}

bool WorkerInbox::push_event(std::string name, platform::Json payload) {
  {
    std::lock_guard lock(mutex_);
    if (receivers_closed_) return false;
    events_.emplace_back(std::move(name), std::move(payload));
  }
  notify();
  return true;
}

bool WorkerInbox::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void WorkerInbox::close_receivers() {
  std::lock_guard lock(mutex_);
  receivers_closed_ = true;
  presence_.clear();
  events_.clear();
  frames_.clear();
  ++link_;
}

std::uint64_t WorkerInbox::begin_link() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  return ++link_;
}

void WorkerInbox::push_link_event(std::uint64_t link, LinkEvent event) {
  // Every frame of the link comes this way: the waker is taken under the
  // lock that queues the frame rather than under a second one.
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(mutex_);
    if (link != link_) return;
    frames_.push_back(std::move(event));
    waker = waker_;
  }
  cv_.notify_all();
  if (waker) (*waker)();
}

void WorkerInbox::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
}

void WorkerInbox::notify() {
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  cv_.notify_all();
  if (waker) (*waker)();
}

std::optional<WorkerInbox::Wake> WorkerInbox::ready_locked(std::optional<std::chrono::steady_clock::time_point> tick_at,
                                                           std::uint64_t& seen_stop) {
  if (stop_version_ != seen_stop) {
    seen_stop = stop_version_;
    return Wake::stop;
  }
  const std::array<bool, 3> ready{!frames_.empty(), !presence_.empty(), !events_.empty()};
  const bool tick = tick_at && std::chrono::steady_clock::now() >= *tick_at;
  for (unsigned step = 0; step < 4; ++step) {
    const unsigned source = (rotation_ + step) % 4;
    if (source < 3 ? ready[source] : tick) {
      rotation_ = source + 1;
      static constexpr std::array<Wake, 4> WAKES{Wake::frame, Wake::presence, Wake::event, Wake::tick};
      return WAKES[source];
    }
  }
  return std::nullopt;
}

WorkerInbox::Wake WorkerInbox::wait(std::optional<std::chrono::steady_clock::time_point> tick_at,
                                    std::uint64_t& seen_stop, const Pump& pump) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto ready = ready_locked(tick_at, seen_stop)) return *ready;
    if (pump) {
      // A push from now on reaches the pump through the waker.
      lock.unlock();
      pump(tick_at);
      lock.lock();
      continue;
    }
    if (tick_at) {
      cv_.wait_until(lock, *tick_at);
    } else {
      cv_.wait(lock);
    }
  }
}

bool WorkerInbox::wait_stop_change(std::chrono::milliseconds limit, std::uint64_t& seen_stop) {
  std::unique_lock lock(mutex_);
  const bool changed = cv_.wait_for(lock, limit, [&] { return stop_version_ != seen_stop; });
  seen_stop = stop_version_;
  return changed;
}

std::optional<LinkEvent> WorkerInbox::take_frame() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  LinkEvent event = std::move(frames_.front());
  frames_.pop_front();
  return event;
}

std::optional<platform::Json> WorkerInbox::take_presence() {
  std::lock_guard lock(mutex_);
  if (presence_.empty()) return std::nullopt;
  platform::Json value = std::move(presence_.front());
  presence_.pop_front();
  return value;
}

std::optional<std::pair<std::string, platform::Json>> WorkerInbox::take_event() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  auto value = std::move(events_.front());
  events_.pop_front();
  return value;
}

}  // namespace gateway::state
