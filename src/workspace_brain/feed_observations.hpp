#pragma once

// The observations shown on a thread's feed items: each observation row and
// its path and file lists, read turn by turn in step with the feed's walk of
// the thread's events, and found by an item's observation key (an event's
// storage id) among those of its own turn.
//
// They are kept as the JSON text the feed shows, with the keys of every
// object ascending, the order a sorted object would give them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// The non-null members of an observation row in ascending key order, as
// `"key":value` texts joined by commas; each member's key and the end of
// its text are kept so that the lists can be put between them.
struct ObservationRowText {
  struct Member {
    std::string_view key;
    std::size_t end = 0;
  };
  std::string text;
  std::vector<Member> members;
};

struct FeedObservation {
  // The observation key.
  std::string key;
  // The observation row when the key has one, or the error met reading it:
  // that fails the load only when an item shows it.
  bool has_row = false;
  ObservationRowText row;
  std::optional<platform::sqlite::Error> row_error;
  // The elements of each list as JSON texts joined by commas; empty when
  // the list has none. Most keys fill one or two of them.
  std::string paths;
  std::string queries;
  std::string files;
  std::string edits;
  // Kept as read: each is spelled out again when it is shown.
  std::vector<platform::Json> completed_changes;
};

// The turns a load renders, bound as the second parameter of its queries:
// NULL for every turn of the thread, else a JSON array of the turns' rowids
// (the others' items are kept, feed_turn_items.hpp). The filter is applied
// as the thread's turns are walked in order, so the walk's order and access
// path stay those of the whole thread's.
// A macro, so that the queries' literals take it in.
#define VV_FEED_RENDERED_TURNS_SQL " AND (?2 IS NULL OR +t.rowid IN (SELECT value FROM json_each(?2)))"

// A turn of the walk, in the walk's order: by index, then rowid.
struct FeedTurnPlace {
  std::int64_t turn_index = 0;
  std::int64_t row = 0;
  friend auto operator<=>(const FeedTurnPlace&, const FeedTurnPlace&) = default;
};

// The observations of the thread's turns, one turn at a time: the turns
// must be asked for in the walk's order. A turn's observations are kept
// until the next turn is read, in storage that the next turn reuses, so a
// long chat allocates for its largest turn rather than for every key.
class FeedObservationWalk {
 public:
  // `rendered_turns` is the value of VV_FEED_RENDERED_TURNS_SQL's parameter.
  static platform::sqlite::DbResult<FeedObservationWalk> start(platform::sqlite::Connection& connection,
                                                              std::string_view thread_id,
                                                              const std::optional<std::string>& rendered_turns);

  // Reads the observations whose keys fall in the turn's key range. The
  // turns before it are passed over.
  platform::sqlite::DbResult<void> read_turn(FeedTurnPlace turn);

  // The observation an item of the turn last read shows for this key, if
  // any: one that holds anything, or whose row could not be read (the item
  // then fails the load).
  const FeedObservation* shown_for(std::string_view key) const;

  FeedObservationWalk(FeedObservationWalk&&) noexcept;
  FeedObservationWalk& operator=(FeedObservationWalk&&) noexcept;
  ~FeedObservationWalk();

 private:
  struct Table;
  FeedObservationWalk();
  std::vector<Table> tables_;
  std::vector<FeedObservation> observations_;
  std::size_t count_ = 0;
};

// Appends the item's "observation" value. Fails with the error met reading
// the row.
platform::sqlite::DbResult<void> append_feed_observation(const FeedObservation& observation, std::string& out);

}  // namespace workspace_brain
