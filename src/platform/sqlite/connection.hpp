#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/error.hpp"
#include "platform/sqlite/statement.hpp"

struct sqlite3;

namespace platform::sqlite {

// How long a statement waits for another connection's lock before it fails
// as busy.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT_MS{5000};

struct OpenOptions {
  bool create = true;  // ignored when read_only
  bool read_only = false;
  std::chrono::milliseconds busy_timeout = BUSY_TIMEOUT_MS;
};

// Sets the engine's process-wide settings, once, before it starts. Opening a
// connection calls it; a program whose libraries may start the engine on
// threads of their own calls it first, before they exist.
void configure_engine();

namespace detail {
struct ConnectionCloser {
  void operator()(sqlite3* connection) const;
};
}  // namespace detail

// One database connection, used by one thread at a time (the engine's
// per-connection mutex is off). Every connection enforces foreign keys, which
// Debian's engine leaves off by default, and waits `busy_timeout` for locks.
// Opening does not read the file: a file that is not a database shows up as
// an UnreadableDatabase error of the first statement that reads it.
class Connection {
 public:
  static DbResult<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});
  static DbResult<Connection> open_in_memory();

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() = default;

  // Runs a batch of statements separated by semicolons, with no parameters.
  DbResult<void> execute(std::string_view sql);

  // Runs one statement with its parameters bound to ?1..?n, to completion.
  template <detail::Bindable... Args>
    requires(sizeof...(Args) > 0)
  DbResult<void> execute(std::string_view sql, const Args&... args) {
    auto statement = query(sql, args...);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return statement->for_each_row([](const Statement&) {});
  }

  // Exactly one statement; text after it other than blanks and comments is
  // an error rather than silently ignored.
  DbResult<Statement> prepare(std::string_view sql);

  // One statement with its parameters bound to ?1..?n, ready to step.
  template <detail::Bindable... Args>
  DbResult<Statement> query(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return statement;
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
    return statement;
  }

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool in_transaction() const;

  DbResult<bool> table_exists(std::string_view name);
  // The table's columns in declaration order; empty for a missing table.
  DbResult<std::vector<std::string>> column_names(std::string_view table);

 private:
  explicit Connection(sqlite3* connection);
  static DbResult<Connection> open_with_flags(const std::string& name, int flags,
                                              std::chrono::milliseconds busy_timeout);

  std::unique_ptr<sqlite3, detail::ConnectionCloser> connection_;
};

}  // namespace platform::sqlite
