#include "platform/process/fd.hpp"
#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace platform::process {

namespace {

// Moves a descriptor that landed on 0-2 (possible when the parent runs with a
// standard stream closed) to a free number above 2.
Result<UniqueFd> above_standard(int fd) {
  UniqueFd owned(fd);
  if (fd > 2) return owned;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail("could not create a pipe: " + platform::fs::os_text(errno));
  return UniqueFd(moved);
}

}  // namespace

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // Linux releases the descriptor even when close reports EINTR; retrying could
  // close a number another thread has just been given.
  if (old >= 0) ::close(old);
}

Result<Pipe> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail("could not create a pipe: " + platform::fs::os_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  auto read = above_standard(read_end.release());
  if (!read) return fail(read.error());
  auto write = above_standard(write_end.release());
  if (!write) return fail(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

Result<void> set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail("could not make a pipe non-blocking: " + platform::fs::os_text(errno));
  }
  return {};
}

ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !already_pending) {
    // Swallow the SIGPIPE this write raised, while it is still blocked.
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

Result<UniqueFd> make_wake_fd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail("could not create a wake-up descriptor: " + platform::fs::os_text(errno));
  return above_standard(fd);
}

void poke_wake_fd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
}

}  // namespace platform::process
