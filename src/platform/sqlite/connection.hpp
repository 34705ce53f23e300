#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// How many statements one connection keeps prepared (see
// Connection::kept_query); texts past it are prepared for each use.
inline constexpr std::size_t KEPT_STATEMENTS_MAX = 64;

class KeptStatement;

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

  // A statement prepared once on this connection and kept with it, for the
  // texts a caller runs on every call (fixed texts, kept by their text),
  // with its parameters bound to ?1..?n, ready to step. The handle rewinds
  // the statement and lets go of its values when it goes, so no kept
  // statement holds a read open between uses: such a read would go on
  // seeing the file as it was. A text whose statement is in use already is
  // prepared afresh for this use. The engine prepares a kept statement again
  // by itself once the schema changed.
  template <detail::Bindable... Args>
  DbResult<KeptStatement> kept_query(std::string_view sql, const Args&... args);

  // How long statements from now on wait for a lock another connection
  // holds; 0 gives up at once.
  void set_busy_timeout(std::chrono::milliseconds timeout);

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

  struct KeptEntry {
    Statement statement;
    bool in_use = false;
  };

  DbResult<KeptStatement> kept(std::string_view sql);

  std::unique_ptr<sqlite3, detail::ConnectionCloser> connection_;
  // After the handle, so that the statements are finalised before it closes.
  std::unique_ptr<std::unordered_map<std::string, KeptEntry>> kept_;
};

// A use of a kept statement (Connection::kept_query).
class KeptStatement {
 public:
  KeptStatement(KeptStatement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)),
        in_use_(std::exchange(other.in_use_, nullptr)),
        own_(std::move(other.own_)) {
    if (own_) statement_ = &*own_;
  }
  KeptStatement& operator=(KeptStatement&&) = delete;
  KeptStatement(const KeptStatement&) = delete;
  KeptStatement& operator=(const KeptStatement&) = delete;
  ~KeptStatement() {
    if (statement_ != nullptr) statement_->release_bindings();
    if (in_use_ != nullptr) *in_use_ = false;
  }

  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_; }

 private:
  friend class Connection;
  KeptStatement(Statement* kept, bool* in_use) : statement_(kept), in_use_(in_use) {}
  explicit KeptStatement(Statement own) : own_(std::move(own)) { statement_ = &*own_; }

  Statement* statement_ = nullptr;
  bool* in_use_ = nullptr;
  std::optional<Statement> own_;
};

template <detail::Bindable... Args>
DbResult<KeptStatement> Connection::kept_query(std::string_view sql, const Args&... args) {
  auto statement = kept(sql);
  if (!statement) return statement;
  if constexpr (sizeof...(Args) > 0) {
    if (auto bound = (*statement)->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
  }
  return statement;
}

}  // namespace platform::sqlite
