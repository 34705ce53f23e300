#include "platform/process/child.hpp"
#include "platform/fs/fs.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/process/launch.hpp"
#include "platform/process/reaper.hpp"
#include "platform/process/stdin_feeder.hpp"
#include "platform/process/wait.hpp"

namespace platform::process {

namespace {

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::move(other.status_)),
      feeder_(std::move(other.feeder_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = std::move(other.status_);
    feeder_ = std::move(other.feeder_);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() noexcept {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    int raw = 0;
    pid_t done;
    do {
      done = ::waitpid(pid_, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // SIGKILL takes a moment to land; the reaper collects the pid then.
    if (done == 0) reap_in_background(pid_);
  }
  feeder_.reset();  // after the kill, so its writes end at once
  pid_ = -1;
  pidfd_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  status_.reset();
}

Result<void> Child::write_stdin(std::string_view bytes) {
  if (!stdin_) return fail("the stdin of process " + std::to_string(pid_) + " is not open");
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t written = write_without_sigpipe(stdin_.get(), bytes.data() + offset, bytes.size() - offset);
    if (written > 0) {
      offset += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return fail("could not write to process " + std::to_string(pid_) + ": " + platform::fs::os_text(errno));
    }
  }
  return {};
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no process to wait for");
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return fail("could not wait for process " + std::to_string(pid_) + ": " + platform::fs::os_text(errno));
  if (done == 0) return std::optional<ExitStatus>();
  status_ = ExitStatus::from_wait_status(raw);
  pidfd_.reset();
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no process to wait for");
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return fail("could not wait for process " + std::to_string(pid_) + ": " + platform::fs::os_text(errno));
  status_ = ExitStatus::from_wait_status(raw);
  pidfd_.reset();
  return *status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(runtime::SteadyDuration timeout,
                                                  const runtime::CancellationToken* token) {
  const runtime::SteadyTime deadline = runtime::deadline_after(timeout);
  auto cancel = detail::CancelPoke::watch(token);
  if (!cancel) return fail(cancel.error());
  for (;;) {
    auto status = try_wait();
    if (!status || *status) return status;
    if (token != nullptr && token->is_cancelled()) return std::optional<ExitStatus>();
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>();
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {cancel->fd(), POLLIN, 0}};
    ::poll(fds, 2, detail::poll_timeout_ms(deadline, !pidfd_));
  }
}

Result<void> Child::kill_group(int signal) const {
  if (pid_ <= 0) return fail("no process to signal");
  if (::kill(-pid_, signal) != 0 && errno != ESRCH) {
    return fail("could not signal process group " + std::to_string(pid_) + ": " + platform::fs::os_text(errno));
  }
  return {};
}

Result<ExitStatus> Child::terminate_group(runtime::SteadyDuration grace) {
  if (pid_ <= 0) return fail("no process to stop");
  if (!status_) {
    if (auto sent = kill_group(SIGTERM); !sent) return fail(sent.error());
    if (auto ended = wait_for(grace); !ended) return fail(ended.error());
  }
  // Also ends what the child left behind in its group, such as its own
  // background jobs that shrugged off SIGTERM.
  if (auto sent = kill_group(SIGKILL); !sent) return fail(sent.error());
  return wait();
}

Result<Child> detail::adopt_launched(detail::Launched launched) {
  Child child;
  child.pid_ = launched.pid;
  child.pidfd_ = detail::open_pidfd(launched.pid);
  child.stdin_ = std::move(launched.stdin_write);
  child.stdout_ = std::move(launched.stdout_read);
  child.stderr_ = std::move(launched.stderr_read);
  return child;
}

Result<Child> spawn(const Command& command) {
  auto launched = detail::launch(command, detail::Grouping::OwnGroup);
  if (!launched) return fail(launched.error());
  auto child = detail::adopt_launched(std::move(*launched));
  if (!child) return child;
  if (command.stdin_data()) {
    auto feeder = detail::StdinFeeder::start(child->take_stdin(), *command.stdin_data());
    if (!feeder) return fail(feeder.error());  // the Child's destructor ends the process
    child->feeder_ = std::move(*feeder);
  }
  return child;
}

}  // namespace platform::process
