#include "peer/controller.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"

namespace peer {

EventBroadcast::Subscription::~Subscription() {
  std::lock_guard lock(owner_.mutex_);
  std::erase(owner_.subscribers_, this);
}

std::optional<platform::Json> EventBroadcast::Subscription::next(std::chrono::milliseconds timeout,
                                                                 const platform::runtime::CancellationToken* stop) {
  const platform::runtime::detail::CancelWake wake(stop, owner_.mutex_, owner_.changed_);
  std::unique_lock lock(owner_.mutex_);
  if (!owner_.changed_.wait_for(lock, timeout, [&] { return !queue_.empty() || wake.cancelled(); })) {
    return std::nullopt;
  }
  if (queue_.empty()) return std::nullopt;
  platform::Json value = std::move(queue_.front());
  queue_.pop_front();
  return value;
}

std::unique_ptr<EventBroadcast::Subscription> EventBroadcast::subscribe() {
  std::unique_ptr<Subscription> subscription(new Subscription(*this));
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscription.get());
  return subscription;
}

void EventBroadcast::send(const platform::Json& value) {
  {
    std::lock_guard lock(mutex_);
    for (Subscription* subscriber : subscribers_) {
      if (subscriber->queue_.size() >= EVENT_CAPACITY) subscriber->queue_.pop_front();
      subscriber->queue_.push_back(value);
    }
  }
  changed_.notify_all();
}

std::size_t EventBroadcast::subscriber_count() {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void ShutdownSignal::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void ShutdownSignal::send(bool value) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    value_ = value;
    waker = waker_;
  }
  if (waker) waker();
}

bool ShutdownSignal::value() {
  std::lock_guard lock(mutex_);
  return value_;
}

void PeerController::publish_job_cancelled(std::string_view job_id, std::optional<std::string_view> thread_id) {
  const std::string id(platform::text::trim(job_id));
  if (id.empty()) return;
  if (auto jobs = cancelled_jobs_.lock()) (*jobs)->insert(id);
  platform::Json event{{"type", "session_cancelled"},
                       {"jobId", id},
                       {"reason", std::string(STOPPED_BY_YOU_TEXT)},
                       {"threadId", thread_id ? platform::Json(std::string(*thread_id)) : platform::Json()}};
  events_.send(event);
}

std::vector<platform::Json> PeerController::cancellation_events() {
  std::vector<platform::Json> out;
  auto jobs = cancelled_jobs_.lock();
  if (!jobs) return out;
  for (const std::string& id : **jobs) {
    out.push_back(
        platform::Json{{"type", "session_cancelled"}, {"jobId", id}, {"reason", std::string(STOPPED_BY_YOU_TEXT)}});
  }
  return out;
}

void PeerController::publish_tavrin_lite(const platform::Json& payload) {
  if (!payload.is_object()) return;
  platform::Json event = payload;
  event["type"] = std::string(TAVRIN_LITE_STREAM_TYPE);
  events_.send(event);
}

void PeerController::clear_job_cancelled(std::string_view job_id) {
  const std::string id(platform::text::trim(job_id));
  if (auto jobs = cancelled_jobs_.lock()) (*jobs)->erase(id);
}

void PeerController::remember_session_token(std::string token) {
  if (auto slot = session_token_.lock()) **slot = std::move(token);
}

std::optional<std::string> PeerController::session_token() {
  auto slot = session_token_.lock();
  if (!slot) return std::nullopt;
  return **slot;
}

void PeerController::remember_replaced_session(std::optional<std::string> text) {
  if (auto slot = replaced_session_.lock()) **slot = std::move(text);
}

std::optional<std::string> PeerController::replaced_session() {
  auto slot = replaced_session_.lock();
  if (!slot) return std::nullopt;
  return **slot;
}

}  // namespace peer
