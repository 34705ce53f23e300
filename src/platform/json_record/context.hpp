#pragma once

// Where and how a refusal of the record reader is worded. Read from a JSON
// text, every message ends with " at line L column C" placed the way
// serde_json places it; read from a parsed Json there is no position.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json_record/document.hpp"

namespace platform::json_record {

// The "unexpected" half of a type error: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map. A long string is quoted
// only by its start (texts::unexpected_string).
std::string describe(const Node& node);

class Context {
 public:
  // Reading a parsed value: messages carry no position.
  Context() = default;
  // Reading `text`, which the nodes' offsets point into.
  explicit Context(std::string_view text) : text_(text), has_text_(true) {}

  // "invalid type: <what node holds>, expected <expected>", placed after a
  // scalar and before an array or object.
  std::string invalid_type(const Node& node, std::string_view expected) const;
  // "invalid value: <unexpected>, expected <expected>", placed after the value;
  // `unexpected` gives way to the node's kind alone when values are hidden.
  std::string invalid_value(const Node& node, std::string_view unexpected, std::string_view expected) const;
  // Any other message, placed after `index` bytes of the text.
  std::string at(std::string_view message, std::size_t index) const;

  bool reads_text() const { return has_text_; }

  // The same place, for reading a field the record marks secret: strings and
  // numbers are then described by their kind alone ("string (value hidden)").
  // A ValueReader that words its own refusal around a value it read must
  // check hides_values() before quoting it.
  Context hiding_values() const {
    Context copy = *this;
    copy.hide_values_ = true;
    return copy;
  }
  bool hides_values() const { return hide_values_; }

 private:
  std::string describe_for_error(const Node& node) const;

  std::string_view text_;
  bool has_text_ = false;
  bool hide_values_ = false;
};

}  // namespace platform::json_record
