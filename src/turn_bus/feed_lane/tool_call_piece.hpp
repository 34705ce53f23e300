#pragma once

// One increment of a streamed tool call as the stream reader folded it,
// handed to the live feed lane as text rather than as a feed message: the
// reader's thread then only appends the increment to its call, and the
// call's message is built where its cards are painted, or not at all when
// the painter reads the call's fields.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace turn_bus::feed_lane {

struct ToolCallPiece {
  // The members of the call's feed message other than "delta": the same for
  // every call of a wake, so it is built once and shared.
  std::shared_ptr<const platform::Json> envelope;
  std::string_view id;
  std::string_view name;
  std::string_view arguments;  // only what this increment added
  std::uint64_t index = 0;
};

// A call folded from pieces, held as its fields: the "tool_call_delta"
// message they stand for is built only to be painted, if at all.
struct CallFields {
  std::shared_ptr<const platform::Json> envelope;
  std::string id;
  std::string name;
  std::string arguments;  // all of it so far
  std::uint64_t index = 0;

  platform::Json message() &&;
};

}  // namespace turn_bus::feed_lane
