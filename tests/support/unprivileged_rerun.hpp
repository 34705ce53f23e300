#pragma once

// A test that needs a file its process cannot read, where root reads every
// file: the test runs again, alone, in a child that reads only what
// permission bits let it, and its outcome is the child's. The child keeps
// root's id, so the build tree and every folder the test made stay its own
// however private the folder they sit in (a CI checkout under a 0700
// temporary folder), but gives up the two capabilities that pass over
// permission bits, for itself and every program it starts. The child's own
// run sees `rerun_is_the_child` true and does the work.

#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/unprivileged_child.hpp"

namespace support {

inline constexpr const char* UNPRIVILEGED_RERUN_ENV = "VV_TEST_UNPRIVILEGED_RERUN";

inline bool rerun_is_the_child() { return std::getenv(UNPRIVILEGED_RERUN_ENV) != nullptr; }

// Whether this process must hand the test to an unprivileged child.
inline bool needs_unprivileged_rerun() { return ::geteuid() == 0 && !rerun_is_the_child(); }

// The exit status of this executable run again with only `test_name`
// without the read overrides; none when no child here could give them up.
// A child still running at the deadline is killed, which fails the test.
inline std::optional<int> rerun_unprivileged(const std::string& test_name,
                                             std::chrono::seconds deadline = std::chrono::seconds(120)) {
  constexpr int CANNOT_DROP = 77;
  const std::string filter = "--gtest_filter=" + test_name;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Out of the bounding set too, or the program the child runs next would
    // be given them back.
    if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0 ||
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 || !detail::drop_read_overrides()) {
      ::_exit(CANNOT_DROP);
    }
    ::setenv(UNPRIVILEGED_RERUN_ENV, "1", 1);
    char* const args[] = {const_cast<char*>("test"), const_cast<char*>(filter.c_str()), nullptr};
    ::execv("/proc/self/exe", args);
    ::_exit(CANNOT_DROP);
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return 124;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == CANNOT_DROP) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace support
