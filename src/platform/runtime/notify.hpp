#pragma once

#include <condition_variable>
#include <expected>
#include <list>
#include <memory>
#include <mutex>

#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"
#include "platform/runtime/wait_error.hpp"

namespace platform::runtime {

// A wake-up signal without data; copies share one state. notify_one() wakes
// one waiter, or, when nobody waits, leaves a single permit that the next wait
// takes at once, so a notification sent just before the wait is not lost.
// notify_all() wakes everyone waiting now and leaves no permit.
class Notify {
 public:
  Notify();

  void notify_one() const;
  void notify_all() const;

  void wait() const;
  // TimedOut or Cancelled when no notification came first.
  std::expected<void, WaitError> wait_for(SteadyDuration timeout,
                                          const CancellationToken* token = nullptr) const;

 private:
  struct Waiter {
    bool notified = false;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool permit = false;
    // Oldest first: notify_one() wakes waiters in the order they came.
    std::list<Waiter*> waiters;
  };

  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
