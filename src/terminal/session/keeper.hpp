#pragma once

// Every session's shell runs below a keeper of its own: a small process
// between this program and the shell that is a child subreaper, so the kernel
// makes it the new parent of whatever the command leaves orphaned. Nothing the
// command starts escapes to init, not even a child that began a session or
// group of its own (`setsid`, daemons), and a stop can find and end all of it
// as the keeper's descendants. The keeper reaps what it adopts, tells us the
// shell's pid and how the shell ended (the shell's end stays the end of the
// command), and exits once nothing is left below it.
//
// A keeper per session rather than this whole program as the subreaper: the
// orphans of every other child (browsers, servers, GLib's helpers) would then
// be ours to reap, beside code that waits for pids of its own, and nothing
// would tell which orphan came from which command.
//
// The keeper is a fork that never executes another program, so it runs only
// async-signal-safe calls and first closes every descriptor it does not need:
// it must not hold other sessions' pipes or terminals open.

#include <memory>
#include <string>

#include "platform/result.hpp"
#include "terminal/session/session.hpp"

namespace terminal::session {

// Everything the shell's process needs, built before the fork.
struct ShellLaunch {
  // For error texts: "failed to start `{label}`: ...".
  std::string label;
  const char* program = nullptr;  // resolved path
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;
  // Set for a pseudo-terminal: the child side, which the shell opens as the
  // controlling terminal of a new session. Otherwise the shell leads a new
  // process group on `stdio`.
  const char* terminal = nullptr;
  // The shell's standard streams when there is no terminal.
  int stdio[3] = {-1, -1, -1};
};

// Starts the keeper and, below it, the shell. Returns once the shell runs the
// program (or could not), so its session or group already exists. A program
// that cannot be started is an error, never an exit status.
platform::Result<std::unique_ptr<SessionChild>> spawn_kept_shell(const ShellLaunch& launch);

}  // namespace terminal::session
