#include "terminal/session/keeper.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>

#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/process/keeper.hpp"
#include "platform/process/reaper.hpp"
#include "platform/process/tree.hpp"
#include "platform/process/wait.hpp"

namespace terminal::session {
namespace {

using platform::process::ExitStatus;
using platform::process::ProcessIdentity;
using platform::process::UniqueFd;

constexpr const char* KEEPER_NAME = "term-keeper";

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
    if (const auto word = platform::process::read_kept_status(status_fd_.get())) {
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

}  // namespace

platform::Result<std::unique_ptr<SessionChild>> spawn_kept_shell(platform::process::KeptProgram launch) {
  launch.keeper_name = KEEPER_NAME;
  auto started = VV_TRY(platform::process::start_process_keeper(launch));
  return std::make_unique<KeptShell>(started.keeper, started.program, std::move(started.status));
}

}  // namespace terminal::session
