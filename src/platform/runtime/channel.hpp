#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"
#include "platform/runtime/wait_error.hpp"

namespace platform::runtime {

// An unbounded queue from many senders to one receiver. Copies of a Channel
// share one queue, so a copy can be handed to each sending thread. After
// close(), send() refuses new values; the receiver still gets every value sent
// before, and then learns that the channel is closed.
template <class T>
class Channel {
 public:
  Channel() : state_(std::make_shared<State>()) {}

  // false once the channel is closed; the value is dropped then.
  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->cv.notify_one();
    return true;
  }

  // The next value, or nullopt once the channel is closed and drained.
  std::optional<T> recv() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->closed; });
    return take_locked();
  }

  // Closed means closed and drained; a value already queued wins over a
  // time-out or a cancelled token.
  std::expected<T, WaitError> recv_for(SteadyDuration timeout,
                                       const CancellationToken* token = nullptr) const {
    const SteadyTime deadline = deadline_after(timeout);
    detail::CancelWake wake(token, state_->mutex, state_->cv);
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (auto value = take_locked()) return std::move(*value);
      if (state_->closed) return std::unexpected(WaitError::Closed);
      if (wake.cancelled()) return std::unexpected(WaitError::Cancelled);
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(WaitError::TimedOut);
      state_->cv.wait_until(lock, deadline);
    }
  }

  std::optional<T> try_recv() const {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  void close() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->cv.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    bool closed = false;
  };

  std::optional<T> take_locked() const {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
