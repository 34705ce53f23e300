#pragma once

#include <sys/types.h>

#include <cstddef>
#include <utility>

#include "platform/result.hpp"

namespace platform::process {

// Owns one file descriptor and closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends are both above 2, so that wiring them onto a
// child's 0-2 can never overwrite one another.
Result<Pipe> make_pipe();

Result<void> set_nonblocking(int fd);

// write(2) that reports a reader gone as EPIPE instead of raising SIGPIPE in
// the process; errno is set as write(2) sets it.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size);

// An eventfd that a cancel callback can poke to wake a poll(2).
Result<UniqueFd> make_wake_fd();
void poke_wake_fd(int fd);

}  // namespace platform::process
