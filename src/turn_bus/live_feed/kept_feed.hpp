#pragma once

// What one running turn has streamed to its window so far, kept so that a
// page loaded while the turn runs (its web process ended and the page came
// back) can draw the turn from its beginning and then go on with the live
// feed. The items are kept as they were emitted, in order, except that the
// text emissions of one head are folded into one item: a fragment is
// appended to the kept text and a whole text replaces it, which draws the
// same words as the emissions one by one would. A new attempt of a wake
// starts new text items, since it drops the attempt's words on the page.
//
// Bounded: past KEPT_FEED_BYTES (serialised) or KEPT_FEED_ITEMS the kept
// items are let go and the feed says it was cut; what follows is kept anew.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json.hpp"

namespace turn_bus::live_feed {

// Far above a long answer: several hundred kilobytes of words (kept about
// twice: the text items, and each wake's return with its whole words) with
// hundreds of tool cards and their results.
inline constexpr std::size_t KEPT_FEED_BYTES = std::size_t{16} << 20;
// A turn of many wakes and tool calls keeps a few thousand items: each
// wake's markers, the cards' repaints, the rounds' results.
inline constexpr std::size_t KEPT_FEED_ITEMS = 20'000;

class KeptFeed {
 public:
  explicit KeptFeed(std::size_t byte_bound = KEPT_FEED_BYTES, std::size_t item_bound = KEPT_FEED_ITEMS)
      : byte_bound_(byte_bound), item_bound_(item_bound) {}

  // Keeps a copy of one emitted feed item.
  void keep(const platform::Json& item);

  const std::vector<platform::Json>& items() const { return items_; }
  // Earlier items were let go at the bound: the items start part way.
  bool cut() const { return cut_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void cut_all();

  std::size_t byte_bound_;
  std::size_t item_bound_;
  std::vector<platform::Json> items_;
  // Each text head of the current attempts, to the index of its kept item.
  std::unordered_map<std::string, std::size_t> text_items_;
  std::size_t bytes_ = 0;
  bool cut_ = false;
};

}  // namespace turn_bus::live_feed
