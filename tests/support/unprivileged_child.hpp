#pragma once

// Folders and files another user keeps to themselves, and a child process
// that reads only what their permission bits let it, as an ordinary user's
// program does. Root reads every folder, and the tests run as root on CI: the
// child then keeps root's id (so everything the test made stays its own) but
// gives up the two capabilities that pass over permission bits, and what is
// locked away belongs to another user (uid 999, as a database container's
// folder does). Run as anyone else, the child is that user and what is
// locked away is theirs with the bits taken off.

#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace support {

inline constexpr uid_t OTHER_USER = 999;

// Makes `path` another user's, with `others` (the rwx bits, 0-7) all that the
// child may do with it: 0 for a folder or file it may not read at all, 4
// for a folder it may list but not enter.
inline void lock_away(const std::filesystem::path& path, unsigned others = 0) {
  if (::geteuid() == 0) {
    (void)::lchown(path.c_str(), OTHER_USER, OTHER_USER);
    (void)::chmod(path.c_str(), 0700 | others);
  } else {
    (void)::chmod(path.c_str(), (others << 6) | (others << 3) | others);
  }
}

// Gives `path` back to the test, so that its temporary folder can go.
inline void give_back(const std::filesystem::path& path, mode_t mode = 0755) {
  if (::geteuid() == 0) (void)::lchown(path.c_str(), 0, 0);
  (void)::chmod(path.c_str(), mode);
}

namespace detail {

// Drops the read and search overrides from every capability set of this
// process; true when none is left to it.
inline bool drop_read_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace detail

// Runs `body` in a child that reads only what permission bits let it and
// gives back its text, or none when no child could be made so: the caller
// skips then. A child that fails or does not end within `limit` gives a text
// that says so. `locked` is a path the child must find unreadable for the
// test to mean anything.
inline std::optional<std::string> in_unprivileged_child(const std::filesystem::path& locked,
                                                        const std::function<std::string()>& body,
                                                        std::chrono::seconds limit = std::chrono::seconds(120)) {
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::geteuid() == 0 && !detail::drop_read_overrides()) ::_exit(2);
    // Still able to read it: no test of this.
    struct stat seen {};
    if (::access(locked.c_str(), R_OK) == 0 && ::stat((locked / ".").c_str(), &seen) == 0) ::_exit(4);
    const std::string out = body();
    std::size_t at = 0;
    while (at < out.size()) {
      const ssize_t wrote = ::write(ends[1], out.data() + at, out.size() - at);
      if (wrote <= 0) ::_exit(3);
      at += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd readable{ends[0], POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  ::kill(child, SIGKILL);  // only a child stuck past the deadline is still there
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 4)) return std::nullopt;
  // Anything else that went wrong in the child fails the test's checks.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child failed (status " + std::to_string(status) + ") after: " + text;
  }
  return text;
}

}  // namespace support
