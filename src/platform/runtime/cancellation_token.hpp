#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/deadline.hpp"

namespace platform::runtime {

namespace detail {
struct CancelState;
}

// Keeps an on_cancel callback registered. Destroying it (or reset()) takes the
// callback back: from then on it never runs. If the callback is running on
// another thread at that moment, the destructor waits for it to return, so
// whatever the callback captured by reference may be freed right after. A
// callback may drop its own registration without deadlocking.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  void reset();

 private:
  friend class CancellationToken;
  CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::shared_ptr<detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

// A cheap handle to one cancellation state; copies share it. Tokens form a
// tree: cancelling a token cancels every child made from it, while cancelling
// a child leaves its parent alone. A parent holds its children only weakly, so
// a long-lived token may hand out any number of short-lived children.
class CancellationToken {
 public:
  CancellationToken();

  CancellationToken child() const;

  // Idempotent. Callbacks run on the thread that cancels first, each exactly once.
  void cancel() const;
  bool is_cancelled() const;

  // Runs `callback` once when the token is cancelled; at once, on this thread,
  // if it already is. The callback must not block for long: cancel() runs the
  // callbacks one after another.
  [[nodiscard]] CancelRegistration on_cancel(std::move_only_function<void()> callback) const;

  // true when the token is (or becomes) cancelled before the time-out.
  bool wait_for(SteadyDuration timeout) const;
  bool wait_until(SteadyTime deadline) const;

  // Callbacks registered and not yet run; shows that dropped children and
  // registrations leave nothing behind.
  std::size_t callback_count() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::CancelState> state_;
};

namespace detail {

// Wakes a condition variable when a token is cancelled, so that a wait on some
// other state can also end on cancel. Construct it before locking `mutex` and
// let it be destroyed after unlocking: its destructor may wait for a wake-up
// that is itself waiting for the mutex.
class CancelWake {
 public:
  CancelWake(const CancellationToken* token, std::mutex& mutex, std::condition_variable& cv);

  bool cancelled() const { return token_ != nullptr && token_->is_cancelled(); }

 private:
  const CancellationToken* token_;
  CancelRegistration registration_;
};

}  // namespace detail

}  // namespace platform::runtime
