#include "platform/process/reaper.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/process/fd.hpp"
#include "platform/process/wait.hpp"
#include "platform/runtime/spawn.hpp"

namespace platform::process {

namespace {

// How often pids without a pidfd are checked (kernels older than 5.3).
constexpr int FALLBACK_TICK_MS = 200;

struct Adopted {
  pid_t pid;
  UniqueFd pidfd;  // readable once the pid has ended; empty if unavailable
};

class Reaper {
 public:
  void adopt(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (!started_ && !start()) return;
    adopted_.push_back({pid, detail::open_pidfd(pid)});
    poke_wake_fd(wake_.get());
  }

 private:
  bool start() {
    if (wake_) {
      started_ = spawn_loop();
      return started_;
    }
    auto wake = make_wake_fd();
    if (!wake) {
      std::fprintf(stderr, "[desktop] process reaper failed: %s\n", wake.error().c_str());
      return false;
    }
    wake_ = std::move(*wake);
    started_ = spawn_loop();
    return started_;
  }

  bool spawn_loop() {
    auto started = runtime::spawn("process-reaper", [this] { loop(); });
    if (!started) std::fprintf(stderr, "[desktop] process reaper failed: %s\n", started.error().c_str());
    return started.has_value();
  }

  // Ends when its scope drains (the program's exit, or a test's end); the
  // next adoption starts it again.
  void loop() {
    const runtime::CancellationToken& stop = runtime::this_task_token();
    auto wake_on_stop = stop.on_cancel([this] { poke_wake_fd(wake_.get()); });
    std::vector<pollfd> fds;
    for (;;) {
      bool needs_tick = false;
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        for (const auto& child : adopted_) {
          if (child.pidfd) {
            fds.push_back({child.pidfd.get(), POLLIN, 0});
          } else {
            needs_tick = true;
          }
        }
      }
      ::poll(fds.data(), fds.size(), needs_tick ? FALLBACK_TICK_MS : -1);
      std::uint64_t drained;
      while (::read(wake_.get(), &drained, sizeof drained) > 0) {
      }
      std::lock_guard lock(mutex_);
      if (stop.is_cancelled()) {
        started_ = false;
        return;
      }
      std::erase_if(adopted_, [](const Adopted& child) {
        int status = 0;
        pid_t done;
        do {
          done = ::waitpid(child.pid, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        return done != 0;  // reaped, or no longer ours to wait for
      });
    }
  }

  std::mutex mutex_;
  bool started_ = false;
  UniqueFd wake_;
  std::vector<Adopted> adopted_;
};

}  // namespace

void reap_in_background(pid_t pid) {
  // Never destroyed: the thread serves until the process ends.
  static Reaper* reaper = new Reaper();
  reaper->adopt(pid);
}

}  // namespace platform::process
