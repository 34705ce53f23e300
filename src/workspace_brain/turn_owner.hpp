#pragma once

// The process that stores a running turn, written beside the turn so that
// another instance of the program on the same home can tell whether that
// process is still there. A process id alone is not enough: ids are given
// out again, and again after a reboot, so the owner is the boot it runs in,
// its id and its start time (clock ticks since boot), and the pid namespace
// that id belongs to (the inode of /proc/PID/ns/pid): a sandbox with pids of
// its own may share the home. As "<boot id> <pid> <start ticks> <pid
// namespace>"; builds before namespaces were recorded left the last out.
//
// Those builds read the turn's owner column as exactly three fields, and
// take anything else for an owner that is gone; one of them still open
// beside this one would close this one's live turns. So the owner column
// keeps the three fields, and the whole owner goes into a column of its own
// that older builds never read. STORED_OWNER_SQL reads the pair back as one
// owner: the whole one while it still belongs to the three fields beside it,
// else those (an owner written by an older build, or by the builds that put
// all four fields into the owner column).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace workspace_brain {

#define VV_STORED_OWNER_SQL                                                                        \
  "CASE WHEN owner_process_space IS NOT NULL AND "                                                 \
  "substr(owner_process_space, 1, length(owner_process) + 1) = owner_process || ' ' "              \
  "THEN owner_process_space ELSE owner_process END"
inline constexpr std::string_view STORED_OWNER_SQL = VV_STORED_OWNER_SQL;

// An owner as it is stored: the three fields every build reads, and the
// whole owner when it has more.
struct StoredOwner {
  std::string fields;
  std::optional<std::string> whole;
};
StoredOwner stored_owner_form(std::string_view owner);

// This process as an owner; nothing where the system does not say (no
// /proc), and then turns are stored without one, as before.
const std::optional<std::string>& this_process_owner();

// The owner text of a running process; nothing when it is gone.
std::optional<std::string> owner_of_process(pid_t pid);

// What this process can tell of an owner.
enum class OwnerState {
  alive,
  // Another boot, no such process, or a process of that id started at
  // another time (or dead and not yet reaped).
  gone,
  // Not to be told from here: this process cannot read its own boot, or the
  // owner lives in a pid namespace it cannot look into.
  unknown,
};

// An owner of this pid namespace, or one recorded without its namespace, is
// looked up by its pid. One of another namespace is looked for among every
// process this one can see: a process of that namespace whose innermost pid
// and start time are the owner's is alive; a namespace with no process left
// in it, or none that is the owner, is gone where every process's
// namespace could be read and the owner's namespace would show (it is not
// above this one); otherwise the owner is unknown. A row with no owner, or
// one that does not read as an owner, comes from a build that recorded none
// and is gone, as such rows always were.
OwnerState owner_state(const std::optional<std::string>& owner);

// True only when the owner is known to be gone.
bool owner_is_gone(const std::optional<std::string>& owner);

}  // namespace workspace_brain
