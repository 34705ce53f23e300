/*
 * Each waiter lists a flag from its own stack in the shared state; a notifier sets the flag and
 * unlinks it under the mutex, while a waiter that gives up unlinks itself.
 */
#include "platform/runtime/notify.hpp"

namespace platform::runtime {

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify_one() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      // A flag, not a count: three calls with nobody waiting let just one later wait through.
      state_->permit = true;
      return;
    }
    state_->waiters.front()->notified = true;
    state_->waiters.pop_front();
  }
  // All waiters share one condition variable, so notify_one could wake only a thread whose flag is
  // unset, which would sleep again.
  state_->cv.notify_all();
}

void Notify::notify_all() const {
  {
    std::lock_guard lock(state_->mutex);
    for (Waiter* waiter : state_->waiters) waiter->notified = true;
    state_->waiters.clear();
  }
  state_->cv.notify_all();
}

void Notify::wait() const { (void)wait_for(SteadyDuration::max()); }

std::expected<void, WaitError> Notify::wait_for(SteadyDuration timeout,
                                                const CancellationToken* token) const {
  const SteadyTime deadline = deadline_after(timeout);
  detail::CancelWake wake(token, state_->mutex, state_->cv);
  std::unique_lock lock(state_->mutex);
  // Checked first, so a permit wins even with a zero time-out or cancelled token.
  if (state_->permit) {
    state_->permit = false;
    return {};
  }
  Waiter self;
  auto place = state_->waiters.insert(state_->waiters.end(), &self);
  for (;;) {
    // A notification that reached us wins over a time-out or cancel that
    // raced with it; otherwise it would be lost.
    if (self.notified) return {};
    if (wake.cancelled()) {
      // Still unnotified under the lock means still listed, so `place` is valid; leaving it would
      // dangle once `self` dies.
      state_->waiters.erase(place);
      return std::unexpected(WaitError::Cancelled);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      state_->waiters.erase(place);
      return std::unexpected(WaitError::TimedOut);
    }
    state_->cv.wait_until(lock, deadline);
  }
}

}  // namespace platform::runtime
