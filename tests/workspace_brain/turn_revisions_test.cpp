// Stored turns carry a revision that moves with every write to what the turn
// is read from, whichever connection writes, and only then: a reader that
// keeps turns between reads relies on both halves. A history file written
// before revisions existed gains them when opened and reads as it did.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/turn_revisions.hpp"

namespace turn_revisions_test {

using namespace brain_test;
using namespace workspace_brain;

constexpr std::string_view THREAD = "thread-revisions";

// Three turns of one chat written by the build before revisions; the first
// turn edited a file, so its tool result has observation rows.
fs::path fixture_file() {
  return fs::path(VV_TEST_SOURCE_DIR) / "fixtures" / "three_turn_chat_before_turn_revisions.sqlite";
}

std::map<std::string, std::int64_t> revisions(Connection& connection) {
  std::map<std::string, std::int64_t> out;
  const auto turns = value_of(read_turn_revisions(connection, THREAD));
  for (const TurnRevision& turn : turns.value()) {
    out[turn.id] = turn.revision;
  }
  return out;
}

class TurnRevisions : public BrainTest {
 protected:
  void copy_fixture() {
    fs::create_directories(db_path().parent_path());
    fs::copy_file(fixture_file(), db_path(), fs::copy_options::overwrite_existing);
  }
};

TEST_F(TurnRevisions, AFileFromBeforeGainsThemWhenOpenedAndReadsAsItDid) {
  copy_fixture();
  Json before;
  {
    auto connection = raw(db_path());
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM pragma_table_info('turns') WHERE name = 'revision'"), 0);
    before = value_of(read_thread(connection, THREAD)).value();
  }
  ASSERT_EQ(before["turns"].size(), 3u);

  std::string epoch;
  {
    auto connection = value_of(open(db_path()));
    EXPECT_EQ(value_of(read_thread(connection, THREAD)).value(), before);
    EXPECT_EQ(revisions(connection), (std::map<std::string, std::int64_t>{{"turn_1", 0}, {"turn_2", 0}, {"turn_3", 0}}));
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%revision%'"),
              25);
    epoch = value_of(turn_revision_epoch(connection));
    EXPECT_EQ(epoch.size(), 32u);
  }
  // Opened again nothing is installed twice and the clock keeps its epoch;
  // a file made afresh has another one.
  {
    auto connection = value_of(open(db_path()));
    EXPECT_EQ(value_of(turn_revision_epoch(connection)), epoch);
    auto fresh = value_of(open(db_path("other/workspace-history.sqlite")));
    EXPECT_NE(value_of(turn_revision_epoch(fresh)), epoch);
  }
  // The triggers live in the file, so a connection that never went through
  // the opener (another program) moves the revision too.
  auto other = raw(db_path());
  exec(other, "UPDATE turns SET user_message_json = '{\"content\":\"edited\"}' WHERE id = 'turn_2'");
  const auto after = revisions(other);
  EXPECT_EQ(after.at("turn_1"), 0);
  EXPECT_GT(after.at("turn_2"), 0);
  EXPECT_EQ(after.at("turn_3"), 0);
}

TEST_F(TurnRevisions, EveryWriteToWhatATurnIsReadFromMovesThatTurnOnly) {
  const std::string turn_2_event = "(SELECT storage_id FROM raw_events WHERE turn_id = 'turn_2' ORDER BY event_index LIMIT 1)";
  struct Case {
    std::string name;
    std::string sql;
    std::set<std::string> moved;
  } cases[] = {
      {"turn row", "UPDATE turns SET completed_at = '2026-12-19T11:00:00Z' WHERE id = 'turn_2'", {"turn_2"}},
      {"event added",
       "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type) "
       "VALUES ('s-new', 'e-new', 'thread-revisions', 'turn_3', 9, 'message')",
       {"turn_3"}},
      {"event changed", "UPDATE raw_events SET content = 'changed' WHERE storage_id = " + turn_2_event, {"turn_2"}},
      {"event moved to another turn", "UPDATE raw_events SET turn_id = 'turn_3' WHERE storage_id = " + turn_2_event,
       {"turn_2", "turn_3"}},
      {"event deleted", "DELETE FROM raw_events WHERE turn_id = 'turn_3'", {"turn_3"}},
      {"observation added", "INSERT INTO raw_event_observations (storage_id, kind) VALUES (" + turn_2_event + ", 'x')",
       {"turn_2"}},
      {"observed path added",
       "INSERT INTO raw_event_observation_paths VALUES (" + turn_2_event + ", 'paths', 0, 'a.txt')", {"turn_2"}},
      {"observed file changed", "UPDATE raw_event_observation_files SET new_content = 'other' WHERE storage_id = 'turn_1:3'",
       {"turn_1"}},
      {"observed file deleted", "DELETE FROM raw_event_observation_files WHERE storage_id = 'turn_1:3'", {"turn_1"}},
      {"observed block added",
       "INSERT INTO raw_event_observation_blocks (storage_id, relation, ordinal, block_id) VALUES (" + turn_2_event +
           ", 'blocks', 0, 'b1')",
       {"turn_2"}},
      {"source added", "INSERT INTO raw_event_observation_sources VALUES (" + turn_2_event + ", 0, 't', 'https://x')",
       {"turn_2"}},
      {"entry added",
       "INSERT INTO raw_event_observation_entries VALUES (" + turn_2_event + ", 'expanded_entries', 0, 'a', 'file', 1)",
       {"turn_2"}},
      // A REPLACE drops the row it makes room for without its delete trigger.
      {"event replaced by a row of another turn",
       "INSERT OR REPLACE INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type) "
       "SELECT storage_id, 'e-moved', thread_id, 'turn_3', 9, 'message' FROM raw_events WHERE storage_id = " +
           turn_2_event,
       {"turn_2", "turn_3"}},
      {"event given another turn's storage id",
       "UPDATE OR REPLACE raw_events SET storage_id = " + turn_2_event +
           " WHERE storage_id = (SELECT storage_id FROM raw_events WHERE turn_id = 'turn_3' LIMIT 1)",
       {"turn_2", "turn_3"}},
      // Neither is read into a turn, and a long chat writes traces every call.
      {"trace stored",
       "INSERT INTO model_call_traces (storage_id, turn_id, trace_index) VALUES ('turn_2:9', 'turn_2', 9)", {}},
      {"thread renamed", "UPDATE threads SET title = 'Renamed' WHERE id = 'thread-revisions'", {}},
  };
  for (const Case& c : cases) {
    copy_fixture();
    (void)value_of(open(db_path()));
    auto connection = raw(db_path());
    const auto before = revisions(connection);
    exec(connection, c.sql);
    const auto after = revisions(connection);
    for (const auto& [id, revision] : before) {
      if (c.moved.contains(id)) {
        EXPECT_GT(after.at(id), revision) << c.name << ": " << id;
      } else {
        EXPECT_EQ(after.at(id), revision) << c.name << ": " << id;
      }
    }
  }
}

// A file whose revisions came before the triggers for events a REPLACE
// drops gains those when next opened.
TEST_F(TurnRevisions, AFileWithTheFirstTriggersGainsTheOnesForReplacedEvents) {
  copy_fixture();
  (void)value_of(open(db_path()));
  {
    auto connection = raw(db_path());
    exec(connection, "DROP TRIGGER raw_events_revision_replaced_by_insert");
    exec(connection, "DROP TRIGGER raw_events_revision_replaced_by_update");
    exec(connection, "DELETE FROM meta WHERE key = 'turnRevisionsOfReplacedEvents'");
  }
  (void)value_of(open(db_path()));
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                              "'raw_events_revision_replaced_by_%'"),
            2);
  const auto before = revisions(connection);
  exec(connection,
       "INSERT OR REPLACE INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type) "
       "SELECT storage_id, 'e-moved', thread_id, 'turn_3', 9, 'message' FROM raw_events WHERE turn_id = 'turn_2' "
       "LIMIT 1");
  EXPECT_GT(revisions(connection).at("turn_2"), before.at("turn_2"));
}

// A file opened before the index that finds a thread's turns by revision
// gains it; a read since a clock value lists exactly the turns written
// after it, and a turn deleted shows only in the count.
TEST_F(TurnRevisions, TurnsWrittenSinceAClockValueAreListedAndDeletionsCounted) {
  copy_fixture();
  (void)value_of(open(db_path()));
  {
    auto connection = raw(db_path());
    exec(connection, "DROP INDEX idx_turns_thread_revision");
    exec(connection, "DELETE FROM meta WHERE key = 'turnRevisionIndex'");
  }
  auto connection = value_of(open(db_path()));
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_turns_thread_revision'"), 1);

  const std::int64_t clock = value_of(turn_revision_clock(connection)).value();
  const auto listed = [&](std::int64_t since) {
    const TurnRevisionsSince read = value_of(read_turn_revisions_since(connection, THREAD, since)).value();
    std::set<std::string> ids;
    for (const TurnRevision& turn : read.changed) ids.insert(turn.id);
    return std::pair{ids, read.turn_count};
  };
  EXPECT_EQ(listed(clock), (std::pair{std::set<std::string>{}, std::int64_t{3}}));
  auto other = raw(db_path());
  exec(other, "UPDATE turns SET user_message_json = '{\"content\":\"edited\"}' WHERE id = 'turn_2'");
  EXPECT_EQ(listed(clock), (std::pair{std::set<std::string>{"turn_2"}, std::int64_t{3}}));
  const std::int64_t after_edit = value_of(turn_revision_clock(connection)).value();
  EXPECT_GT(after_edit, clock);
  exec(other, "DELETE FROM turns WHERE id = 'turn_3'");
  EXPECT_EQ(listed(after_edit), (std::pair{std::set<std::string>{}, std::int64_t{2}}));
  EXPECT_FALSE(value_of(read_turn_revisions_since(connection, "thread-unknown", clock)));
}

// A chat stored again whole deletes its turns and inserts them under the
// same ids; a revision counted per turn would come back to the same values
// each time the same chat is stored.
TEST_F(TurnRevisions, ATurnStoredAgainUnderItsIdNeverGetsAnEarlierRevisionBack) {
  copy_fixture();
  auto connection = value_of(open(db_path()));
  UpsertThreadArgs args;
  args.thread = value_of(read_thread(connection, THREAD)).value();
  std::set<std::int64_t> seen;
  for (int store = 0; store < 3; ++store) {
    ok(upsert_thread(db_path(), args));
    for (const auto& [id, revision] : revisions(connection)) {
      EXPECT_TRUE(seen.insert(revision).second) << id << " got back revision " << revision;
    }
  }
}

}  // namespace turn_revisions_test
