#pragma once

// Distinct tokens with a value each, for the hot loops that meet the same
// names over and over (a file's tokens as they are cut, a build's postings
// as files are written). Open addressing over one text buffer: a map of
// strings cost a node and a text apart for every token, and a cache miss
// for every lookup of it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace code_index::concern {

template <class Value>
class TokenInterner {
 public:
  struct Entry {
    std::size_t hash;
    std::uint32_t offset;
    std::uint32_t size;
    Value value;
  };

  // `first_slots` is a power of two: the table's size on its first token.
  explicit TokenInterner(std::size_t first_slots) : first_slots_(first_slots) {}

  // The token's entry, added with a value-initialised value when new.
  // `added` says which; the entry lasts until the next call.
  Entry& find_or_add(std::string_view token, bool& added) { return find_or_add(token, hash_of(token), added); }

  // The same with the token's hash_of already worked out (by another
  // interner, on another thread).
  Entry& find_or_add(std::string_view token, std::size_t hash, bool& added) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t held = slots_[at];
      if (held == 0) {
        entries_.push_back({hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(token.size()), {}});
        text_.append(token);
        slots_[at] = static_cast<std::uint32_t>(entries_.size());
        added = true;
        return entries_.back();
      }
      Entry& entry = entries_[held - 1];
      if (entry.hash == hash && text_of(entry) == token) {
        added = false;
        return entry;
      }
    }
  }

  static std::size_t hash_of(std::string_view token) { return std::hash<std::string_view>{}(token); }

  // Valid until the next token is added.
  std::string_view text_of(const Entry& entry) const {
    return std::string_view(text_).substr(entry.offset, entry.size);
  }

  // In the order the tokens were first met.
  const std::vector<Entry>& entries() const { return entries_; }

  void clear() {
    slots_ = {};
    entries_ = {};
    text_ = {};
  }

 private:
  void grow() {
    slots_.assign(slots_.empty() ? first_slots_ : slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t at = entries_[i].hash & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::size_t first_slots_;
  // Each slot holds a place in `entries_` plus one; 0 is a free slot.
  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
  std::string text_;
};

}  // namespace code_index::concern
