#include "terminal/session/keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/process/reaper.hpp"
#include "platform/process/tree.hpp"
#include "platform/process/wait.hpp"

namespace terminal::session {
namespace {

using platform::process::ExitStatus;
using platform::process::ProcessIdentity;
using platform::process::UniqueFd;

// The keeper's descriptors once it has closed the rest: where it tells us the
// shell's pid and then the shell's wait status, and where the shell reports a
// failed exec (closed on exec, so a started shell leaves it at end of file).
constexpr int STATUS_FD = 3;
constexpr int REPORT_FD = 4;
constexpr int FIRST_UNUSED_FD = 5;
// Kept descriptors are moved here first, so placing one on 0-4 can never
// overwrite another still to be placed.
constexpr int SCRATCH_FD_FLOOR = 10;
constexpr const char* KEEPER_NAME = "term-keeper";

void default_signals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_word(int fd, int word) {
  while (::write(fd, &word, sizeof word) < 0 && errno == EINTR) {
  }
}

// A start that failed inside the keeper: a pid word of minus the errno.
[[noreturn]] void keeper_fails(int status_fd, int error) {
  write_word(status_fd, -error);
  ::_exit(127);
}

// The shell's side of the fork inside the keeper; async-signal-safe calls
// only. Its standard streams are already in place for pipes.
[[noreturn]] void exec_shell(const ShellLaunch& launch) {
  default_signals();  // the keeper ignores SIGPIPE; the shell must not
  int error = 0;
  if (launch.terminal != nullptr) {
    int slave = -1;
    if (::setsid() < 0) error = errno;
    if (error == 0 && (slave = ::open(launch.terminal, O_RDWR)) < 0) error = errno;
    if (error == 0 && ::ioctl(slave, TIOCSCTTY, 0) < 0) error = errno;
    if (error == 0) {
      for (int target = 0; target < 3; ++target) {
        if (::dup2(slave, target) < 0) error = errno;
      }
      if (slave > 2) ::close(slave);
    }
  } else if (::setpgid(0, 0) < 0) {
    error = errno;
  }
  if (error == 0 && ::chdir(launch.dir) < 0) error = errno;
  if (error == 0) {
    ::execve(launch.program, launch.argv, launch.envp);
    error = errno;
  }
  write_word(REPORT_FD, error);
  ::_exit(127);
}

// What the forked keeper does; async-signal-safe calls only, as this program
// has other threads. Never returns.
[[noreturn]] void run_keeper(const ShellLaunch& launch, int status_fd, int report_fd, int fd_limit) {
  default_signals();
  // A status word written after this program has gone must not kill the
  // keeper while it still has orphans to reap.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Out of our group: a signal to this program's group (Ctrl+C where it was
  // started) is not the session's stop.
  (void)::setpgid(0, 0);
  // Without the subreaper (kernels before 3.4) orphans go to init as they
  // used to; the rest still works.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Otherwise it shows in process lists under the name of whichever of our
  // threads forked it.
  (void)::prctl(PR_SET_NAME, KEEPER_NAME, 0, 0, 0);

  const int kept[5] = {status_fd, report_fd, launch.stdio[0], launch.stdio[1], launch.stdio[2]};
  int moved[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < 5; ++i) {
    if (kept[i] >= 0 && (moved[i] = ::fcntl(kept[i], F_DUPFD_CLOEXEC, SCRATCH_FD_FLOOR)) < 0) {
      keeper_fails(status_fd, errno);
    }
  }
  if (::dup3(moved[0], STATUS_FD, O_CLOEXEC) < 0) keeper_fails(status_fd, errno);
  if (::dup3(moved[1], REPORT_FD, O_CLOEXEC) < 0) keeper_fails(STATUS_FD, errno);
  for (int target = 0; target < 3; ++target) {
    if (moved[2 + target] >= 0 && ::dup2(moved[2 + target], target) < 0) keeper_fails(STATUS_FD, errno);
  }
  // Everything else this program had open, other sessions' pipes and
  // terminals included, would otherwise stay open as long as the keeper runs.
  if (::close_range(FIRST_UNUSED_FD, ~0U, 0) != 0) {
    for (int fd = FIRST_UNUSED_FD; fd < fd_limit; ++fd) ::close(fd);
  }

  // _Fork: no fork handlers of this program's libraries run in the keeper.
  const pid_t shell = ::_Fork();
  if (shell == 0) exec_shell(launch);
  const int fork_error = errno;
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);  // the pipes end with the shell
  ::close(REPORT_FD);
  if (shell < 0) keeper_fails(STATUS_FD, fork_error);
  write_word(STATUS_FD, shell);

  bool told = false;
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(-1, &raw, __WALL);
    if (done < 0) {
      if (errno == EINTR) continue;
      break;  // nothing left below the keeper
    }
    if (done == shell && !told) {
      write_word(STATUS_FD, raw);
      ::close(STATUS_FD);
      told = true;
    }
  }
  ::_exit(0);
}

// One whole word, or nullopt at end of file (or an error).
std::optional<int> read_word(int fd) {
  int word = 0;
  std::size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(&word);
  while (have < sizeof word) {
    const ssize_t got = ::read(fd, bytes + have, sizeof word - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<std::size_t>(got);
  }
  return word;
}

void wait_blocking(pid_t pid, int* raw) {
  while (::waitpid(pid, raw, 0) < 0 && errno == EINTR) {
  }
}

// The session's process as seen from here: the shell's pid and status come
// from the keeper, the keeper itself is our child.
class KeptShell final : public SessionChild {
 public:
  KeptShell(ProcessIdentity keeper, pid_t shell, UniqueFd status)
      : keeper_(keeper), keeper_pidfd_(platform::process::detail::open_pidfd(keeper.pid)), shell_(shell),
        status_fd_(std::move(status)) {}

  ~KeptShell() override {
    if (!status_) kill_all(SIGKILL);
    // The keeper ends once all below it has; until then it keeps reaping.
    if (keeper_ours_) platform::process::reap_in_background(keeper_.pid);
  }

  pid_t pid() const override { return shell_; }

  platform::Result<std::optional<ExitStatus>> try_wait() override {
    if (status_) return status_;
    pollfd ready{status_fd_.get(), POLLIN, 0};
    int polled;
    do {
      polled = ::poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled < 0) return platform::fail(platform::fs::os_text(errno));
    if (polled == 0) return std::optional<ExitStatus>();
    int raw = 0;
    if (const auto word = read_word(status_fd_.get())) {
      status_ = ExitStatus::from_wait_status(*word);
      // Whatever the shell left behind may keep the keeper for long; it must
      // not linger as our zombie once it ends.
      platform::process::reap_in_background(keeper_.pid);
    } else {
      // The keeper ended without a word about the shell (it was killed): its
      // own end is all there is to report. Its descriptor closes only as it
      // exits, so this wait is short.
      wait_blocking(keeper_.pid, &raw);
      keeper_ended_ = true;
      status_ = ExitStatus::from_wait_status(raw);
    }
    keeper_ours_ = false;
    status_fd_.reset();
    return status_;
  }

  void kill_all(int signal) override { (void)platform::process::signal_descendants(keeper_, signal); }

  bool all_ended() const override {
    if (keeper_ended_) return true;
    if (keeper_pidfd_) {
      pollfd ended{keeper_pidfd_.get(), POLLIN, 0};
      return ::poll(&ended, 1, 0) > 0 && (ended.revents & POLLIN) != 0;
    }
    const auto now = platform::process::read_process_stat(keeper_.pid);
    return !now || now->start_ticks != keeper_.start_ticks || now->state == 'Z';
  }

  int exit_fd() const override { return status_fd_.get(); }

 private:
  ProcessIdentity keeper_;
  UniqueFd keeper_pidfd_;
  pid_t shell_;
  UniqueFd status_fd_;
  std::optional<ExitStatus> status_;
  // Still ours to wait for, until the shell's status has come and the
  // background reaper has it.
  bool keeper_ours_ = true;
  bool keeper_ended_ = false;
};

std::string start_failure(const ShellLaunch& launch, int error) {
  return "failed to start `" + launch.label + "`: " + platform::fs::os_text(error);
}

}  // namespace

platform::Result<std::unique_ptr<SessionChild>> spawn_kept_shell(const ShellLaunch& launch) {
  auto status = VV_TRY(platform::process::make_pipe());
  auto report = VV_TRY(platform::process::make_pipe());
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int fd_limit = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 1024;

  const pid_t keeper = ::fork();
  if (keeper < 0) return platform::fail(start_failure(launch, errno));
  if (keeper == 0) run_keeper(launch, status.write.get(), report.write.get(), fd_limit);
  status.write.reset();
  report.write.reset();
  // Not reaped before we wait for it, so its pid still names it here.
  const auto stat = platform::process::read_process_stat(keeper);
  const ProcessIdentity identity{keeper, stat ? stat->start_ticks : 0};

  int raw = 0;
  const auto shell = read_word(status.read.get());
  if (!shell || *shell <= 0) {
    wait_blocking(keeper, &raw);
    return platform::fail(start_failure(launch, shell ? -*shell : ECHILD));
  }
  if (const auto exec_error = read_word(report.read.get())) {
    wait_blocking(keeper, &raw);  // it ends with the shell that failed
    return platform::fail(start_failure(launch, *exec_error));
  }
  return std::make_unique<KeptShell>(identity, *shell, std::move(status.read));
}

}  // namespace terminal::session
