#pragma once

#include <exception>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

// Errors travel as values; the string is the text a user or caller sees.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error: `return fail("threadId is required.");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The display text of an error from the environment, JSON, file watching,
// the file system or the operating system, shown unchanged.
inline std::string error_string(const std::exception& error) { return error.what(); }
inline std::string error_string(const std::error_code& error) { return error.message(); }
inline std::string error_string(const std::string& error) { return error; }

}  // namespace platform

// Unwraps a std::expected or returns its error from the enclosing function:
// `auto db = VV_TRY(open(path));`, or `VV_TRY(write(...));` for a void one.
// The error converts to the caller's own error type, as `return
// std::unexpected(...)` would.
#define VV_TRY(expression)                                              \
  ({                                                                    \
    auto&& vv_try_result_ = (expression);                               \
    if (!vv_try_result_) [[unlikely]]                                   \
      return std::unexpected(std::move(vv_try_result_).error());        \
    std::move(vv_try_result_).value();                                  \
  })
