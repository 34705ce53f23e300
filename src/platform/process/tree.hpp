#pragma once

// The processes below one of ours, found through /proc wherever they went:
// a child that started a session or group of its own leaves its parent's
// group, so a group signal no longer reaches it, but it stays a descendant.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::process {

// What /proc/<pid>/stat says about one process.
struct ProcessStat {
  pid_t pid = -1;
  char state = '?';  // 'Z' for a zombie
  pid_t parent = -1;
  // Clock ticks after boot at which it started: with the pid, a name no
  // later process can take over.
  std::uint64_t start_ticks = 0;
};

// One line of /proc/<pid>/stat. The name in parentheses may itself hold
// spaces and parentheses, so the fields are counted from its last ')'.
// In this header for its table of cases.
std::optional<ProcessStat> parse_process_stat(std::string_view line);

// nullopt once the pid is gone (or was never there).
std::optional<ProcessStat> read_process_stat(pid_t pid);

// A process named so that a reused pid is never mistaken for it.
struct ProcessIdentity {
  pid_t pid = -1;
  std::uint64_t start_ticks = 0;
};

// Sends `signal` to every living descendant of `root`, but not to `root`
// itself. A root that has ended, or whose pid now names another process, has
// none. Returns how many were signalled.
std::size_t signal_descendants(const ProcessIdentity& root, int signal);

}  // namespace platform::process
