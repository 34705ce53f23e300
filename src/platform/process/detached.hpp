#pragma once

#include <sys/types.h>

#include "platform/process/command.hpp"
#include "platform/result.hpp"

namespace platform::process {

// Starts a program the user sees (a browser, a file manager, an editor) in a
// session of its own and does not wait for it; it is reaped in the background
// once it exits. Nothing is captured or fed: pipes asked for become /dev/null.
Result<pid_t> launch_detached(const Command& command);

}  // namespace platform::process
