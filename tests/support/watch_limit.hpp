#pragma once

// A small limit on inotify watches for one test, as a person whose watches
// have run out has: the test's body runs in a process of its own inside a
// user namespace of its own, whose limit (/proc/sys/user/max_inotify_watches)
// is set there and binds nothing outside. The system-wide
// fs.inotify.max_user_watches is never touched.
//
//   if (!support::can_limit_inotify_watches()) GTEST_SKIP() << ...;
//   support::expect_past_watch_limit(3, [] { ...; return failures; });
//
// The body runs in a fresh copy of the test executable (gtest's threadsafe
// death-test style), since a process can only take a user namespace while it
// has a single thread. It returns the count of what went wrong, after writing
// each fault to stderr, where the test's failure shows it.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace support {

namespace watch_limit_detail {

inline bool write_text(const char* path, const char* text, std::size_t size) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return written;
}

}  // namespace watch_limit_detail

// In a process with one thread: a user namespace of its own, where this
// process is root as it was, with at most `limit` inotify watches.
inline bool take_inotify_watch_limit(int limit) {
  char uid_map[64];
  char gid_map[64];
  char limit_text[32];
  const int uid_size = std::snprintf(uid_map, sizeof uid_map, "0 %u 1", static_cast<unsigned>(::getuid()));
  const int gid_size = std::snprintf(gid_map, sizeof gid_map, "0 %u 1", static_cast<unsigned>(::getgid()));
  const int limit_size = std::snprintf(limit_text, sizeof limit_text, "%d", limit);
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  using watch_limit_detail::write_text;
  (void)write_text("/proc/self/setgroups", "deny", 4);
  return write_text("/proc/self/uid_map", uid_map, static_cast<std::size_t>(uid_size)) &&
         write_text("/proc/self/gid_map", gid_map, static_cast<std::size_t>(gid_size)) &&
         write_text("/proc/sys/user/max_inotify_watches", limit_text, static_cast<std::size_t>(limit_size));
}

// Whether this machine lets a process do that (asked in a child that does
// nothing else).
inline bool can_limit_inotify_watches() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(take_inotify_watch_limit(2) ? 0 : 1);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` past a limit of `limit` watches and expects it to find
// nothing wrong.
inline void expect_past_watch_limit(int limit, const std::function<int()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!take_inotify_watch_limit(limit)) {
          std::fprintf(stderr, "no user namespace with a watch limit\n");
          std::_Exit(2);
        }
        const int failures = body();
        std::fflush(stderr);
        std::_Exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace support
