#pragma once

// Leaves the process with only a few free file descriptors while it lives,
// so that tests can see what a read, a query or an open says when the
// system has none to give. The limit is lowered first so that filling the
// table is quick; both are restored on destruction.

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace support {

// The undefined-behaviour sanitizer checks an object's dynamic type through a
// pipe of its own the first time it meets the pair, and reports a false
// fault when the table is full; such tests do not run under the sanitizers.
#ifdef VV_SANITIZER_BUILD
inline constexpr bool CAN_TAKE_ALL_DESCRIPTORS = false;
#else
inline constexpr bool CAN_TAKE_ALL_DESCRIPTORS = true;
#endif

class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int leave_free = 0) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > 1024) lowered.rlim_cur = 1024;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    for (int fd = dup(STDERR_FILENO); fd >= 0; fd = dup(STDERR_FILENO)) taken_.push_back(fd);
    for (int i = 0; i < leave_free && !taken_.empty(); ++i) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace support
