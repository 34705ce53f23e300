/*
 * Cancels a shared state once and runs its callbacks on the cancelling thread, or on the
 * registering one when the token is already cancelled. Tokens and registrations hold the same
 * CancelState, whose mutex guards the callback map and the record of the running callback but is
 * released while a callback runs. Dropping a registration removes its callback or, from another
 * thread, waits for a run in progress. A child hangs off its parent as one more callback.
 */
#include "platform/runtime/cancellation_token.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <thread>
#include <utility>

namespace platform::runtime {

namespace detail {

struct CancelState {
  std::mutex mutex;
  std::condition_variable cancelled_cv;
  std::condition_variable callback_done_cv;
  // Written under the mutex so that no waiter misses it, atomic so that is_cancelled() can read it
  // without the lock.
  std::atomic<bool> cancelled{false};
  std::map<std::uint64_t, std::move_only_function<void()>> callbacks;
  // Starts at 1, as 0 in running_id means that no callback is running.
  std::uint64_t next_id = 1;
  // The callback cancel() is running right now, and where, so that a
  // registration dropped elsewhere can wait for it to finish.
  std::uint64_t running_id = 0;
  std::thread::id running_thread;
  // Our entry in the parent's callbacks; dropping this state removes it.
  CancelRegistration parent_link;
};

}  // namespace detail

namespace {

using detail::CancelState;

void run_callback(std::move_only_function<void()>& callback) {
  // An exception stops here, so cancel_state() still clears running_id and goes on to the other
  // callbacks.
  try {
    callback();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[desktop] cancel callback failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[desktop] cancel callback failed: unknown error\n");
  }
}

void cancel_state(CancelState& state) {
  std::unique_lock lock(state.mutex);
  if (state.cancelled.load()) return;
  state.cancelled.store(true);
  state.cancelled_cv.notify_all();
  while (!state.callbacks.empty()) {
    // Taken out one at a time, oldest id first, so a callback may still drop a registration whose
    // turn has not come.
    auto node = state.callbacks.extract(state.callbacks.begin());
    state.running_id = node.key();
    state.running_thread = std::this_thread::get_id();
    lock.unlock();
    run_callback(node.mapped());
    // Destroyed unlocked: a capture's destructor may touch this token again.
    { auto done = std::move(node); }
    lock.lock();
    state.running_id = 0;
    state.running_thread = {};
    state.callback_done_cv.notify_all();
  }
}

}  // namespace

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { reset(); }

void CancelRegistration::reset() {
  if (!state_) return;
  auto state = std::move(state_);
  const std::uint64_t id = std::exchange(id_, 0);
  std::move_only_function<void()> unused;
  {
    std::unique_lock lock(state->mutex);
    auto found = state->callbacks.find(id);
    if (found != state->callbacks.end()) {
      unused = std::move(found->second);
      state->callbacks.erase(found);
    } else if (state->running_id == id && state->running_thread != std::this_thread::get_id()) {
      // Not reached on the running thread: a callback that drops its own registration would wait
      // for itself.
      state->callback_done_cv.wait(lock, [&] { return state->running_id != id; });
    }
  }
  // `unused` and maybe the last reference to `state` go here, unlocked.
}

CancellationToken::CancellationToken() : state_(std::make_shared<CancelState>()) {}

CancellationToken CancellationToken::child() const {
  CancellationToken child_token;
  // Weak, since the child's parent_link holds the parent's state; a strong reference back would
  // close a cycle.
  std::weak_ptr<CancelState> weak = child_token.state_;
  child_token.state_->parent_link = on_cancel([weak] {
    if (auto state = weak.lock()) cancel_state(*state);
  });
  return child_token;
}

void CancellationToken::cancel() const { cancel_state(*state_); }

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

CancelRegistration CancellationToken::on_cancel(std::move_only_function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the lock that cancel_state() holds to set the flag, so a callback either
    // enters the map in time or runs below.
    if (!state_->cancelled.load()) {
      const std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return CancelRegistration(state_, id);
    }
  }
  run_callback(callback);
  return {};
}

bool CancellationToken::wait_for(SteadyDuration timeout) const {
  return wait_until(deadline_after(timeout));
}

bool CancellationToken::wait_until(SteadyTime deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->cancelled_cv.wait_until(lock, deadline, [&] { return state_->cancelled.load(); });
}

std::size_t CancellationToken::callback_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->callbacks.size();
}

namespace detail {

// The caller must not hold `mutex` while building this or dropping its registration: on a
// cancelled token the callback runs right here, and a drop may wait for a callback that needs
// `mutex`.
CancelWake::CancelWake(const CancellationToken* token, std::mutex& mutex,
                       std::condition_variable& cv)
    : token_(token) {
  if (token_ == nullptr) return;
  registration_ = token_->on_cancel([&mutex, &cv] {
    // Taking the mutex orders this wake after the waiter's last check.
    std::lock_guard lock(mutex);
    cv.notify_all();
  });
}

}  // namespace detail

}  // namespace platform::runtime
