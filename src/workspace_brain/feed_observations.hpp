#pragma once

// The observations shown on a thread's feed items: each observation row and
// its path and file lists, read one table at a time for the whole thread
// and found by an item's observation key (an event's storage id).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

struct FeedObservation {
  // Items still to take this observation; the last one takes it without a copy.
  int users = 0;
  // The turn whose key range brought the key's rows of each table.
  std::optional<std::int64_t> row_turn;
  std::optional<std::int64_t> paths_turn;
  std::optional<std::int64_t> files_turn;
  // The observation row as an object, or the error met reading it: it fails
  // the load only when an item shows it. Null when the key has no row.
  platform::sqlite::DbResult<std::optional<platform::Json>> row;
  // Null until a row is added (a push makes it an array): most keys fill
  // one or two of the five lists.
  platform::Json paths;
  platform::Json queries;
  platform::Json files;
  platform::Json edits;
  platform::Json completed_changes;
};

// By observation key.
using FeedObservations = std::unordered_map<std::string, FeedObservation>;

// The observations of every event of the thread's turns.
platform::sqlite::DbResult<void> read_feed_observations(platform::sqlite::Connection& connection,
                                                        std::string_view thread_id, FeedObservations& observations);

// Sets the item's "observation" (left out when empty) and counts the item
// off the observation's users. Fails with the error met reading the row.
platform::Result<void> attach_feed_observation(platform::Json& item, FeedObservation& observation);

}  // namespace workspace_brain
