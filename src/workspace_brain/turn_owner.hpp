#pragma once

// The process that stores a running turn, written beside the turn so that
// another instance of the program on the same home can tell whether that
// process is still there. A process id alone is not enough: ids are given
// out again, and again after a reboot, so the owner is the boot it runs in,
// its id and its start time (clock ticks since boot), and the pid namespace
// that id belongs to (the inode of /proc/PID/ns/pid): a sandbox with pids of
// its own may share the home. As "<boot id> <pid> <start ticks> <pid
// namespace>"; builds before namespaces were recorded left the last out.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace workspace_brain {

// This process as an owner; nothing where the system does not say (no
// /proc), and then turns are stored without one, as before.
const std::optional<std::string>& this_process_owner();

// The owner text of a running process; nothing when it is gone.
std::optional<std::string> owner_of_process(pid_t pid);

// True only when the owner is known to be gone: another boot, no such
// process, or a process of that id started at another time (or dead and not
// yet reaped). An owner in another pid namespace cannot be looked up from
// here and counts as alive while the boot is its own; one recorded without
// its namespace is looked up by its pid, as before. A row with no owner, or one that does not read as an owner,
// comes from a build that recorded none and counts as gone, as such rows
// always did. Where this process cannot read its own boot, nothing is gone.
bool owner_is_gone(const std::optional<std::string>& owner);

}  // namespace workspace_brain
