#pragma once

#include <sys/types.h>

namespace platform::process {

// Takes over waiting for a child of ours that nobody else will wait for, so it
// does not stay a zombie once it ends. One background thread serves the whole
// process and waits only for the pids handed to it.
void reap_in_background(pid_t pid);

}  // namespace platform::process
