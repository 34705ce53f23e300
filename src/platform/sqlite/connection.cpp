#include "platform/sqlite/connection.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>

#include "platform/sqlite/detail.hpp"

namespace platform::sqlite {

void detail::ConnectionCloser::operator()(sqlite3* connection) const {
  // close_v2 defers the close until statements still alive are finalised.
  sqlite3_close_v2(connection);
}

namespace {

// A sort that outgrows its connection's page cache (an index made over a
// large table) spills in runs of at least this many pages. The engine's 250
// grow with the page size: on 16 KiB pages each sort thread would hold 4 MiB
// where the page cache asks for 1 MiB. Runs of a connection whose cache is
// larger are as long as its cache, as before.
constexpr unsigned SORT_RUN_MIN_PAGES = 64;

// How often a connection kept waiting for a lock looks again. The engine's
// own wait looks only every 100 ms after its first half second, while a
// writer in another instance of the program that commits again and again
// leaves the lock free for moments between its transactions: the waiting
// writer missed each of them until its time-out ran out.
constexpr std::chrono::milliseconds BUSY_POLL{1};

// The busy handler: true to try again, until `timeout_ms` (the handler's
// argument) has passed since the wait began. A wait runs on one thread from
// its first attempt (0, or -1 after a wait given up in the same statement)
// to its end, so the thread keeps its start.
int wait_for_lock(void* timeout_ms, int attempts) {
  thread_local std::chrono::steady_clock::time_point started;
  const auto now = std::chrono::steady_clock::now();
  if (attempts <= 0) started = now;
  const std::chrono::milliseconds limit(reinterpret_cast<std::intptr_t>(timeout_ms));
  const auto waited = now - started;
  if (waited >= limit) return 0;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(BUSY_POLL, limit - waited));
  return 1;
}

}  // namespace

void configure_engine() {
  // Should something else in the process have started the engine first, the
  // defaults stay: that costs a large sort memory, not its result.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_PMASZ, SORT_RUN_MIN_PAGES) == SQLITE_OK;
  (void)configured;
}

Connection::Connection(sqlite3* connection) : connection_(connection) {}

DbResult<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  const std::string name = path.string();
  // The engine takes a C string; a NUL inside would open a different file.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(detail::own_error(SQLITE_CANTOPEN, std::string(detail::NUL_IN_PATH_TEXT)));
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  return open_with_flags(name, flags, options.busy_timeout);
}

DbResult<Connection> Connection::open_in_memory() {
  return open_with_flags(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         BUSY_TIMEOUT_MS);
}

DbResult<Connection> Connection::open_with_flags(const std::string& name, int flags,
                                                 std::chrono::milliseconds busy_timeout) {
  configure_engine();
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // The engine hands out a connection even on failure; it must be closed.
  Connection connection(raw);
  if (code != SQLITE_OK) return std::unexpected(detail::error_from_connection(raw, code));
  sqlite3_extended_result_codes(raw, 1);
  connection.set_busy_timeout(busy_timeout);
  if (auto enforced = connection.execute("PRAGMA foreign_keys=ON"); !enforced) {
    return std::unexpected(std::move(enforced.error()));
  }
  return connection;
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  const auto limit = std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX);
  sqlite3_busy_handler(connection_.get(), wait_for_lock, reinterpret_cast<void*>(static_cast<std::intptr_t>(limit)));
}

DbResult<void> Connection::execute(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(connection_.get(), text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  Error error = detail::error_from_connection(connection_.get(), code);
  if (message) {
    error.message = message + detail::system_reason_suffix(connection_.get(), code);
    sqlite3_free(message);
  }
  return std::unexpected(std::move(error));
}

DbResult<KeptStatement> Connection::kept(std::string_view sql) {
  if (!kept_) kept_ = std::make_unique<std::unordered_map<std::string, KeptEntry>>();
  if (auto found = kept_->find(std::string(sql)); found != kept_->end()) {
    if (!found->second.in_use) {
      found->second.statement.reset();
      found->second.in_use = true;
      return KeptStatement(&found->second.statement, &found->second.in_use);
    }
    auto fresh = prepare(sql);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    return KeptStatement(std::move(*fresh));
  }
  auto prepared = prepare(sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (kept_->size() >= KEPT_STATEMENTS_MAX) return KeptStatement(std::move(*prepared));
  auto& entry = kept_->emplace(std::string(sql), KeptEntry{std::move(*prepared), true}).first->second;
  return KeptStatement(&entry.statement, &entry.in_use);
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(detail::own_error(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  const char* begin = sql.data() ? sql.data() : "";
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v2(connection_.get(), begin, static_cast<int>(sql.size()), &raw, &tail);
  if (code != SQLITE_OK) return std::unexpected(detail::error_from_connection(connection_.get(), code));
  Statement statement(raw);
  if (!raw) return std::unexpected(detail::own_error(SQLITE_MISUSE, std::string(detail::NO_STATEMENT_TEXT)));

  // The engine would silently skip whatever follows the first statement.
  const auto rest = static_cast<int>(begin + sql.size() - tail);
  if (rest > 0) {
    sqlite3_stmt* next = nullptr;
    const int next_code = sqlite3_prepare_v2(connection_.get(), tail, rest, &next, nullptr);
    sqlite3_finalize(next);
    if (next_code != SQLITE_OK || next) {
      return std::unexpected(detail::own_error(SQLITE_MISUSE, std::string(detail::SEVERAL_STATEMENTS_TEXT)));
    }
  }
  return statement;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(connection_.get()); }

std::int64_t Connection::changes() const { return sqlite3_changes64(connection_.get()); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(connection_.get()) == 0; }

DbResult<bool> Connection::table_exists(std::string_view name) {
  auto statement = query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", name);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  auto count = statement->column_int64(0);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count > 0;
}

DbResult<std::vector<std::string>> Connection::column_names(std::string_view table) {
  // The table-valued form of the pragma takes the name as a bound value, so
  // no name can change the statement.
  auto statement = query("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<std::string> names;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto name = row.column_text(0);
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return names;
}

}  // namespace platform::sqlite
