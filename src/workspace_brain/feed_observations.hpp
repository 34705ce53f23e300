#pragma once

// The observations shown on a thread's feed items: each observation row and
// its path and file lists, read one table at a time for the whole thread
// and found by an item's observation key (an event's storage id).
//
// The feed's items are ordered JSON built with their keys ascending, the
// order a sorted object would give them; so are the observations.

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

// Members whose keys ascend; the keys are the reader's own constants.
using AscendingMembers = std::vector<std::pair<std::string_view, platform::OrderedJson>>;

// The members of two lists whose keys each ascend, as one object whose keys
// ascend; on a tie the second list's member wins, as a later insert into a
// sorted object would.
template <class First, class Second>
platform::OrderedJson::object_t merged_ascending(First first, Second second) {
  platform::OrderedJson::object_t out;
  out.reserve(first.size() + second.size());
  auto a = first.begin();
  auto b = second.begin();
  while (a != first.end() || b != second.end()) {
    if (b == second.end() || (a != first.end() && std::string_view(a->first) < std::string_view(b->first))) {
      out.emplace_back(std::string(a->first), std::move(a->second));
      ++a;
      continue;
    }
    if (a != first.end() && std::string_view(a->first) == std::string_view(b->first)) ++a;
    out.emplace_back(std::string(b->first), std::move(b->second));
    ++b;
  }
  return out;
}

struct FeedObservation {
  // Items still to take this observation; the last one takes it without a copy.
  int users = 0;
  // The turn whose key range brought the key's rows of each table.
  std::optional<std::int64_t> row_turn;
  std::optional<std::int64_t> paths_turn;
  std::optional<std::int64_t> files_turn;
  // The observation row's non-null columns, or the error met reading it: it
  // fails the load only when an item shows it. Null when the key has no row.
  platform::sqlite::DbResult<std::optional<AscendingMembers>> row;
  // Most keys fill one or two of the five lists.
  platform::OrderedJson::array_t paths;
  platform::OrderedJson::array_t queries;
  platform::OrderedJson::array_t files;
  platform::OrderedJson::array_t edits;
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

// The item's "observation" value, counting the item off the observation's
// users. Fails with the error met reading the row.
platform::Result<platform::OrderedJson> take_feed_observation(FeedObservation& observation);

}  // namespace workspace_brain
