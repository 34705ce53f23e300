#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace platform::sqlite {

// What went wrong, coarsely enough for a caller to act on: a file that is not
// a database (or is damaged) is moved aside, a busy database is retried or
// reported, everything else is passed on as text.
enum class ErrorKind {
  UnreadableDatabase,  // the file is not a database, or its image is malformed
  Busy,                // a lock was still held when the busy time-out ran out
  Constraint,          // unique, not-null, check or foreign-key violation
  ColumnType,          // a column held NULL or another type than the one asked for
  Other,
};

// `message` is the engine's own text (sqlite3_errmsg), with the system's
// reason after an open or I/O failure, because callers hand it on to the
// user as is; `code` is the extended result code.
struct Error {
  ErrorKind kind = ErrorKind::Other;
  int code = 0;
  std::string message;
};

template <class T>
using DbResult = std::expected<T, Error>;

// The engine's own text, shown unchanged.
inline std::string error_string(const Error& error) { return error.message; }

// Classifies an extended result code; the primary code decides.
ErrorKind kind_of_code(int code);

// Drops the kind for callers whose contract is the text alone.
template <class T>
platform::Result<T> to_result(DbResult<T> result) {
  if (!result) return platform::fail(std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace platform::sqlite
