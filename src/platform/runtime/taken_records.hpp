#pragma once

// A few records by key, shared between threads, the most recently used
// kept first and the rest dropped past a limit. A record is taken out while
// its owner works on it, so no lock is held across that work (a file read,
// a request mapped); two owners of one key at once each get what was kept
// or a fresh record, work on it alone, and the last to put it back is kept.
// Each record may be given a weight (its bytes) when put back: past the
// weight limit the least recently used go too, and a record heavier than
// the limit on its own is not kept.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform::runtime {

template <typename Record>
class TakenRecords {
 public:
  explicit TakenRecords(std::size_t limit, std::size_t weight_limit = std::numeric_limits<std::size_t>::max())
      : limit_(limit), weight_limit_(weight_limit) {}

  // The record kept under `key`, no longer kept; a fresh one when none is.
  Record take(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.key == key; });
    if (it == kept_.end()) return Record{};
    Record record = std::move(it->record);
    weight_ -= it->weight;
    kept_.erase(it);
    return record;
  }

  void put(std::string key, Record record, std::size_t weight = 0) {
    // What goes is destroyed once the lock is released.
    std::list<Kept> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      auto here = it++;
      if (here->key == key) drop(dropped, here);
    }
    kept_.push_front(Kept{std::move(key), std::move(record), weight});
    weight_ += weight;
    while (!kept_.empty() && (kept_.size() > limit_ || weight_ > weight_limit_)) drop(dropped, std::prev(kept_.end()));
  }

 private:
  struct Kept {
    std::string key;
    Record record;
    std::size_t weight = 0;
  };

  void drop(std::list<Kept>& into, typename std::list<Kept>::iterator it) {
    weight_ -= it->weight;
    into.splice(into.end(), kept_, it);
  }

  const std::size_t limit_;
  const std::size_t weight_limit_;
  std::mutex mutex_;
  std::list<Kept> kept_;
  std::size_t weight_ = 0;
};

}  // namespace platform::runtime
