#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"
#include "platform/runtime/wait_error.hpp"

namespace platform::runtime {

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class OneShotSender;
template <class T>
class OneShot;

template <class T>
std::pair<OneShotSender<T>, OneShot<T>> make_one_shot();

// The sending half: move it to whichever thread will produce the value. It
// sends at most once; dropping it unsent wakes the receiver with Closed.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { release(); }

  // Spends the sender. false when it was already spent or the receiver is
  // gone (the value is dropped then).
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    bool delivered = false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
      if (!state->receiver_gone) {
        state->value.emplace(std::move(value));
        delivered = true;
      }
    }
    state->cv.notify_all();
    return delivered;
  }

  bool is_spent() const { return !state_; }

 private:
  friend std::pair<OneShotSender<T>, OneShot<T>> make_one_shot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
    }
    state->cv.notify_all();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving half: one waiter takes the one value.
template <class T>
class OneShot {
 public:
  OneShot() = default;
  OneShot(OneShot&&) noexcept = default;
  OneShot& operator=(OneShot&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() { release(); }

  // The value, or Closed when the sender was dropped without sending (or the
  // value was already taken).
  std::expected<T, WaitError> wait() {
    if (!state_) return std::unexpected(WaitError::Closed);
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->value.has_value() || state_->sender_gone; });
    return take_locked();
  }

  // A value already sent wins over a time-out or a cancelled token.
  std::expected<T, WaitError> wait_for(SteadyDuration timeout, const CancellationToken* token = nullptr) {
    if (!state_) return std::unexpected(WaitError::Closed);
    const SteadyTime deadline = deadline_after(timeout);
    detail::CancelWake wake(token, state_->mutex, state_->cv);
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (state_->value.has_value() || state_->sender_gone) return take_locked();
      if (wake.cancelled()) return std::unexpected(WaitError::Cancelled);
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(WaitError::TimedOut);
      state_->cv.wait_until(lock, deadline);
    }
  }

 private:
  friend std::pair<OneShotSender<T>, OneShot<T>> make_one_shot<T>();
  explicit OneShot(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  std::expected<T, WaitError> take_locked() {
    if (!state_->value.has_value()) return std::unexpected(WaitError::Closed);
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  void release() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    state->value.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShot<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShot<T>(state)};
}

}  // namespace platform::runtime
