#pragma once

// The feed items each finished turn renders to, kept in the file beside the
// turn with the revision they were rendered from. A long chat's earlier
// turns do not change once they are done, and reading their rows again on
// every load costs more than the text they give; a load uses the kept text
// of every turn whose revision still matches and renders only the others.
//
// Kept items are keyed by the turn's id, not its rowid: storing a turn again
// under the same id replaces its row (a new rowid) without running the
// turn's delete triggers, and the text kept for the old rowid would stay in
// the file for ever. Under the id it is simply rendered again and replaced.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace workspace_brain {

// The form the feed writes a turn's items in. Raised whenever the feed's
// items change shape, so that text kept by an earlier version of the
// program is rendered again rather than shown.
inline constexpr std::int64_t FEED_TURN_ITEMS_FORM = 1;

// How long a load waits for another writer before it leaves its items
// unkept: a turn running in another process writes often, and the load has
// its answer already.
inline constexpr std::chrono::milliseconds FEED_KEEP_BUSY_WAIT{100};

// Adds the kept items' table, and the triggers that drop a turn's kept items
// with the turn, to a file that lacks them, once per file. A file it cannot
// be added to is left without it (its loads keep nothing); that fails no
// open.
platform::Result<void> install_feed_turn_items_once(platform::sqlite::Connection& connection);

// A turn of the thread, in feed order (turn index, then rowid), as a load
// plans it.
struct PlannedFeedTurn {
  std::int64_t row = 0;
  std::string id;
  std::int64_t revision = 0;
  // The turn's kept items still hold: its revision is the one they were
  // rendered from.
  bool kept = false;
  // Its items may be kept once rendered: it is finished (the running turn
  // changes with every event), its revision is known (0 is "stored before
  // revisions existed"), and it is the only turn of the thread at its index
  // (the items of turns sharing an index interleave by event), in a thread
  // whose turn indexes are all integers.
  bool keepable = false;
};

platform::sqlite::DbResult<std::vector<PlannedFeedTurn>> plan_feed_turns(platform::sqlite::Connection& connection,
                                                                         std::string_view thread_id);

// Reads the kept items of planned turns, in the load's snapshot.
class KeptFeedItems {
 public:
  explicit KeptFeedItems(platform::sqlite::Connection& connection) : statements_(connection) {}

  // Appends the turn's kept items to the feed array being written (after a
  // comma unless the array is still empty).
  platform::sqlite::DbResult<void> append(const PlannedFeedTurn& turn, std::string& feed);

 private:
  platform::sqlite::StatementCache statements_;
};

// The items a load rendered for a keepable turn.
struct RenderedTurnItems {
  std::string_view turn_id;
  std::int64_t revision = 0;
  std::string_view items;
};

// Keeps the rendered items of each turn whose revision is still the one they
// were rendered from, in one short write after the load's read. Keeping is
// an optimisation of later loads: a file that is busy, read-only or fails
// the write keeps nothing, and the load is not affected.
void keep_rendered_turn_items(platform::sqlite::Connection& connection, std::span<const RenderedTurnItems> turns);

}  // namespace workspace_brain
