#pragma once

// Shared by the wrapper's .cpp files only; keeps <sqlite3.h> out of the
// public headers.
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/sqlite/error.hpp"

namespace platform::sqlite::detail {

// "unable to open database file" and the I/O errors do not say why: the
// system's reason (no descriptors left, no space, no permission) follows
// them, as the person has to act on it. Empty for every other failure.
inline std::string system_reason_suffix(sqlite3* connection, int code) {
  const int primary = code & 0xFF;
  if (connection == nullptr || (primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR)) return {};
  const int os = sqlite3_system_errno(connection);
  return os != 0 ? ": " + std::system_category().message(os) : std::string();
}

// The engine's text for the connection's most recent failure.
inline Error error_from_connection(sqlite3* connection, int code) {
  const char* text = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code);
  return Error{kind_of_code(code), code,
               std::string(text ? text : sqlite3_errstr(code)) + system_reason_suffix(connection, code)};
}

inline Error own_error(int code, std::string message) {
  return Error{kind_of_code(code), code, std::move(message)};
}

// Texts of the wrapper's own checks, where the engine has none to give.
inline constexpr std::string_view NO_STATEMENT_TEXT = "no SQL statement to prepare";
inline constexpr std::string_view SEVERAL_STATEMENTS_TEXT =
    "more than one SQL statement where one was expected";
inline constexpr std::string_view NUL_IN_PATH_TEXT = "database path contains a NUL byte";
inline constexpr std::string_view NO_ROW_TEXT = "no row to read: step() has not returned a row";

inline std::string no_such_parameter_text(std::string_view name) {
  return "no such SQL parameter: " + std::string(name);
}

inline std::string parameter_count_text(int expected, int given) {
  return "the statement takes " + std::to_string(expected) + " parameters, " + std::to_string(given) +
         " were given";
}

inline std::string column_index_text(int index, int count) {
  return "column index " + std::to_string(index) + " out of range (the statement has " +
         std::to_string(count) + " columns)";
}

inline std::string column_type_text(int index, std::string_view name, std::string_view found,
                                    std::string_view wanted) {
  return "column " + std::to_string(index) + " (\"" + std::string(name) + "\") holds " + std::string(found) +
         ", expected " + std::string(wanted);
}

}  // namespace platform::sqlite::detail
