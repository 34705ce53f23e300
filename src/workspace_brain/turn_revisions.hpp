#pragma once

// Every stored turn carries a revision that changes whenever anything its
// stored form is read from changes: its own row, its raw events, or their
// observation rows. Triggers in the file keep it, so a write through any
// connection (this process, the peer server, the command line) moves it, and
// a reader that remembers a turn by id and revision knows without reading
// the turn whether what it remembers still holds.
//
// Revisions come from one clock per file, so a turn deleted and stored again
// under the same id never gets back a revision it had. The clock's epoch is
// drawn at random when the clock is made: a file replaced by another one
// (moved aside, deleted, made again) has another epoch.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// Adds the revision column, the clock and the triggers to a file that lacks
// them, once per file (a meta row marks it done); turns stored before keep
// revision 0 until they next change.
platform::Result<void> install_turn_revisions_once(platform::sqlite::Connection& connection);

// The clock's epoch; empty for a file without the clock.
platform::Result<std::string> turn_revision_epoch(platform::sqlite::Connection& connection);
// The clock's value; none for a file without the clock.
platform::Result<std::optional<std::int64_t>> turn_revision_clock(platform::sqlite::Connection& connection);

}  // namespace workspace_brain
