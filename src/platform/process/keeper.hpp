#pragma once

// A keeper is a small process between this program and a program it starts,
// that is a child subreaper: the kernel makes it the new parent of whatever
// the program leaves orphaned, so nothing it starts escapes to init, not even
// a child that began a session or group of its own (`setsid`, daemons). All
// of it stays findable, and stoppable, as the keeper's descendants. The keeper
// reaps what it adopts, tells us the program's pid and how the program ended,
// and exits once nothing is left below it.
//
// The keeper is this program's own executable started afresh with a private
// first argument, not a fork of it: a fork that never execs shares this
// program's whole memory copy-on-write, and as we change our heap each
// long-lived keeper would come to hold a copy of it. So every executable that
// starts keepers must call run_process_keeper_if_requested() first thing in
// main(); one that does not cannot start any.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/process/fd.hpp"
#include "platform/process/tree.hpp"
#include "platform/result.hpp"

namespace platform::process {

// What the keeper starts below itself. The pointers must stay valid until
// start_process_keeper() returns.
struct KeptProgram {
  // For error texts: "failed to start `{label}`: ...".
  std::string label;
  // The keeper's name in process lists (at most 15 bytes count).
  const char* keeper_name = "process-keeper";
  const char* program = nullptr;  // resolved path
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;
  // Set for a pseudo-terminal: the child side, which the program opens as the
  // controlling terminal of a new session. Otherwise the program leads a new
  // process group on `stdio`.
  const char* terminal = nullptr;
  // The program's standard streams, all three, when there is no terminal.
  int stdio[3] = {-1, -1, -1};
};

struct StartedKeeper {
  // Our child, named so that a reused pid is never mistaken for it.
  ProcessIdentity keeper;
  pid_t program = -1;
  // Carries one word once the program has ended: its wait status. End of
  // file without it means the keeper itself was killed.
  UniqueFd status;
};

// Starts a keeper and, below it, the program. Returns once the program runs
// (or could not), so its session or group already exists. A program that
// cannot be started is an error, never an exit status.
Result<StartedKeeper> start_process_keeper(const KeptProgram& kept);

// Reads the program's wait status from StartedKeeper::status; nullopt at end
// of file. Blocks until the word or the end comes.
std::optional<int> read_kept_status(int status_fd);

// Becomes the keeper, and never returns, when `argv` asks for it; otherwise
// returns at once having done nothing. Call it before anything else in main().
void run_process_keeper_if_requested(int argc, char** argv);

}  // namespace platform::process
