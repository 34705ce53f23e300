#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace workspace_brain {

inline constexpr std::string_view UPSERT_TURN_ID_REQUIRED_TEXT = "turn.id is required for upsert_turn";
// The status a turn is stored with while it runs, and the one a turn left
// running without a last store is closed with.
inline constexpr std::string_view TURN_RUNNING_STATUS = "running";
inline constexpr std::string_view TURN_FAILED_STATUS = "failed";
inline constexpr std::string_view UNSAVED_TURN_ERROR_TEXT = "This turn ended before its last state could be saved.";

// Stores one turn. The first turn creates the thread, titled from its user
// message; a turn stored again keeps its index and has its events and
// traces replaced, and records this process as the turn's owner
// (turn_owner.hpp). Other turns of the thread still marked running with no
// completion time (their last store failed or never came) are closed as
// failed with UNSAVED_TURN_ERROR_TEXT, except those another instance of the
// program that still runs owns; the rest of the thread is left alone.
// A store that fails (the disk is full) is kept, as asked for, and made
// again before the next store into the same file, so it lands once space
// returns; a newer store of the same turn takes its place. A few are kept.
//
// A live turn is stored after every wake, and comparing each stored event
// and trace with its new self made every store cost the whole turn. A
// caller that knows which leading elements it left alone says so with
// `unchanged`: the first `events` of "rawEvents" and the first `traces` of
// "modelCallTraces" must equal those of this process's last successful
// store of the same turn id. They are then not looked at, and only the rest
// and the turn row are compared and written. The promise is ignored where
// it cannot hold (another connection wrote, a store failed, another turn
// was stored in between), and the zero default compares everything.
struct UnchangedTurnPrefix {
  std::size_t events = 0;
  std::size_t traces = 0;
};

// Closes, as failed with UNSAVED_TURN_ERROR_TEXT, every turn of the thread
// still marked running with no completion time, but for those another
// instance of the program that still runs owns. For a thread whose writer
// died mid-turn; a missing database or thread is no error.
platform::Result<void> close_turns_left_running(const std::filesystem::path& database, std::string_view thread_id,
                                                const platform::time::Clock& clock = platform::time::system_clock());

// The error a turn gets when a start of the program finds it left running
// by an earlier run that ended without its last store (kill -9, a crash).
inline constexpr std::string_view PROGRAM_STOPPED_TURN_TEXT = "The program stopped before this turn finished.";

// Closes, as failed with PROGRAM_STOPPED_TURN_TEXT, every turn of the
// database still marked running with no completion time whose owner is gone
// (turn_owner.hpp): a turn this process, or another instance of the program
// on the same home, runs puts its own status in place, so only those a run
// that ended left are closed. The opener calls it on the connection it has
// just made, at the first open of a file in a process and before anything
// reads the file, so no window shows a killed run's turn as still running.
platform::Result<void> close_turns_left_on(platform::sqlite::Connection& connection,
                                           const platform::time::Clock& clock = platform::time::system_clock());

// Whether this process has stored the turn: it runs here, or ran here.
bool stored_by_this_process(std::string_view turn_id);

// What a chat's message is told while a turn of that chat runs, and what
// every command that would change the chat's stored turns is told then.
inline constexpr std::string_view CHAT_BUSY_TEXT =
    "This chat is busy: its turn is still running. Send your message once it has ended.";

// Whether a turn claimed its chat.
enum class TurnClaim { claimed, runs_elsewhere };

// A turn's first store, made when it claims its chat: the turn is stored
// (as upsert_turn stores it, this process its owner) only when no other
// turn of the thread runs in another instance of the program on this home.
// The look and the store are one write transaction, so of two programs
// claiming one chat at once one wins and the other is told runs_elsewhere.
// A turn left running by an owner that is gone does not hold the chat; the
// turn's next store closes it. This process's own turns are its lanes' to
// judge and are not looked at. The thread's title is left to the next store
// too; `thread_created`, when given, says whether this store made the thread.
platform::Result<TurnClaim> claim_thread_for_turn(const std::filesystem::path& database, std::string_view thread_id,
                                                  const platform::Json& turn,
                                                  const platform::time::Clock& clock = platform::time::system_clock(),
                                                  bool* thread_created = nullptr);

// Refuses with CHAT_BUSY_TEXT when a turn of one of the threads is stored as
// running and its owner (this process or another instance on this home)
// still runs. For a command that changes a chat's stored turns, inside its
// own write transaction, so that no turn claims the chat in between; the
// caller has waited for this process's ended turns to make their last store.
platform::Result<void> refuse_while_turns_run(platform::sqlite::Connection& connection,
                                              const std::vector<std::string>& thread_ids);

platform::Result<void> upsert_turn(const std::filesystem::path& database, std::string_view thread_id,
                                   const platform::Json& turn,
                                   const platform::time::Clock& clock = platform::time::system_clock(),
                                   UnchangedTurnPrefix unchanged = {});

// Runs `write` in one write transaction on the connection the file's turn
// stores keep open. A small write made beside them after every turn (a
// chat's deposit) then needs no open of its own, and leaves the cached pages
// of that connection good for the next store instead of stale.
platform::Result<void> write_on_store_connection(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&)>& write);

}  // namespace workspace_brain
