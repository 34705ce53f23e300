#include "platform/sqlite/sqlite.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::sqlite::Blob;
using platform::sqlite::Connection;
using platform::sqlite::DbResult;
using platform::sqlite::ErrorKind;
using platform::sqlite::OpenOptions;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionMode;


// Unwraps a value; a failure ends the test with the engine's text (gtest
// reports the exception) instead of reading an empty result.
template <class T>
T value_of(DbResult<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(*result);
}

void ok(DbResult<void> result) { ASSERT_TRUE(result.has_value()) << result.error().message; }

Connection memory() { return value_of(Connection::open_in_memory()); }

std::int64_t scalar(Connection& connection, std::string_view sql) {
  auto statement = value_of(connection.prepare(sql));
  EXPECT_TRUE(value_of(statement.step()));
  return value_of(statement.column_int64(0));
}

// ---- values ----

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

struct RoundTrip {
  const char* name;
  Value value;
  const char* stored_as;  // what SQLite's typeof() reports
};

TEST(Sqlite, EveryValueTypeSurvivesBindAndRead) {
  const RoundTrip cases[] = {
      {"null", nullptr, "null"},
      {"zero", std::int64_t{0}, "integer"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "integer"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "integer"},
      {"double", 3.25, "real"},
      {"negative double", -1e300, "real"},
      {"text", std::string("hello"), "text"},
      {"empty text is not null", std::string(), "text"},
      {"multibyte text", std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"), "text"},
      {"text with a NUL inside", std::string("a\0b", 3), "text"},
      {"blob", Blob{0x00, 0xFF, 0x10, 0x00}, "blob"},
      {"empty blob is not null", Blob{}, "blob"},
  };
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (v)"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ok(db.execute("DELETE FROM t"));
    auto insert = value_of(db.prepare("INSERT INTO t (v) VALUES (?)"));
    ok(std::visit([&](const auto& v) { return insert.bind(1, v); }, c.value));
    EXPECT_FALSE(value_of(insert.step()));

    auto select = value_of(db.prepare("SELECT v, typeof(v) FROM t"));
    ASSERT_TRUE(value_of(select.step()));
    EXPECT_EQ(value_of(select.column_text(1)), c.stored_as);
    EXPECT_EQ(value_of(select.is_null(0)), std::holds_alternative<std::nullptr_t>(c.value));
    std::visit(
        [&](const auto& expected) {
          using T = std::decay_t<decltype(expected)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            EXPECT_EQ(value_of(select.column_int64(0)), expected);
            EXPECT_EQ(value_of(select.column_optional_int64(0)), expected);
          } else if constexpr (std::is_same_v<T, double>) {
            EXPECT_EQ(value_of(select.column_double(0)), expected);
            EXPECT_EQ(value_of(select.column_optional_double(0)), expected);
          } else if constexpr (std::is_same_v<T, std::string>) {
            EXPECT_EQ(value_of(select.column_text(0)), expected);
            EXPECT_EQ(value_of(select.column_optional_text(0)), expected);
          } else if constexpr (std::is_same_v<T, Blob>) {
            EXPECT_EQ(value_of(select.column_blob(0)), expected);
            EXPECT_EQ(value_of(select.column_optional_blob(0)), expected);
          } else {
            EXPECT_EQ(value_of(select.column_optional_int64(0)), std::nullopt);
            EXPECT_EQ(value_of(select.column_optional_double(0)), std::nullopt);
            EXPECT_EQ(value_of(select.column_optional_text(0)), std::nullopt);
            EXPECT_EQ(value_of(select.column_optional_blob(0)), std::nullopt);
          }
        },
        c.value);
    EXPECT_FALSE(value_of(select.step()));
  }
}

TEST(Sqlite, NamedParametersOptionalsAndSmallTypes) {
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (a, b, c, d, e)"));
  auto insert = value_of(db.prepare("INSERT INTO t VALUES (:a, @b, $c, :d, :e)"));
  ok(insert.bind(":a", std::optional<std::string>("x")));
  ok(insert.bind("@b", std::optional<std::int64_t>()));
  ok(insert.bind("$c", true));
  ok(insert.bind(":d", static_cast<std::uint32_t>(4000000000u)));
  ok(insert.bind(":e", std::nullopt));
  EXPECT_FALSE(value_of(insert.step()));

  auto select = value_of(db.prepare("SELECT a, b, c, d, e FROM t"));
  ASSERT_TRUE(value_of(select.step()));
  EXPECT_EQ(value_of(select.column_text(0)), "x");
  EXPECT_TRUE(value_of(select.is_null(1)));
  EXPECT_EQ(value_of(select.column_int64(2)), 1);
  EXPECT_EQ(value_of(select.column_int64(3)), 4000000000);
  EXPECT_TRUE(value_of(select.is_null(4)));

  // A default view has no data pointer; it must still store an empty text.
  auto empty = value_of(db.query("SELECT typeof(?)", std::string_view()));
  ASSERT_TRUE(value_of(empty.step()));
  EXPECT_EQ(value_of(empty.column_text(0)), "text");

  auto unknown = insert.bind(":nope", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no such SQL parameter: :nope");
}

// ---- errors ----

template <auto Getter>
std::optional<platform::sqlite::Error> error_of(const Statement& statement, int index) {
  auto value = (statement.*Getter)(index);
  if (value) return std::nullopt;
  return value.error();
}

struct ReadError {
  const char* name;
  const char* select;
  int column;
  std::optional<platform::sqlite::Error> (*read)(const Statement&, int);
  ErrorKind kind;
  const char* message;
};

TEST(Sqlite, GettersRefuseAnotherTypeAndNameTheColumn) {
  const ReadError cases[] = {
      {"NULL where text is required", "SELECT NULL AS title", 0, error_of<&Statement::column_text>,
       ErrorKind::ColumnType, "column 0 (\"title\") holds NULL, expected TEXT"},
      {"text where an integer is required", "SELECT 1, 'seven' AS n", 1, error_of<&Statement::column_int64>,
       ErrorKind::ColumnType, "column 1 (\"n\") holds TEXT, expected INTEGER"},
      {"real where an integer is required", "SELECT 1.5 AS n", 0,
       error_of<&Statement::column_optional_int64>, ErrorKind::ColumnType,
       "column 0 (\"n\") holds REAL, expected INTEGER"},
      {"text where a real is required", "SELECT '1.5' AS n", 0, error_of<&Statement::column_double>,
       ErrorKind::ColumnType, "column 0 (\"n\") holds TEXT, expected REAL"},
      {"integer where a blob is required", "SELECT 1 AS b", 0, error_of<&Statement::column_blob>,
       ErrorKind::ColumnType, "column 0 (\"b\") holds INTEGER, expected BLOB"},
      {"index past the last column", "SELECT 1", 1, error_of<&Statement::column_int64>, ErrorKind::Other,
       "column index 1 out of range (the statement has 1 columns)"},
  };
  Connection db = memory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto statement = value_of(db.prepare(c.select));
    ASSERT_TRUE(value_of(statement.step()));
    auto error = c.read(statement, c.column);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->message, c.message);
  }
}

TEST(Sqlite, AnIntegerReadsAsADouble) {
  Connection db = memory();
  auto statement = value_of(db.prepare("SELECT 2"));
  ASSERT_TRUE(value_of(statement.step()));
  EXPECT_EQ(value_of(statement.column_double(0)), 2.0);
}

TEST(Sqlite, ReadingWithoutARowIsAnError) {
  Connection db = memory();
  auto statement = value_of(db.prepare("SELECT 1 WHERE 0"));
  EXPECT_FALSE(statement.column_int64(0).has_value());
  EXPECT_FALSE(value_of(statement.step()));
  EXPECT_FALSE(statement.column_int64(0).has_value());
}

struct PrepareError {
  const char* sql;
  const char* message;
};

TEST(Sqlite, PrepareReportsTheEnginesTextAndRefusesExtraStatements) {
  const PrepareError cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", "no such table: missing"},
      {"", "no SQL statement to prepare"},
      {"  -- only a comment\n", "no SQL statement to prepare"},
      {"SELECT 1; DELETE FROM t", "more than one SQL statement where one was expected"},
      {"SELECT 1; SELEC", "more than one SQL statement where one was expected"},
  };
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (v)"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = db.prepare(c.sql);
    ASSERT_FALSE(statement.has_value());
    EXPECT_EQ(statement.error().message, c.message);
    EXPECT_EQ(statement.error().kind, ErrorKind::Other);
  }
  EXPECT_TRUE(db.prepare("SELECT 1; -- trailing comment\n  ").has_value());
}

TEST(Sqlite, BatchExecuteReportsTheEnginesText) {
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (v); CREATE VIEW w AS SELECT v FROM t;"));
  auto again = db.execute("CREATE VIEW w AS SELECT v FROM t");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "view w already exists");
}

TEST(Sqlite, ParameterCountMustMatchInConvenienceCalls) {
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (a, b)"));
  auto too_few = db.execute("INSERT INTO t VALUES (?, ?)", 1);
  ASSERT_FALSE(too_few);
  EXPECT_EQ(too_few.error().message, "the statement takes 2 parameters, 1 were given");
  EXPECT_FALSE(db.query("SELECT ?", 1, 2).has_value());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), 0);
}

TEST(Sqlite, ConvenienceCallsRunOneStatementWithParameters) {
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
  ok(db.execute("INSERT INTO t (name) VALUES (?)", "a"));
  ok(db.execute("INSERT INTO t (name) VALUES (?)", std::string("b")));
  EXPECT_EQ(db.last_insert_rowid(), 2);
  ok(db.execute("UPDATE t SET name = ?1 || name WHERE id >= ?2", "x", 1));
  EXPECT_EQ(db.changes(), 2);

  std::vector<std::string> names;
  auto statement = value_of(db.query("SELECT name FROM t WHERE id > ? ORDER BY id", 0));
  ok(statement.for_each_row([&](const Statement& row) { names.push_back(value_of(row.column_text(0))); }));
  EXPECT_EQ(names, (std::vector<std::string>{"xa", "xb"}));

  // An error from the row function stops the walk and comes back unchanged.
  int seen = 0;
  auto stopped = statement.for_each_row([&](const Statement&) -> DbResult<void> {
    ++seen;
    return std::unexpected(platform::sqlite::Error{ErrorKind::Other, 0, "stop"});
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stop");
  EXPECT_EQ(seen, 1);

  auto text = platform::sqlite::to_result(db.query("SELEC"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "near \"SELEC\": syntax error");
}

// ---- connection settings ----

TEST(Sqlite, EveryConnectionEnforcesForeignKeys) {
  Connection db = memory();
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);

  ok(db.execute(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (id INTEGER PRIMARY KEY,"
      " parent_id INTEGER NOT NULL REFERENCES parent(id) ON DELETE CASCADE);"));
  auto orphan = db.execute("INSERT INTO child (parent_id) VALUES (?)", 7);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind, ErrorKind::Constraint);
  EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");

  ok(db.execute("INSERT INTO parent (id) VALUES (7); INSERT INTO child (parent_id) VALUES (7);"));
  ok(db.execute("DELETE FROM parent"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM child"), 0);
}

TEST(Sqlite, JsonAndWindowFunctionsAreAvailable) {
  Connection db = memory();
  auto json = value_of(db.query("SELECT json_extract(?, '$.a.b[1]')", R"({"a":{"b":[10,20,30]}})"));
  ASSERT_TRUE(value_of(json.step()));
  EXPECT_EQ(value_of(json.column_int64(0)), 20);

  ok(db.execute("CREATE TABLE t (g, v); INSERT INTO t VALUES ('x', 3), ('x', 1), ('y', 2);"));
  auto ranked = value_of(db.prepare(
      "SELECT v, ROW_NUMBER() OVER (PARTITION BY g ORDER BY v) FROM t ORDER BY g, v"));
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  ok(ranked.for_each_row([&](const Statement& row) {
    rows.emplace_back(value_of(row.column_int64(0)), value_of(row.column_int64(1)));
  }));
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {3, 2}, {2, 1}}));
}

// ---- schema helpers ----

TEST(Sqlite, SchemaHelpersTakeAnyNameAsData) {
  Connection db = memory();
  ok(db.execute(R"(CREATE TABLE "we""ird'name" (first TEXT, "sec""ond" INTEGER); CREATE TABLE keep (v);)"));

  EXPECT_EQ(value_of(db.column_names("we\"ird'name")), (std::vector<std::string>{"first", "sec\"ond"}));
  EXPECT_TRUE(value_of(db.table_exists("we\"ird'name")));
  EXPECT_TRUE(value_of(db.column_names("missing")).empty());
  EXPECT_FALSE(value_of(db.table_exists("missing")));

  const char* hostile = "keep'); DROP TABLE keep; --";
  EXPECT_TRUE(value_of(db.column_names(hostile)).empty());
  EXPECT_FALSE(value_of(db.table_exists(hostile)));
  EXPECT_TRUE(value_of(db.table_exists("keep")));
}

// ---- transactions ----

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  for (auto mode : {TransactionMode::Immediate, TransactionMode::Deferred}) {
    Connection db = memory();
    ok(db.execute("CREATE TABLE t (v)"));
    {
      auto tx = value_of(Transaction::begin(db, mode));
      ok(db.execute("INSERT INTO t VALUES (?)", 1));
      EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), 0);
    {
      auto tx = value_of(Transaction::begin(db, mode));
      ok(db.execute("INSERT INTO t VALUES (?)", 2));
      ok(tx.commit());
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), 1);
  }
}

TEST(Sqlite, AFailedCommitIsReportedAndRolledBack) {
  Connection db = memory();
  ok(db.execute(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  {
    auto tx = value_of(Transaction::begin(db));
    ok(db.execute("INSERT INTO child VALUES (?)", 9));
    auto committed = tx.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().kind, ErrorKind::Constraint);
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM child"), 0);
}

TEST(Sqlite, NestedBeginFailsWithoutDisturbingTheOuterTransaction) {
  Connection db = memory();
  ok(db.execute("CREATE TABLE t (v)"));
  auto outer = value_of(Transaction::begin(db));
  auto inner = Transaction::begin(db);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message, "cannot start a transaction within a transaction");
  ok(db.execute("INSERT INTO t VALUES (?)", 1));
  ok(outer.commit());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(Sqlite, AStatementMayOutliveItsConnectionObject) {
  std::optional<Statement> statement;
  {
    Connection db = memory();
    statement.emplace(value_of(db.prepare("SELECT 41 + 1")));
  }
  ASSERT_TRUE(value_of(statement->step()));
  EXPECT_EQ(value_of(statement->column_int64(0)), 42);
}

// ---- real files ----

class SqliteIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vv-sqlite-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      setenv(name, root_.c_str(), 1);
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path path(const char* name) const { return root_ / name; }

  static void write_bytes(const fs::path& file, std::streamoff offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(file, std::ios::binary | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path root_;
};

TEST_F(SqliteIntegration, OpenCreatesTheFileOnlyWhenAllowed) {
  const fs::path file = path("new.sqlite");
  EXPECT_FALSE(Connection::open(file, OpenOptions{.create = false}).has_value());
  EXPECT_FALSE(Connection::open(file, OpenOptions{.read_only = true}).has_value());
  EXPECT_FALSE(fs::exists(file));

  {
    auto db = value_of(Connection::open(file));
    ok(db.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1);"));
  }
  EXPECT_TRUE(fs::exists(file));

  auto reader = value_of(Connection::open(file, OpenOptions{.read_only = true}));
  EXPECT_EQ(scalar(reader, "SELECT v FROM t"), 1);
  EXPECT_EQ(scalar(reader, "PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(reader.execute("INSERT INTO t VALUES (2)").has_value());
}

TEST_F(SqliteIntegration, UnreadableFilesAreToldApartFromOtherFailures) {
  // A real database whose second page (a table's b-tree) is overwritten.
  const fs::path corrupt = path("corrupt.sqlite");
  {
    auto db = value_of(Connection::open(corrupt));
    ok(db.execute("PRAGMA page_size=1024; CREATE TABLE t (v); INSERT INTO t VALUES (randomblob(200));"));
  }
  write_bytes(corrupt, 1024, std::string(1024, '\x5a'));

  const fs::path garbage = path("garbage.sqlite");
  write_bytes(garbage, 0, std::string(4096, 'g'));

  struct Case {
    const char* name;
    fs::path file;
    const char* sql;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"garbage bytes", garbage, "SELECT COUNT(*) FROM sqlite_master", ErrorKind::UnreadableDatabase,
       "file is not a database"},
      {"damaged page", corrupt, "SELECT COUNT(*) FROM t", ErrorKind::UnreadableDatabase,
       "database disk image is malformed"},
      {"missing table in a sound file", corrupt, "SELECT COUNT(*) FROM nowhere", ErrorKind::Other,
       "no such table: nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = value_of(Connection::open(c.file));
    auto failed = [&]() -> platform::sqlite::Error {
      auto statement = db.prepare(c.sql);
      if (!statement) return statement.error();
      auto row = statement->step();
      return row ? platform::sqlite::Error{} : row.error();
    }();
    EXPECT_EQ(failed.kind, c.kind);
    EXPECT_EQ(failed.message, c.message);
  }

  auto garbage_db = value_of(Connection::open(garbage));
  auto exists = garbage_db.table_exists("threads");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().kind, ErrorKind::UnreadableDatabase);

  auto no_folder = Connection::open(path("missing-dir/db.sqlite"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ErrorKind::Other);
  EXPECT_EQ(no_folder.error().message, "unable to open database file: No such file or directory");
}

TEST_F(SqliteIntegration, APathWithANulIsRefusedNotTruncated) {
  auto db = Connection::open(fs::path(std::string("a.sqlite\0b", 10)));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "database path contains a NUL byte");
  EXPECT_FALSE(fs::exists(path("a.sqlite")));
}

TEST_F(SqliteIntegration, ASecondWriterWaitsForTheFirstToCommit) {
  const fs::path file = path("shared.sqlite");
  auto first = value_of(Connection::open(file));
  ok(first.execute("CREATE TABLE t (v)"));

  auto tx = value_of(Transaction::begin(first));
  ok(first.execute("INSERT INTO t VALUES (?)", 1));

  using Clock = std::chrono::steady_clock;
  DbResult<void> second_outcome;
  std::atomic<bool> about_to_write{false};
  Clock::time_point written_at;
  std::thread writer([&] {
    auto second = Connection::open(file);
    if (!second) {
      second_outcome = std::unexpected(second.error());
      about_to_write = true;
      return;
    }
    about_to_write = true;
    second_outcome = second->execute("INSERT INTO t VALUES (?)", 2);
    written_at = Clock::now();
  });
  while (!about_to_write) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto committed_at = Clock::now();
  ok(tx.commit());
  writer.join();

  ok(second_outcome);
  EXPECT_GE(written_at, committed_at);
  EXPECT_EQ(scalar(first, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(SqliteIntegration, AWriterGivesUpAsBusyWhenTheTimeOutRunsOut) {
  const fs::path file = path("locked.sqlite");
  auto first = value_of(Connection::open(file));
  ok(first.execute("CREATE TABLE t (v)"));
  auto tx = value_of(Transaction::begin(first));

  auto second = value_of(Connection::open(file, OpenOptions{.busy_timeout = std::chrono::milliseconds(50)}));
  const auto began = std::chrono::steady_clock::now();
  auto blocked = Transaction::begin(second);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::Busy);
  EXPECT_EQ(blocked.error().message, "database is locked");
  // Its own time-out, not the default one of 5 s.
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

// Another instance of the program that commits again and again leaves the
// write lock free only for moments between its transactions. A writer
// waiting for it must take one of those moments within its time-out, every
// time, rather than miss them all and fail as "database is locked".
TEST_F(SqliteIntegration, AWriterGetsInBetweenTheCommitsOfABusyOne) {
  const fs::path file = path("contended.sqlite");
  {
    auto setup = value_of(Connection::open(file));
    ok(setup.execute("CREATE TABLE t (who TEXT)"));
  }
  std::atomic<bool> done{false};
  std::atomic<bool> holding{false};
  std::thread busy([&] {
    auto other = value_of(Connection::open(file));
    while (!done) {
      auto tx = Transaction::begin(other);
      if (!tx) continue;
      holding = true;
      (void)other.execute("INSERT INTO t VALUES ('busy')");
      // Holds the lock far longer than it leaves it free.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      holding = false;
      (void)tx->commit();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto writer = value_of(Connection::open(file));
  std::vector<std::string> errors;
  for (int round = 0; round < 20; ++round) {
    // Each round starts while the other holds the lock, so it must wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holding && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto tx = Transaction::begin(writer);
    if (!tx) {
      errors.push_back(tx.error().message);
      continue;
    }
    if (auto written = writer.execute("INSERT INTO t VALUES ('writer')"); !written) {
      errors.push_back(written.error().message);
    }
    if (auto committed = tx->commit(); !committed) errors.push_back(committed.error().message);
  }
  done = true;
  busy.join();
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(scalar(writer, "SELECT COUNT(*) FROM t WHERE who = 'writer'"), 20);
}

}  // namespace

std::int64_t kept_value(Connection& connection, const char* key) {
  auto statement = value_of(connection.kept_query("SELECT v FROM t WHERE k = ?1", key));
  if (!value_of(statement->step())) return -1;
  // Left on its row: the handle rewinds it.
  return value_of(statement->column_int64(0));
}

// A statement kept with its connection reads what others committed since
// its last use (it holds no read open in between), is compiled again by the
// engine when the table is made anew, serves a second use of its text while
// the first is open, and goes with its connection: a connection put in the
// place of another answers from its own file.
TEST_F(SqliteIntegration, KeptStatementsReadTheFileAsItIsNow) {
  const fs::path file = path("kept.sqlite");
  auto reader = value_of(Connection::open(file));
  auto writer = value_of(Connection::open(file));
  ok(writer.execute("PRAGMA journal_mode = WAL"));
  ok(writer.execute("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), ('a', 10)"));
  EXPECT_EQ(kept_value(reader, "a"), 1);

  ok(writer.execute("UPDATE t SET v = v + 1"));
  // Another statement of the connection is in no read the kept one left open.
  EXPECT_EQ(scalar(reader, "SELECT MAX(v) FROM t"), 11);
  EXPECT_EQ(kept_value(reader, "a"), 2);

  ok(writer.execute("DROP TABLE t; CREATE TABLE t (extra INTEGER, v INTEGER, k TEXT); INSERT INTO t VALUES (0, 7, 'a')"));
  EXPECT_EQ(kept_value(reader, "a"), 7);

  {
    auto open = value_of(reader.kept_query("SELECT v FROM t WHERE k = ?1", "a"));
    ASSERT_TRUE(value_of(open->step()));
    EXPECT_EQ(kept_value(reader, "a"), 7);
    EXPECT_EQ(kept_value(reader, "b"), -1);
    EXPECT_EQ(value_of(open->column_int64(0)), 7);
  }

  const fs::path other = path("other.sqlite");
  {
    auto made = value_of(Connection::open(other));
    ok(made.execute("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 42)"));
  }
  reader = value_of(Connection::open(other));
  EXPECT_EQ(kept_value(reader, "a"), 42);
  Connection moved = std::move(reader);
  EXPECT_EQ(kept_value(moved, "a"), 42);
}
