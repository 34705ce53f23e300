#pragma once

// Every session's shell runs below a process keeper of its own (see
// platform/process/keeper.hpp), so a stop can find and end all that the
// command started, even what left the shell's session or group, and the
// shell's end stays the end of the command.
//
// A keeper per session rather than this whole program as the subreaper: the
// orphans of every other child (browsers, servers, GLib's helpers) would then
// be ours to reap, beside code that waits for pids of its own, and nothing
// would tell which orphan came from which command.

#include <memory>

#include "platform/process/keeper.hpp"
#include "platform/result.hpp"
#include "terminal/session/session.hpp"

namespace terminal::session {

// Starts the keeper and, below it, the shell. Returns once the shell runs the
// program (or could not), so its session or group already exists. A program
// that cannot be started is an error, never an exit status.
platform::Result<std::unique_ptr<SessionChild>> spawn_kept_shell(platform::process::KeptProgram launch);

}  // namespace terminal::session
