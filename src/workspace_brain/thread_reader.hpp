#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/clock.hpp"

namespace workspace_brain {

// The reply of the two workspace summaries.
struct DesktopBrainState {
  platform::Json threads = platform::Json::array();  // documents or index entries
  platform::Json tab_thread_map = platform::Json::object();
  platform::Json project;  // null when there is none

  // {"threads", "tabThreadMap", "project"} in that order.
  platform::OrderedJson to_json() const;
};

// The thread without "turns"; none for an unknown id (compared exactly).
platform::Result<std::optional<platform::Json>> read_thread_header(platform::sqlite::Connection& connection,
                                                                   std::string_view thread_id);
// The member a running turn of a thread document carries, true, when
// another instance of the program on this home runs it: that instance
// stores it and ends it, and a window here can only say where it runs.
inline constexpr std::string_view RUNS_ELSEWHERE_KEY = "runsElsewhere";
// Beside RUNS_ELSEWHERE_KEY, true, when this process cannot tell whether
// that instance still runs (its pid namespace cannot be looked into): the
// person may take the chat back (take_back_turn).
inline constexpr std::string_view OWNER_UNKNOWN_KEY = "ownerUnknown";

// The whole thread document. The statements run one after another without a
// transaction of their own; hold one around the call for a single view.
// A turn stored as running reads as running while its owner lives
// (turn_owner.hpp), with RUNS_ELSEWHERE_KEY when the owner is another
// process; one whose owner is gone reads as the next start of the program
// closes it: failed, "The program stopped before this turn finished.".
platform::Result<std::optional<platform::Json>> read_thread(platform::sqlite::Connection& connection,
                                                            std::string_view thread_id);
// A turn of a thread with its revision (see turn_revisions.hpp) and its
// place in the thread.
struct TurnRevision {
  std::string id;
  std::int64_t revision = 0;
  std::int64_t turn_index = 0;
};
// The thread's turns in order; none for an unknown thread.
platform::Result<std::optional<std::vector<TurnRevision>>> read_turn_revisions(platform::sqlite::Connection& connection,
                                                                               std::string_view thread_id);
// The thread's turns written since the file's turn clock read `clock` (in
// no particular order), and how many turns the thread has; none for an
// unknown thread. A turn deleted since is not listed: only the count shows
// it. Hold a transaction around this and the clock's read for one view.
struct TurnRevisionsSince {
  std::vector<TurnRevision> changed;
  std::int64_t turn_count = 0;
};
platform::Result<std::optional<TurnRevisionsSince>> read_turn_revisions_since(
    platform::sqlite::Connection& connection, std::string_view thread_id, std::int64_t clock);

// One turn as read_thread puts it into "turns", with the revision its row
// had when read: rows read after it may be newer, never older, so whoever
// keeps the turn under that revision reads it again at the next change.
struct StoredTurn {
  platform::Json turn;
  std::int64_t revision = 0;
};
// None for an unknown turn.
platform::Result<std::optional<StoredTurn>> read_stored_turn(platform::sqlite::Connection& connection,
                                                             std::string_view turn_id);

platform::Result<std::optional<platform::Json>> load_thread(const std::filesystem::path& database,
                                                            std::string_view thread_id);

// Whether a turn of the thread still runs in another instance of the
// program on this home. A missing file or thread has none.
platform::Result<bool> turn_running_elsewhere(const std::filesystem::path& database, std::string_view thread_id);

// The text a turn taken back from an owner that could not be told gone ends
// with.
inline constexpr std::string_view TAKEN_BACK_TURN_TEXT =
    "The chat was taken back; another program may still have been running this turn.";

// Closes the running turn as failed with TAKEN_BACK_TURN_TEXT when its owner
// is gone or cannot be told from here; refuses with CHAT_BUSY_TEXT while its
// owner is known to run. A turn that has ended meanwhile is left as it is.
platform::Result<void> take_back_turn(const std::filesystem::path& database, std::string_view thread_id,
                                      std::string_view turn_id,
                                      const platform::time::Clock& clock = platform::time::system_clock());

// Every thread in full, newest first, orchestrator threads left out.
platform::Result<DesktopBrainState> load_state(const std::filesystem::path& database);
// The sidebar's index. It writes: untitled threads whose first turn has a
// user message get the title cut from it first.
platform::Result<DesktopBrainState> load_index(const std::filesystem::path& database);

}  // namespace workspace_brain
