#pragma once

// How many times in a row the very same request ran, so that the dispatcher
// can refuse a further repeat. Two calls are the same request when they name
// the same house tool with the same arguments; a terminal_run's stated
// purpose does not count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace house_tools::wire {

// Compact JSON with object keys in ascending byte order at every depth, so
// that key order and white space never tell two requests apart.
// In this header for its edge cases.
std::string canonical_json(const platform::Json& value);

// The house name (or the trimmed name when it names no house tool), a line
// feed, and the canonical arguments.
std::string request_fingerprint(std::string_view name, const platform::Json& arguments);

struct SameRequestStreak {
  std::optional<std::string> fingerprint;
  std::optional<std::string> last_command;
  std::uint32_t count = 0;

  // Records a call that ran; the count saturates instead of wrapping.
  void record(std::string_view name, const platform::Json& arguments);
};

// "executedCount" of a result courier when it is a non-negative integer (its
// low 32 bits); 0 otherwise.
std::uint32_t executed_count_from_courier(const platform::Json& courier);

}  // namespace house_tools::wire
