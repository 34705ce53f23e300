/*
 * Tracks, per lane key, the turn numbers whose last store is still pending, and lets readers block
 * until the older ones are done. One mutex guards the map; a removal signals the condition
 * variable, and waiters then test the map again.
 */
#include "chat_lanes/registry/settling_stores.hpp"

namespace chat_lanes::registry {

void SettlingStores::add(const std::string& key, std::uint64_t turn_seq) {
  std::lock_guard lock(mutex_);
  settling_[key].insert(turn_seq);
}

void SettlingStores::remove(const std::string& key, std::uint64_t turn_seq) {
  {
    std::lock_guard lock(mutex_);
    auto found = settling_.find(key);
    if (found == settling_.end() || found->second.erase(turn_seq) == 0) return;
    // Dropping the emptied set keeps finished lanes from piling up in the map.
    if (found->second.empty()) settling_.erase(found);
  }
  settled_.notify_all();
}

bool SettlingStores::any_locked(const std::string& key, std::uint64_t before_seq) const {
  auto found = settling_.find(key);
  // The set is sorted, so its first element is the oldest pending turn. With 5 and 8 pending, a
  // bound of 5 gives false and 6 gives true.
  return found != settling_.end() && !found->second.empty() && *found->second.begin() < before_seq;
}

bool SettlingStores::any(const std::string& key, std::uint64_t before_seq) const {
  std::lock_guard lock(mutex_);
  return any_locked(key, before_seq);
}

std::expected<void, platform::runtime::WaitError> SettlingStores::wait_for(
    const std::string& key, std::uint64_t before_seq, platform::runtime::SteadyDuration timeout,
    const platform::runtime::CancellationToken* token) const {
  const platform::runtime::SteadyTime deadline = platform::runtime::deadline_after(timeout);
  platform::runtime::detail::CancelWake wake(token, mutex_, settled_);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before cancellation and the deadline, so a wait with nothing pending succeeds even
    // with a zero time-out.
    if (!any_locked(key, before_seq)) return {};
    if (wake.cancelled()) return std::unexpected(platform::runtime::WaitError::Cancelled);
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(platform::runtime::WaitError::TimedOut);
    settled_.wait_until(lock, deadline);
  }
}

}  // namespace chat_lanes::registry
