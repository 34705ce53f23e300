#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// Errors travel as values; the string is the text a user or caller sees.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error: `return fail("threadId is required.");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace platform
