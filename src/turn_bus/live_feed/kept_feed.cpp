#include "turn_bus/live_feed/kept_feed.hpp"

#include <string_view>
#include <utility>

namespace turn_bus::live_feed {

namespace {

using platform::Json;

// The text head an emission draws: the page keeps one text per kind, live
// id and wake. None for an item that is not a text emission.
std::string text_head(const Json& item, const Json& delta) {
  auto kind = platform::get_string(delta, "kind");
  if (!kind || (*kind != "assistant" && *kind != "reasoning")) return {};
  std::string key = *kind;
  key += '\x1F';
  key += platform::get_string(item, "assistantLiveId").value_or("");
  key += '\x1F';
  if (const Json* wake = platform::find_member(item, "wakeIndex")) key += platform::dump_compact(*wake);
  return key;
}

}  // namespace

void KeptFeed::cut_all() {
  items_.clear();
  text_items_.clear();
  bytes_ = 0;
  cut_ = true;
}

void KeptFeed::keep(const Json& item) {
  const Json* delta = platform::find_member(item, "delta");
  const std::string head = delta != nullptr && delta->is_object() ? text_head(item, *delta) : std::string();

  if (!head.empty()) {
    if (auto found = text_items_.find(head); found != text_items_.end()) {
      // The later emission with the words folded so far: a fragment goes on
      // from the kept words, a whole text takes their place.
      // The words grow in place: a long answer is folded from thousands of
      // fragments and must not be copied for each.
      Json& kept = items_[found->second];
      Json& kept_delta = kept["delta"];
      Json& kept_words = kept_delta["content"];
      if (!kept_words.is_string()) kept_words = std::string();
      const bool fragment = platform::get_bool(*delta, "fragment").value_or(false);
      const Json* piece = platform::find_member(*delta, "content");
      const std::string_view added =
          piece != nullptr && piece->is_string() ? std::string_view(piece->get_ref<const std::string&>()) : "";
      const std::size_t before = kept_words.get_ref<const std::string&>().size();
      const std::size_t bytes = bytes_ - before + (fragment ? before : 0) + added.size();
      if (bytes <= byte_bound_) {
        const bool kept_fragment = fragment && platform::get_bool(kept_delta, "fragment").value_or(false);
        Json words = std::move(kept_words);
        if (fragment) {
          words.get_ref<std::string&>().append(added);
        } else {
          words = std::string(added);
        }
        kept = item;
        kept["delta"]["content"] = std::move(words);
        kept["delta"]["fragment"] = kept_fragment;
        bytes_ = bytes;
        return;
      }
      cut_all();
    }
  } else if (delta != nullptr && platform::get_string(*delta, "kind") == std::optional<std::string>("attempt_start")) {
    // A new attempt drops its wake's words on the page; what it streams
    // is drawn anew.
    text_items_.clear();
  }

  const std::size_t size = platform::dump_compact(item).size();
  if (bytes_ + size > byte_bound_ || items_.size() >= item_bound_) {
    cut_all();
    // One item larger than the whole bound is not kept either.
    if (size > byte_bound_) return;
  }
  items_.push_back(item);
  bytes_ += size;
  if (!head.empty()) text_items_[head] = items_.size() - 1;
}

}  // namespace turn_bus::live_feed
