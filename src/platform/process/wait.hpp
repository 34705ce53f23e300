#pragma once

#include "platform/process/fd.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"

namespace platform::process::detail {

// How long a loop without a pidfd sleeps between checks for the child's exit.
inline constexpr int EXIT_CHECK_TICK_MS = 10;

// poll(2) time-out up to `deadline` (-1 for none), rounded up to whole
// milliseconds, and no longer than EXIT_CHECK_TICK_MS when `short_tick`.
int poll_timeout_ms(runtime::SteadyTime deadline, bool short_tick);

// A descriptor that turns readable when the token is cancelled, so a poll(2)
// can wait on the token beside pipes and the child. Without a token it is -1.
class CancelPoke {
 public:
  static Result<CancelPoke> watch(const runtime::CancellationToken* token);
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  runtime::CancelRegistration registration_;  // dropped before fd_ closes
};

// Opens a pidfd for `pid`; empty where the kernel has none.
UniqueFd open_pidfd(pid_t pid);

}  // namespace platform::process::detail
