#pragma once

// A few records by key, shared between threads, the most recently used
// kept first and the rest dropped past a limit. A record is taken out while
// its owner works on it, so no lock is held across that work (a file read,
// a request mapped); two owners of one key at once each get what was kept
// or a fresh record, work on it alone, and the last to put it back is kept.

#include <algorithm>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform::runtime {

template <typename Record>
class TakenRecords {
 public:
  explicit TakenRecords(std::size_t limit) : limit_(limit) {}

  // The record kept under `key`, no longer kept; a fresh one when none is.
  Record take(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& kept) { return kept.first == key; });
    if (it == kept_.end()) return Record{};
    Record record = std::move(it->second);
    kept_.erase(it);
    return record;
  }

  void put(std::string key, Record record) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const auto& kept) { return kept.first == key; });
    kept_.emplace_front(std::move(key), std::move(record));
    while (kept_.size() > limit_) kept_.pop_back();
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::list<std::pair<std::string, Record>> kept_;
};

}  // namespace platform::runtime
