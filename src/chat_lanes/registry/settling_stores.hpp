#pragma once

// The last stores of turns whose lane has already ended (a Stop, a newer
// turn on the chat, or the seal itself) while the turn's record is still
// being written: a huge partial answer takes longer to store than the seal
// may wait. Whatever reads or rewrites a chat's history next (its next turn,
// a rewind, a fork, a feed load) waits for them first, so the history holds
// the turns in the order they happened and the next request sees the last
// one. Any thread may call it; the wait holds no lock while it sleeps.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"
#include "platform/runtime/wait_error.hpp"

namespace chat_lanes::registry {

inline constexpr std::uint64_t EVERY_TURN = std::numeric_limits<std::uint64_t>::max();

class SettlingStores {
 public:
  // The turn `turn_seq` of the lane `key` still has its last store to make.
  void add(const std::string& key, std::uint64_t turn_seq);
  // That store is done (or the turn ended without one); wakes the waiters.
  void remove(const std::string& key, std::uint64_t turn_seq);
  // Until no turn of the lane older than `before_seq` is still storing, the
  // time-out passes or `token` is cancelled; at once when there is none.
  std::expected<void, platform::runtime::WaitError> wait_for(const std::string& key, std::uint64_t before_seq,
                                                             platform::runtime::SteadyDuration timeout,
                                                             const platform::runtime::CancellationToken* token) const;
  bool any(const std::string& key, std::uint64_t before_seq = EVERY_TURN) const;

 private:
  bool any_locked(const std::string& key, std::uint64_t before_seq) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable settled_;
  std::map<std::string, std::set<std::uint64_t>> settling_;
};

}  // namespace chat_lanes::registry
