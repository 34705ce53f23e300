/*
 * Supplies what a poll(2) loop waiting on a child needs: a time-out taken from a deadline, a
 * descriptor for cancellation and one for the process.
 */
#include "platform/process/wait.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace platform::process::detail {

int poll_timeout_ms(runtime::SteadyTime deadline, bool short_tick) {
  int timeout = -1;
  if (deadline != runtime::SteadyTime::max()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= runtime::SteadyDuration::zero()) return 0;
    // Rounded up: with 0.4 ms left, 0 would make the loop spin until the deadline.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timeout = static_cast<int>(std::min<long long>(millis, INT_MAX));
  }
  if (short_tick && (timeout < 0 || timeout > EXIT_CHECK_TICK_MS)) timeout = EXIT_CHECK_TICK_MS;
  return timeout;
}

Result<CancelPoke> CancelPoke::watch(const runtime::CancellationToken* token) {
  CancelPoke poke;
  if (token == nullptr) return poke;
  auto fd = make_wake_fd();
  if (!fd) return fail(fd.error());
  poke.fd_ = std::move(*fd);
  // Comes after fd_ is set: on a token already cancelled the callback runs right here and pokes
  // the descriptor before watch() returns.
  poke.registration_ = token->on_cancel([fd = poke.fd_.get()] { poke_wake_fd(fd); });
  return poke;
}

UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

}  // namespace platform::process::detail
