#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/process/command.hpp"
#include "platform/process/fd.hpp"
#include "platform/process/status.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"

namespace platform::process {

class Child;

namespace detail {
struct Launched;
class StdinFeeder;
// Wraps a process that launch() has just started (run() drives it itself).
Result<Child> adopt_launched(Launched launched);
}  // namespace detail

// A running child in a process group of its own (its pgid is its pid), for
// processes that outlive one call: terminals, servers, tools over stdio.
//
// The pipes the Command asked for are ours to read and write, from any thread;
// take_*() hands one over entirely. Dropping a Child that has not been waited
// for kills its whole group, and the pid is reaped in the background.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  pid_t pgid() const { return pid_; }

  // -1 when that stream is not a pipe or has been taken or closed.
  int stdin_fd() const { return stdin_.get(); }
  int stdout_fd() const { return stdout_.get(); }
  int stderr_fd() const { return stderr_.get(); }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Blocks until the child has taken all of `bytes` into its stdin pipe.
  Result<void> write_stdin(std::string_view bytes);
  // The child reads end of file once it has the rest.
  void close_stdin() { stdin_.reset(); }

  // Readable once the child has ended (a pidfd); -1 on kernels without one.
  int exit_fd() const { return pidfd_.get(); }

  // The status once the child has ended, without blocking.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  // nullopt when the time-out passes or the token is cancelled first.
  Result<std::optional<ExitStatus>> wait_for(runtime::SteadyDuration timeout,
                                             const runtime::CancellationToken* token = nullptr);

  // Sends `signal` to every process of the group. A group that is already
  // gone is not an error.
  Result<void> kill_group(int signal) const;
  // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL to
  // whatever of the group is left; returns the child's status.
  Result<ExitStatus> terminate_group(runtime::SteadyDuration grace);

 private:
  friend Result<Child> spawn(const Command& command);
  friend Result<Child> detail::adopt_launched(detail::Launched launched);
  Child() = default;
  void abandon() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
  std::unique_ptr<detail::StdinFeeder> feeder_;
};

// Starts `command` as a Child. Preset stdin bytes are written on a thread of
// their own and stdin then closed; a plain stdin pipe is left to the caller.
Result<Child> spawn(const Command& command);

}  // namespace platform::process
