#pragma once

// The observations shown on a thread's feed items: each observation row and
// its path and file lists, read one table at a time for the whole thread
// and found by an item's observation key (an event's storage id).
//
// They are kept as the JSON text the feed shows, with the keys of every
// object ascending, the order a sorted object would give them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // The turn whose key range brought the key's rows of each table.
  std::optional<std::int64_t> row_turn;
  std::optional<std::int64_t> paths_turn;
  std::optional<std::int64_t> files_turn;
  // The observation row, or the error met reading it: it fails the load
  // only when an item shows it. Null when the key has no row.
  platform::sqlite::DbResult<std::optional<ObservationRowText>> row;
  // The elements of each list as JSON texts joined by commas; empty when
  // the list has none. Most keys fill one or two of them.
  std::string paths;
  std::string queries;
  std::string files;
  std::string edits;
  // Kept as read: each is spelled out again when it is shown.
  std::vector<platform::Json> completed_changes;
};

// By observation key.
using FeedObservations = std::unordered_map<std::string, FeedObservation>;

// The observations of every event of the thread's turns.
platform::sqlite::DbResult<void> read_feed_observations(platform::sqlite::Connection& connection,
                                                        std::string_view thread_id, FeedObservations& observations);

// Whether an item with this observation shows an "observation" member: it
// does when the observation holds anything, and when its row could not be
// read (the item then fails the load).
bool shows_feed_observation(const FeedObservation& observation);

// Appends the item's "observation" value. Fails with the error met reading
// the row.
platform::Result<void> append_feed_observation(const FeedObservation& observation, std::string& out);

}  // namespace workspace_brain
