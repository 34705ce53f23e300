/*
 * Drives the opening of a brain database from the states a file can be in: absent, current, older,
 * legacy, not a database, or locked out by a lack of descriptors. Fixtures are mostly built
 * through raw connections and then handed to open, which may move the file aside as an archive,
 * repair it in place or leave it alone. Some of that is decided just once per path in a process,
 * at the first open, so the order of opens and the choice of path matter in these tests. The
 * results are read from the schema, the markers in the meta table and the names of the files left
 * in the folder.
 */
#include "workspace_brain/opener.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/brain_fixture.hpp"
#include "workspace_brain/schema.hpp"
#include "workspace_brain/schema_checks.hpp"

namespace {

using namespace brain_test;
using workspace_brain::open;

class BrainOpenIntegration : public BrainTest {
 protected:
  // For opens that must succeed; tests of failures call open directly and look at the error.
  Connection opened(const fs::path& path) { return value_of(open(path)); }

  // Gives the stored JSON text as it is, so a string value would still have its quotes. No result
  // means there is no row for the key.
  std::optional<std::string> meta_text(Connection& connection, std::string_view key) {
    auto statement = connection.query("SELECT value_json FROM meta WHERE key = ?", key).value();
    if (!statement.step().value()) return std::nullopt;
    return statement.column_text(0).value();
  }

  // Returns bare file names, which callers join to the folder before opening one.
  std::vector<fs::path> archives_with(const fs::path& folder, std::string_view tag) {
    std::vector<fs::path> found;
    for (const auto& name : files_in(folder)) {
      if (name.string().starts_with("workspace-history." + std::string(tag) + "-")) found.push_back(name);
    }
    return found;
  }

  // The shape of a file written before the metadata, tunnel and content
  // columns existed, with one thread, turn and event in it.
  void write_older_shape(const fs::path& path) {
    // SQLite creates a missing file but not its folder.
    fs::create_directories(path.parent_path());
    auto connection = raw(path);
    // The three turns cover what stripping the traces can meet: metadata holding nothing else,
    // metadata with another member to keep, and text that mentions the traces but is not JSON.
    exec(connection, R"sql(
      CREATE TABLE meta (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);
      CREATE TABLE threads (id TEXT PRIMARY KEY, title TEXT NOT NULL, summary TEXT NOT NULL DEFAULT '',
        tags_json TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'active', model TEXT,
        active_plan_json TEXT, ledger_json TEXT NOT NULL DEFAULT '[]', created_at TEXT, updated_at TEXT);
      CREATE TABLE turns (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
        turn_index INTEGER NOT NULL, user_message_json TEXT, started_at TEXT, completed_at TEXT,
        token_usage_json TEXT NOT NULL DEFAULT '{}', tool_count INTEGER NOT NULL DEFAULT 0, model TEXT,
        metadata_json TEXT, cloud_run_id TEXT);
      CREATE TABLE raw_events (storage_id TEXT PRIMARY KEY, id TEXT NOT NULL, thread_id TEXT NOT NULL,
        turn_id TEXT NOT NULL REFERENCES turns(id) ON DELETE CASCADE, event_index INTEGER NOT NULL,
        type TEXT NOT NULL, role TEXT, tool_call_id TEXT, name TEXT, status TEXT, content TEXT, args_json TEXT,
        result TEXT, error TEXT, metadata_json TEXT, images_json TEXT, created_at TEXT);
      CREATE TABLE raw_event_observation_files (storage_id TEXT NOT NULL, relation TEXT NOT NULL,
        ordinal INTEGER NOT NULL, path TEXT, block_id TEXT, operation TEXT, mode TEXT, status TEXT,
        start_line INTEGER, end_line INTEGER, content_hash TEXT, content_chars INTEGER,
        replacement_chars INTEGER, old_content_chars INTEGER, PRIMARY KEY (storage_id, relation, ordinal));
      INSERT INTO threads (id, title) VALUES ('thread-1', 'Kept');
      INSERT INTO turns (id, thread_id, turn_index, metadata_json) VALUES
        ('t-only', 'thread-1', 0, '{"modelCallTraces":[{"a":1}]}'),
        ('t-more', 'thread-1', 1, '{"keep":true,"modelCallTraces":[]}'),
        ('t-bad', 'thread-1', 2, 'not json "modelCallTraces"');
      INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role, content)
        VALUES ('t-only:0', 'm1', 'thread-1', 't-only', 0, 'message', 'user', 'hello');
    )sql");
  }
};

TEST_F(BrainOpenIntegration, FreshPathGetsEveryObjectAndTheMarkers) {
  const fs::path path = db_path("a/b/c/workspace-history.sqlite");
  auto connection = opened(path);

  for (const char* table :
       {"meta", "threads", "turns", "tab_thread_map", "raw_events", "raw_event_observations",
        "raw_event_observation_paths", "raw_event_observation_files", "raw_event_observation_blocks",
        "raw_event_observation_sources", "raw_event_observation_entries", "model_call_traces", "file_snapshots",
        "workspace_mutations", "workspace_mutation_files"}) {
    EXPECT_TRUE(value_of(workspace_brain::table_exists(connection, table))) << table;
  }
  for (const char* index :
       {"idx_turns_thread_order", "idx_raw_events_turn_order", "idx_raw_events_tool_call",
        "idx_model_call_traces_turn_order", "idx_workspace_mutations_order", "idx_workspace_mutations_thread_turn",
        "idx_workspace_mutation_files_path"}) {
    auto statement = connection.query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?", index);
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(statement->column_int64(0).value(), 1) << index;
  }
  EXPECT_TRUE(value_of(workspace_brain::view_exists(connection, "conversation_feed_ui_v1")));
  EXPECT_EQ(meta_text(connection, "desktopWorkspaceBrainShapeVersion"), "2");
  EXPECT_EQ(meta_text(connection, "strippedModelCallTraces"), "true");
  EXPECT_EQ(count(connection, "PRAGMA user_version"), 1);
  // SQLite keeps this setting per connection and not in the file, so every open has to turn it on
  // again for the cascading deletes to work.
  EXPECT_EQ(count(connection, "PRAGMA foreign_keys"), 1);
  // In this mode the journal file is removed after each transaction, so a closed database is a
  // single file.
  EXPECT_EQ(text(connection, "PRAGMA journal_mode"), "delete");
}

TEST_F(BrainOpenIntegration, LegacyLayoutIsArchivedOnceAndReplaced) {
  const fs::path path = db_path();
  fs::create_directories(path.parent_path());
  {
    auto legacy = raw(path);
    // The file has desktop_threads and no threads table, which makes it a legacy layout to be
    // moved aside and not repaired.
    exec(legacy, "CREATE TABLE desktop_threads (id TEXT); INSERT INTO desktop_threads VALUES ('old');");
  }
  {
    auto connection = opened(path);
    EXPECT_FALSE(value_of(workspace_brain::table_exists(connection, "desktop_threads")));
    EXPECT_TRUE(value_of(workspace_brain::table_exists(connection, "threads")));
  }
  const auto archives = archives_with(path.parent_path(), "legacy-desktop-blob");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(archives[0].string().ends_with(".sqlite"));
  {
    // The archive is still a working database with its old row in it.
    auto archived = raw(path.parent_path() / archives[0]);
    EXPECT_EQ(count(archived, "SELECT COUNT(*) FROM desktop_threads"), 1);
  }

  // Made legacy-shaped again after its first open in this run: not examined,
  // so it is repaired in place rather than moved aside a second time.
  {
    auto again = raw(path);
    exec(again, "CREATE TABLE desktop_threads (id TEXT); DROP TABLE raw_events;");
  }
  auto connection = opened(path);
  EXPECT_EQ(archives_with(path.parent_path(), "legacy-desktop-blob").size(), 1u);
  EXPECT_TRUE(value_of(workspace_brain::table_exists(connection, "raw_events")));
  // The in-place repair drops the legacy table as well as restoring raw_events.
  EXPECT_FALSE(value_of(workspace_brain::table_exists(connection, "desktop_threads")));
}

TEST_F(BrainOpenIntegration, NonDatabaseFileIsArchivedAsUnreadable) {
  const fs::path path = db_path();
  fs::create_directories(path.parent_path());
  // Opening such a file raises no error for the caller. The text is moved aside and an empty
  // database takes its place.
  std::ofstream(path) << "this is plainly not an SQLite database, just some text that is long enough\n";

  auto connection = opened(path);
  exec(connection, "INSERT INTO threads (id, title) VALUES ('thread-1', 'fresh')");
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 1);

  const auto archives = archives_with(path.parent_path(), "unreadable");
  ASSERT_EQ(archives.size(), 1u);
  std::ifstream kept(path.parent_path() / archives[0]);
  std::string first_line;
  std::getline(kept, first_line);
  // The archived bytes are the original ones, so nothing was written to the file before it was
  // moved.
  EXPECT_TRUE(first_line.starts_with("this is plainly not"));
}

// Leaves the process without a free file descriptor until destroyed: the
// soft limit is lowered so that filling the table stays cheap, then every
// free number is taken.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    // Only the soft limit changes. The hard limit stays as it was, which is what allows the
    // destructor to raise the soft one again.
    if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > 1024) lowered.rlim_cur = 1024;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    // dup hands out the lowest free number each time and returns -1 once none is left, which ends
    // the loop.
    for (int fd = dup(STDERR_FILENO); fd >= 0; fd = dup(STDERR_FILENO)) taken_.push_back(fd);
  }
  // Until this has run, nothing else in the process can open a file, so the object belongs in a
  // scope as small as possible.
  ~DescriptorsExhausted() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptors a second time, by when the numbers might belong to
  // other files.
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Running out of descriptors says nothing about the file: the open fails
// with the engine's text and the file stays where it is. The look at the
// file is made again by the next open, which then treats it as it deserves.
TEST_F(BrainOpenIntegration, OpenWithoutFreeDescriptorsFailsAndLeavesTheFileInPlace) {
  struct Case {
    std::string name;
    std::string fixture_sql;
    std::int64_t threads_after;  // in the file at the path once descriptors are back
    std::size_t legacy_archives_after;
  } cases[] = {
      {"healthy", "INSERT INTO threads (id, title) VALUES ('t1', 'one'), ('t2', 'two');", 2, 0},
      {"legacy", "DROP TABLE threads; CREATE TABLE desktop_threads (id TEXT);", 0, 1},
  };
  for (const auto& c : cases) {
    // Built under another path and copied, because opening it at its final path would use up the
    // first-open check that the starved open is meant to run into.
    const fs::path built = db_path("build-" + c.name + "/workspace-history.sqlite");
    {
      auto connection = opened(built);
      exec(connection, c.fixture_sql);
    }
    const fs::path path = db_path(c.name + "/workspace-history.sqlite");
    fs::create_directories(path.parent_path());
    fs::copy_file(built, path);

    // Declared outside the scope so that the result outlives the shortage; the checks below need
    // descriptors of their own.
    platform::Result<Connection> starved = platform::fail(std::string("not run"));
    {
      DescriptorsExhausted exhausted;
      starved = open(path);
    }
    ASSERT_FALSE(starved.has_value()) << c.name;
    EXPECT_EQ(starved.error(), "unable to open database file: Too many open files") << c.name;
    // The database is alone in its folder: no archive was made and no journal left behind.
    EXPECT_EQ(files_in(path.parent_path()), std::vector<fs::path>{"workspace-history.sqlite"}) << c.name;

    // The failed attempt must not count as the first open. If it did, the legacy file would be
    // repaired in place here and no archive would appear.
    auto connection = opened(path);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), c.threads_after) << c.name;
    // The healthy file keeps its two threads at the path, while the legacy one is moved aside and
    // replaced by an empty database.
    EXPECT_EQ(archives_with(path.parent_path(), "legacy-desktop-blob").size(), c.legacy_archives_after) << c.name;
    EXPECT_TRUE(archives_with(path.parent_path(), "unreadable").empty()) << c.name;
  }
}

TEST_F(BrainOpenIntegration, LegacyTablesBesideCurrentOnesAreFoldedAndDropped) {
  const fs::path path = db_path();
  // This brings a threads table, so the legacy tables added next stand beside current ones and the
  // file is not archived.
  write_older_shape(path);
  {
    auto connection = raw(path);
    exec(connection, R"sql(
      CREATE TABLE desktop_threads (id TEXT);
      CREATE TABLE desktop_tab_thread_map (scope TEXT PRIMARY KEY, thread_id TEXT NOT NULL);
      CREATE TABLE desktop_meta (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);
      INSERT INTO desktop_tab_thread_map VALUES ('__workspace__', 'thread-1');
      INSERT INTO desktop_meta VALUES ('workspace', '{"name":"demo"}');
    )sql");
  }
  auto connection = opened(path);
  EXPECT_TRUE(archives_with(path.parent_path(), "legacy-desktop-blob").empty());
  // The rows of the legacy tables were copied into their current counterparts before those tables
  // were dropped.
  EXPECT_EQ(text(connection, "SELECT thread_id FROM tab_thread_map WHERE scope = '__workspace__'"), "thread-1");
  EXPECT_EQ(meta_text(connection, "workspace"), "{\"name\":\"demo\"}");
  for (const char* table : {"desktop_threads", "desktop_tab_thread_map", "desktop_meta"}) {
    EXPECT_FALSE(value_of(workspace_brain::table_exists(connection, table))) << table;
  }
  EXPECT_EQ(text(connection, "SELECT title FROM threads WHERE id = 'thread-1'"), "Kept");
}

TEST_F(BrainOpenIntegration, OlderShapeGainsColumnsViewAndStrippedMetadata) {
  const fs::path path = db_path();
  write_older_shape(path);
  auto connection = opened(path);

  // The query fails if the column was not added, and the count of 3 shows that no existing turn
  // was lost or given a value.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM turns WHERE remote_tunnel_run_id IS NULL"), 3);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads WHERE metadata_json IS NULL"), 1);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM pragma_table_info('raw_event_observation_files') "
                              "WHERE name IN ('old_content', 'new_content') AND type = 'TEXT'"),
            2);
  EXPECT_TRUE(value_of(workspace_brain::view_exists(connection, "conversation_feed_ui_v1")));

  // Taking the traces out of t-only leaves an empty object, which is stored as SQL NULL. t-more
  // keeps its other member, and t-bad, which does not parse, is left exactly as it was.
  EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns WHERE id = 't-only'"), std::nullopt);
  EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns WHERE id = 't-more'"), "{\"keep\":true}");
  EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns WHERE id = 't-bad'"), "not json \"modelCallTraces\"");
  // The view was built over the old rows, and the single event shows up in it.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM conversation_feed_ui_v1 WHERE thread_id = 'thread-1'"), 1);
}

TEST_F(BrainOpenIntegration, StripMarkerFalseStripsAgain) {
  const fs::path path = db_path();
  {
    auto connection = opened(path);
    exec(connection, R"sql(
      INSERT INTO threads (id, title) VALUES ('thread-1', 'x');
      INSERT INTO turns (id, thread_id, turn_index, metadata_json) VALUES ('t', 'thread-1', 0, '{"modelCallTraces":1}');
    )sql");
  }
  {
    auto connection = opened(path);
    // The first open had set the marker to true, so this one leaves the traces inserted since then
    // alone.
    EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns"), "{\"modelCallTraces\":1}");
    // Anyone who needs the stripping to run again can reset the marker like this; the next open
    // strips and sets it back to true.
    exec(connection, "UPDATE meta SET value_json = 'false' WHERE key = 'strippedModelCallTraces'");
  }
  auto connection = opened(path);
  EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns"), std::nullopt);
  EXPECT_EQ(meta_text(connection, "strippedModelCallTraces"), "true");
}

// Whether the schema batch runs is seen through an index it would restore.
TEST_F(BrainOpenIntegration, ShapeMarkerDecidesWhetherTheBatchRuns) {
  // Only the integer 2 counts as up to date. The string "2", the fraction 2.0, the higher 3 and a
  // number beyond the signed 64-bit range all make the batch run.
  struct Case {
    const char* marker;
    bool batch_runs;
  } cases[] = {{"2", false}, {"\"2\"", true}, {"2.0", true}, {"3", true}, {"18446744073709551615", true}};
  for (const auto& c : cases) {
    // The position in the table gives each case a folder of its own, so no case meets a file
    // changed by another.
    const fs::path path = db_path(std::string("m") + std::to_string(&c - cases) + "/workspace-history.sqlite");
    { auto connection = opened(path); }
    {
      auto connection = raw(path);
      exec(connection, "DROP INDEX idx_turns_thread_order");
      auto set = connection.execute("UPDATE meta SET value_json = ? WHERE key = 'desktopWorkspaceBrainShapeVersion'",
                                    std::string(c.marker));
      ASSERT_TRUE(set.has_value());
    }
    auto connection = opened(path);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_turns_thread_order'"),
              c.batch_runs ? 1 : 0)
        << c.marker;
    // The marker ends as 2 in every case, even when it started out higher.
    EXPECT_EQ(meta_text(connection, "desktopWorkspaceBrainShapeVersion"), "2") << c.marker;
  }
}

TEST_F(BrainOpenIntegration, DroppedViewComesBackAndRowsStay) {
  const fs::path path = db_path();
  {
    auto connection = opened(path);
    // The shape marker still says 2 here. A missing view is noticed all the same, unlike the
    // missing index in the test above.
    exec(connection, "INSERT INTO threads (id, title) VALUES ('thread-1', 'x'); DROP VIEW conversation_feed_ui_v1;");
  }
  auto connection = opened(path);
  EXPECT_TRUE(value_of(workspace_brain::view_exists(connection, "conversation_feed_ui_v1")));
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 1);
}

TEST_F(BrainOpenIntegration, LegacyMetaMarkerWinsUntilTheNextOpen) {
  const fs::path path = db_path();
  { auto connection = opened(path); }
  {
    auto connection = raw(path);
    exec(connection, R"sql(
      CREATE TABLE desktop_meta (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);
      INSERT INTO desktop_meta VALUES ('desktopWorkspaceBrainShapeVersion', '1');
    )sql");
  }
  {
    auto connection = opened(path);
    // The old value copied from desktop_meta replaces the 2 that was there, and this open leaves
    // it at that.
    EXPECT_EQ(meta_text(connection, "desktopWorkspaceBrainShapeVersion"), "1");
  }
  auto connection = opened(path);
  // desktop_meta is gone by now, so nothing overwrites the marker again. The 1 makes the batch
  // run, which writes 2.
  EXPECT_EQ(meta_text(connection, "desktopWorkspaceBrainShapeVersion"), "2");
}

// The batch as a second connection runs it when the first one made the view
// between this one's drop and create: the create meets the view.
std::string batch_that_lost_the_view_race() {
  std::string batch(workspace_brain::schema_batch());
  const auto drop = batch.find("DROP VIEW IF EXISTS conversation_feed_ui_v1;");
  // Both searches rely on the exact wording in schema_batch. If a statement there is reworded,
  // find gives npos and erase or replace throws std::out_of_range, so these strings must change
  // with it.
  batch.erase(drop, std::string_view("DROP VIEW IF EXISTS conversation_feed_ui_v1;").size());
  const auto create = batch.find("CREATE VIEW IF NOT EXISTS");
  // Without IF NOT EXISTS the create reports an error when the view is there, which is the
  // situation to imitate.
  batch.replace(create, std::string_view("CREATE VIEW IF NOT EXISTS").size(), "CREATE VIEW");
  return batch;
}

// A file whose view is there while its shape marker and an index the batch
// makes are not; whether the index comes back shows what the batch kept.
TEST_F(BrainOpenIntegration, SchemaBatchKeepsItsWorkWhenTheViewWonARaceAndFailsOnOtherErrors) {
  // An already existing view is the one error that is forgiven, and the index made before it is
  // kept. A missing table or an already existing table fails the batch and takes the index back
  // out with it.
  struct Case {
    std::string batch;
    std::string error;  // empty: succeeds
    bool index_restored;
  } cases[] = {
      {batch_that_lost_the_view_race(), "", true},
      {std::string(workspace_brain::schema_batch()), "", true},
      {"CREATE INDEX IF NOT EXISTS idx_turns_thread_order ON turns(thread_id, turn_index);"
       "CREATE VIEW conversation_feed_ui_v1 AS SELECT 1;",
       "", true},
      {"CREATE INDEX IF NOT EXISTS idx_turns_thread_order ON turns(thread_id, turn_index);"
       "INSERT INTO missing_table VALUES (1);",
       "no such table: missing_table", false},
      {"CREATE INDEX IF NOT EXISTS idx_turns_thread_order ON turns(thread_id, turn_index);"
       "CREATE TABLE threads (id TEXT);",
       "table threads already exists", false},
  };
  for (const auto& c : cases) {
    const auto index = &c - cases;
    const fs::path path = db_path("race" + std::to_string(index) + "/workspace-history.sqlite");
    { auto connection = opened(path); }
    auto connection = raw(path);
    // Without its markers the file looks as if the batch never finished, while the view stays in
    // place to collide with.
    exec(connection, "DELETE FROM meta; DROP INDEX idx_turns_thread_order;");

    auto ran = workspace_brain::run_schema_batch(connection, c.batch);
    EXPECT_EQ(ran.has_value() ? "" : ran.error(), c.error) << index;
    // Success or failure, the connection must come back without an open transaction, or the
    // caller's next statements would land in it.
    EXPECT_FALSE(connection.in_transaction()) << index;
    // A second connection sees only what was committed, so an index merely pending on the first
    // one would not be counted.
    auto other = raw(path);
    EXPECT_EQ(count(other, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_turns_thread_order'"),
              c.index_restored ? 1 : 0)
        << index;
    EXPECT_TRUE(value_of(workspace_brain::view_exists(other, "conversation_feed_ui_v1"))) << index;
  }
}

// Opens racing through the first-open check of a legacy file: every write
// must land in the file that stays, none in the one moved aside.
TEST_F(BrainOpenIntegration, RacingFirstOpensWriteOnlyToTheSurvivingFile) {
  const fs::path path = db_path();
  fs::create_directories(path.parent_path());
  {
    auto legacy = raw(path);
    exec(legacy, "CREATE TABLE desktop_threads (id TEXT)");
  }
  constexpr int THREADS = 8;
  // Workers only count their failures, and the test thread judges the sum after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < THREADS; ++i) {
    // The number i is captured by value, as the loop variable moves on while the thread runs. The
    // rest is captured by reference and stays alive until the joins below.
    workers.emplace_back([&, i] {
      auto connection = open(path);
      if (!connection) {
        ++failures;
        return;
      }
      // Each worker writes its own id, so a failed insert cannot be a clash of keys.
      auto written = connection->execute("INSERT INTO threads (id, title) VALUES (?, 'x')", "thread-" + std::to_string(i));
      if (!written) ++failures;
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  auto connection = raw(path);
  // A row written to the file that was moved aside would be missing here, so fewer than 8 means
  // that some open handed out a connection to the wrong file.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), THREADS);
  // Just one of the racing opens may move the file. A second archive would mean that the fresh
  // database had been moved aside too.
  EXPECT_EQ(archives_with(path.parent_path(), "legacy-desktop-blob").size(), 1u);
}

TEST_F(BrainOpenIntegration, FolderThatCannotBeCreatedIsTheSystemsError) {
  const fs::path blocker = db_path("blocker");
  // A regular file stands where a folder is needed, so creating "sub" below it must fail.
  std::ofstream(blocker) << "x";
  auto connection = open(blocker / "sub" / "workspace-history.sqlite");
  ASSERT_FALSE(connection.has_value());
  // This is the operating system's own text for the failure, passed on without a prefix.
  EXPECT_EQ(connection.error(), "Not a directory");
}

}  // namespace
