#pragma once

// Writes the feed's JSON text straight into one buffer, byte for byte as
// `platform::dump_compact` writes the same values: the feed of a long chat
// is tens of thousands of items, and building a node per member only to
// print and free it costs more than reading the rows.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace workspace_brain {

// The text as a JSON string. Text that is not valid UTF-8 is left to the
// JSON library, which puts U+FFFD in place of the bad bytes.
void append_json_string(std::string& out, std::string_view text);

void append_json_integer(std::string& out, std::int64_t value);

// A double as the JSON library prints it.
void append_json_double(std::string& out, double value);

// Whether a stored JSON text is already what writing its value gives: no
// space between tokens, keys ascending at every depth with no escapes in
// them and none that `refused_key` names, strings of well-formed UTF-8
// with only the short escapes the writer uses, numbers that are whole and
// of at most 18 digits, literals. Such a text is copied as it is, without
// reading it into a value and writing it out again; any other goes the
// long way.
bool is_written_form(std::string_view text, bool (*refused_key)(std::string_view));

void append_json_value(std::string& out, const platform::OrderedJson& value);
void append_json_value(std::string& out, const platform::Json& value);

// The members of one object, in the order they are added; the caller adds
// them in ascending key order, the order a sorted object prints.
class JsonObjectText {
 public:
  explicit JsonObjectText(std::string& out) : out_(out) { out_ += '{'; }

  // Writes `"key":` for one of the program's own keys, which need no
  // escaping; the caller appends the value next.
  std::string& key(std::string_view key) {
    // One growth of the buffer for the whole piece: a feed writes this for
    // every member of every item.
    const std::size_t at = out_.size();
    const bool comma = !first_;
    first_ = false;
    // The size asked for is returned, not the operation's second argument,
    // which GCC 12's library sets to the new capacity after a growth.
    const std::size_t size = at + (comma ? 1 : 0) + key.size() + 3;
    out_.resize_and_overwrite(size, [&](char* text, std::size_t) {
      char* next = text + at;
      if (comma) *next++ = ',';
      *next++ = '"';
      key.copy(next, key.size());
      next += key.size();
      *next++ = '"';
      *next = ':';
      return size;
    });
    return out_;
  }

  // The same for a key read from stored JSON.
  std::string& stored_key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, key);
    out_ += ':';
    return out_;
  }

  void text(std::string_view key_text, std::string_view value) { append_json_string(key(key_text), value); }
  void integer(std::string_view key_text, std::int64_t value) { append_json_integer(key(key_text), value); }

  void close() { out_ += '}'; }
  bool empty() const { return first_; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace workspace_brain
