#pragma once

// Reads many small JSON texts, such as a table's JSON columns, straight into
// ordered JSON with every object's keys ascending: the value and the key
// order a parsed Json would have, without building the sorted tree first.

#include <memory>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform {

class SortedJsonReader {
 public:
  SortedJsonReader();
  ~SortedJsonReader();
  SortedJsonReader(SortedJsonReader&&) noexcept;
  SortedJsonReader& operator=(SortedJsonReader&&) noexcept;

  // What `parse_json` gives for the text, as ordered JSON whose keys ascend
  // at every depth; a repeated key keeps its later value. A text the fast
  // reader does not take (an error, a number too large for 64 bits, a byte
  // order mark) is read by `parse_json`, so the value and the error are the
  // ones it gives.
  Result<OrderedJson> read(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
