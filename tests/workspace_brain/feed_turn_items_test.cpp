// A load keeps each finished turn's feed items and shows them again while
// the turn is unchanged. Whatever changes in the file, through whichever
// writer, the feed must read exactly as one rendered from the rows alone;
// and a file that cannot take the kept items still loads, promptly.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/feed_turn_items.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace feed_turn_items_test {

using namespace brain_test;

constexpr std::string_view THREAD = "thread-k";

// Finished turns with every kind of item the feed shows: calls answered
// with observations (row members, path and file lists, completed changes),
// results alone, texts carrying their turn's model and usage.
const char* CHAT = R"({"id": "thread-k", "turns": [
  {"id": "k1", "model": "model-a", "completedAt": "2026-03-01T10:00:00Z", "tokenUsage": {"prompt": 10, "completion": 2},
   "rawEvents": [
    {"id": "u1", "type": "message", "role": "user", "content": "edit it"},
    {"id": "c1", "type": "tool_call", "toolCallId": "x1", "name": "write_file", "args": {"path": "a.txt"}},
    {"id": "c1:r", "type": "tool_result", "toolCallId": "x1", "status": "done", "result": "wrote",
     "observation": {"kind": "write", "summary": "wrote a", "exitCode": 0, "paths": ["a.txt"], "queries": ["q"],
                     "files": [{"path": "a.txt", "contentChars": 4}],
                     "completed_changes": [{"path": "a.txt", "operation": "create", "contentChars": 4}]}},
    {"id": "a1", "type": "message", "role": "assistant", "content": "done"}]},
  {"id": "k2", "model": "model-b", "completedAt": "2026-03-01T10:01:00Z", "tokenUsage": {"prompt": 20},
   "rawEvents": [
    {"id": "u2", "type": "message", "role": "user", "content": "look"},
    {"id": "c2", "type": "tool_call", "toolCallId": "x2", "name": "grep"},
    {"id": "o2", "type": "tool_result", "toolCallId": "nobody", "result": "alone"},
    {"id": "a2", "type": "message", "role": "assistant", "content": "found"}]},
  {"id": "k3", "completedAt": "2026-03-01T10:02:00Z", "rawEvents": [
    {"id": "u3", "type": "message", "role": "user", "content": "thanks"},
    {"id": "a3", "type": "message", "role": "assistant", "content": "welcome"}]},
  {"id": "k4", "completedAt": "2026-03-01T10:03:00Z", "rawEvents": []}]})";

class FeedTurnItems : public BrainTest {
 protected:
  void store_chat(const char* chat = CHAT) {
    ok(workspace_brain::upsert_thread(db_path(), {Json::parse(chat), std::nullopt, std::nullopt}));
  }

  std::string load(std::string_view thread = THREAD) {
    return value_of(workspace_brain::load_feed(db_path(), thread));
  }

  // The feed rendered from the rows alone: none of the thread's items are
  // kept. The load keeps them again.
  std::string load_cold(std::string_view thread = THREAD) {
    auto connection = raw(db_path());
    auto dropped = connection.execute(
        "DELETE FROM feed_turn_items WHERE turn_id IN (SELECT id FROM turns WHERE thread_id = ?1)", thread);
    if (!dropped) throw std::runtime_error(dropped.error().message);
    return load(thread);
  }

  std::int64_t kept_rows() {
    auto connection = raw(db_path());
    return count(connection, "SELECT COUNT(*) FROM feed_turn_items");
  }
};

// Each step changes the file the way some writer does; after each, the
// feed loaded with the items kept so far reads as the one rendered afresh,
// and loaded again from the items it kept, still does.
TEST_F(FeedTurnItems, AWarmFeedReadsAsAColdOneAfterEveryChange) {
  store_chat();
  ASSERT_EQ(kept_rows(), 0);
  const std::string first = load();
  // The four finished turns (one of them shows nothing) are kept.
  EXPECT_EQ(kept_rows(), 4);
  EXPECT_EQ(load(), first);

  struct Step {
    const char* name;
    std::string sql;  // run by a plain connection, as another program would
    const char* turn = nullptr;  // or a turn stored through the turn writer
  };
  const std::string result_event = "(SELECT storage_id FROM raw_events WHERE id = 'c1:r')";
  const std::vector<Step> steps = {
      {"running turn stored", "",
       R"({"id": "k5", "rawEvents": [{"id": "u5", "type": "message", "role": "user", "content": "more"}]})"},
      {"later event of the running turn", "",
       R"({"id": "k5", "rawEvents": [{"id": "u5", "type": "message", "role": "user", "content": "more"},
           {"id": "a5", "type": "message", "role": "assistant", "content": "partial"}]})"},
      {"running turn finished", "",
       R"({"id": "k5", "completedAt": "2026-03-01T10:05:00Z", "model": "model-c",
           "rawEvents": [{"id": "u5", "type": "message", "role": "user", "content": "more"},
           {"id": "a5", "type": "message", "role": "assistant", "content": "all of it"}]})"},
      {"observation row changed", "UPDATE raw_event_observations SET summary = 'rewrote a' WHERE storage_id = " +
                                      result_event},
      {"observed path added",
       "INSERT INTO raw_event_observation_paths VALUES (" + result_event + ", 'paths', 7, 'b.txt')"},
      {"observed file changed",
       "UPDATE raw_event_observation_files SET content_chars = 9 WHERE relation = 'files' AND storage_id = " +
           result_event},
      {"completed change deleted",
       "DELETE FROM raw_event_observation_files WHERE relation = 'completed_changes' AND storage_id = " +
           result_event},
      {"observed block added",
       "INSERT INTO raw_event_observation_blocks (storage_id, relation, ordinal, block_id) VALUES (" + result_event +
           ", 'blocks', 0, 'b1')"},
      {"source added", "INSERT INTO raw_event_observation_sources VALUES (" + result_event + ", 0, 't', 'https://x')"},
      {"entry added", "INSERT INTO raw_event_observation_entries VALUES (" + result_event +
                          ", 'expanded_entries', 0, 'a', 'file', 1)"},
      {"observation row deleted", "DELETE FROM raw_event_observations WHERE storage_id = " + result_event},
      {"turn usage changed", "UPDATE turns SET token_usage_json = '{\"prompt\":99}' WHERE id = 'k2'"},
      {"turn model changed", "UPDATE turns SET model = 'model-z' WHERE id = 'k2'"},
      {"turn completion changed", "UPDATE turns SET completed_at = '2026-03-02T00:00:00Z' WHERE id = 'k3'"},
      {"turn reopened", "UPDATE turns SET completed_at = NULL WHERE id = 'k3'"},
      {"event edited", "UPDATE raw_events SET content = 'welcome back' WHERE id = 'a3'"},
      {"event moved to another turn", "UPDATE raw_events SET turn_id = 'k1', event_index = 9 WHERE id = 'a2'"},
      {"event of another thread pairs a call",
       "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, tool_call_id, result) "
       "VALUES ('k2:stray', 'stray', 'thread-other', 'k2', 5, 'tool_result', 'x2', 'from elsewhere')"},
      {"second turn at a kept turn's index",
       "INSERT INTO turns (id, thread_id, turn_index, completed_at) SELECT 'k1b', 'thread-k', turn_index, 'x' "
       "FROM turns WHERE id = 'k1'; "
       "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role, content) "
       "VALUES ('k1b:1', 'b1', 'thread-k', 'k1b', 1, 'message', 'assistant', 'between')"},
      {"second turn at that index gone", "DELETE FROM turns WHERE id = 'k1b'"},
      {"turn moved to another thread",
       "INSERT INTO threads (id, title) VALUES ('thread-other', 'Other'); "
       "UPDATE turns SET thread_id = 'thread-other' WHERE id = 'k3'"},
      {"turn moved back", "UPDATE turns SET thread_id = 'thread-k' WHERE id = 'k3'"},
      {"turn deleted", "DELETE FROM turns WHERE id = 'k2'"},
      {"turn without events renamed", "UPDATE turns SET id = 'k4r' WHERE id = 'k4'"},
  };
  for (const Step& step : steps) {
    if (step.turn != nullptr) {
      ok(workspace_brain::upsert_turn(db_path(), THREAD, Json::parse(step.turn)));
    } else {
      auto other = raw(db_path());
      exec(other, step.sql);
    }
    const std::string warm = load();
    const std::string again = load();
    const std::string cold = load_cold();
    EXPECT_EQ(warm, cold) << step.name;
    EXPECT_EQ(again, cold) << step.name;
    // In sequence: the warm load must read the items kept before the step.
    const std::string other_warm = load("thread-other");
    EXPECT_EQ(other_warm, load_cold("thread-other")) << step.name;
    auto connection = raw(db_path());
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM feed_turn_items WHERE turn_id NOT IN (SELECT id FROM turns)"), 0)
        << step.name;
  }
  // The whole chat stored again: every turn is inserted anew under its id.
  store_chat();
  const std::string warm = load();
  EXPECT_EQ(warm, first);
  EXPECT_EQ(load_cold(), first);
  // No kept text outlives its turn: deleting the thread drops them all.
  auto connection = raw(db_path());
  exec(connection, "DELETE FROM threads WHERE id = 'thread-k'");
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM turns"), 0);
  EXPECT_EQ(kept_rows(), 0);
}

// The kept text is what a load shows for an unchanged turn, and only while
// the turn is unchanged; a turn stored before revisions existed (revision
// 0) is never taken from kept text.
TEST_F(FeedTurnItems, KeptItemsAreShownOnlyWhileTheirTurnIsUnchanged) {
  store_chat();
  const std::string cold = load();
  auto connection = raw(db_path());
  const std::string kept = text(connection, "SELECT items FROM feed_turn_items WHERE turn_id = 'k3'").value();
  ASSERT_NE(cold.find(kept), std::string::npos);
  exec(connection, "UPDATE feed_turn_items SET items = '{\"marker\":1}' WHERE turn_id = 'k3'");
  EXPECT_NE(load().find("{\"marker\":1}"), std::string::npos);

  exec(connection, "UPDATE raw_events SET content = 'bye' WHERE id = 'a3'");
  const std::string changed = load();
  EXPECT_EQ(changed.find("marker"), std::string::npos);
  EXPECT_NE(changed.find("\"bye\""), std::string::npos);

  exec(connection, "UPDATE feed_turn_items SET items = '{\"marker\":2}', revision = 0 WHERE turn_id = 'k3'");
  exec(connection, "UPDATE turns SET revision = 0 WHERE id = 'k3'");
  EXPECT_EQ(load().find("marker"), std::string::npos);
  EXPECT_EQ(count(connection, "SELECT revision FROM feed_turn_items WHERE turn_id = 'k3'"), 0);
}

// A file the load cannot write to still gives its feed, and without waiting
// on the lock for the whole busy time-out (5 s): the kept items are left for
// a later load.
TEST_F(FeedTurnItems, AFileThatCannotTakeTheItemsStillLoadsPromptly) {
  store_chat();
  const std::string expected = load();
  auto connection = raw(db_path());
  exec(connection, "DELETE FROM feed_turn_items");

  exec(connection, "BEGIN IMMEDIATE");
  const auto started = std::chrono::steady_clock::now();
  const std::string locked = load();
  const auto took = std::chrono::steady_clock::now() - started;
  exec(connection, "COMMIT");
  EXPECT_EQ(locked, expected);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(kept_rows(), 0);
}

// A turn whose index is no integer (another writer may leave one) is read
// as if it were at index 0, so its rows fall in with the turn at index 0
// before it. Kept items must not change that feed: neither the items of
// the turn it falls in with, nor where a kept turn after them goes.
struct OddIndexCase {
  const char* name;
  const char* chat;
  std::string odd_index;  // SQL for the odd turn's index
};

TEST_F(FeedTurnItems, ATurnAtAnIndexThatIsNoIntegerLeavesTheFeedAsRendered) {
  const std::vector<OddIndexCase> cases = {
      {"fractional index just after a finished turn",
       R"({"id": "thread-k", "turns": [
         {"id": "k1", "completedAt": "2026-03-01T10:00:00Z", "rawEvents": [
           {"id": "u1", "type": "message", "role": "user", "content": "first"}]},
         {"id": "k2", "completedAt": "2026-03-01T10:01:00Z", "rawEvents": [
           {"id": "u2", "type": "message", "role": "user", "content": "second"}]}]})",
       "(SELECT turn_index FROM turns WHERE id = 'k1') + 0.5"},
      {"text index after a kept turn, the first turn still running",
       R"({"id": "thread-k", "turns": [
         {"id": "k1", "rawEvents": [{"id": "u1", "type": "message", "role": "user", "content": "first"}]},
         {"id": "k2", "completedAt": "2026-03-01T10:01:00Z", "rawEvents": [
           {"id": "u2", "type": "message", "role": "user", "content": "second"}]}]})",
       "'later'"},
  };
  for (const OddIndexCase& odd : cases) {
    store_chat(odd.chat);
    auto connection = raw(db_path());
    exec(connection, "DELETE FROM feed_turn_items");
    // Its one event is of another thread, so it shows nothing itself (an
    // item of it could not be written: its index is no integer).
    exec(connection, "INSERT INTO turns (id, thread_id, turn_index, completed_at) VALUES ('k-odd', 'thread-k', " +
                         odd.odd_index + ", 'x'); "
                         "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role, "
                         "content) VALUES ('k-odd:1', 'o1', 'thread-other', 'k-odd', 0, 'message', 'user', 'x')");
    const std::string cold = load();
    ASSERT_NE(cold.find("\"first\""), std::string::npos) << odd.name;
    EXPECT_EQ(load(), cold) << odd.name;
    EXPECT_EQ(load(), cold) << odd.name;
    exec(connection, "DELETE FROM turns WHERE id = 'k-odd'");
  }
}

// Cells another writer may leave in what only keeping reads (a revision
// that is no integer, kept items or a turn id that are no text) never fail
// a load: the turn is rendered as if nothing were kept.
TEST_F(FeedTurnItems, OddCellsInWhatKeepingReadsLeaveTheFeedAsRendered) {
  const std::vector<std::pair<const char*, const char*>> cells = {
      {"revision as text", "UPDATE turns SET revision = 'x' WHERE id = 'k3'"},
      {"revision as a real", "UPDATE turns SET revision = 2.5 WHERE id = 'k3'"},
      {"kept items as a blob", "UPDATE feed_turn_items SET items = CAST(items AS BLOB) WHERE turn_id = 'k3'"},
      {"id of a turn without events as a blob", "UPDATE turns SET id = CAST(id AS BLOB) WHERE id = 'k4'"},
  };
  for (const auto& [name, sql] : cells) {
    store_chat();
    const std::string expected = load();
    auto other = raw(db_path());
    exec(other, sql);
    auto loaded = workspace_brain::load_feed(db_path(), THREAD);
    if (!loaded) {
      ADD_FAILURE() << name << ": " << loaded.error();
      continue;
    }
    EXPECT_EQ(*loaded, expected) << name;
    EXPECT_EQ(load(), expected) << name;
  }
}

// A load's items are written back after its read; a turn written in
// between (by another process) has moved on, and the items rendered from
// its earlier rows are not kept.
TEST_F(FeedTurnItems, ItemsOfATurnWrittenSinceTheReadAreNotKept) {
  store_chat();
  auto connection = value_of(workspace_brain::open(db_path()));
  auto plan = connection.query("SELECT revision FROM turns WHERE id = 'k3'");
  ASSERT_TRUE(plan && plan->step().value_or(false));
  const std::int64_t read_revision = plan->column_int64(0).value();
  plan->reset();
  auto other = raw(db_path());
  exec(other, "UPDATE raw_events SET content = 'later' WHERE id = 'a3'");

  const std::vector<workspace_brain::RenderedTurnItems> rendered = {{"k3", read_revision, "{\"stale\":1}"}};
  workspace_brain::keep_rendered_turn_items(connection, rendered);
  EXPECT_EQ(kept_rows(), 0);
  EXPECT_EQ(load().find("stale"), std::string::npos);
}

class ReadOnlyFeedFile : public FeedTurnItems {
 protected:
  void TearDown() override {
    if (immutable_) set_immutable(false);
    FeedTurnItems::TearDown();
  }

  // Root writes through file modes, so the file is made immutable instead.
  bool make_read_only() {
    fs::permissions(db_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() != 0) return true;
    immutable_ = set_immutable(true);
    return immutable_;
  }

  bool set_immutable(bool on) {
    const int fd = ::open(db_path().c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  bool immutable_ = false;
};

TEST_F(ReadOnlyFeedFile, LoadsWithoutKeeping) {
  store_chat();
  const std::string expected = load();
  {
    auto connection = raw(db_path());
    exec(connection, "DELETE FROM feed_turn_items");
  }
  if (!make_read_only()) GTEST_SKIP() << "this file system cannot make the file read-only for root";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(load(), expected);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(kept_rows(), 0);
}

// A file last written by a version of the program that kept no items has
// no table for them; opened read-only, it still gives its feed.
TEST_F(ReadOnlyFeedFile, AFileWithoutTheKeptItemsTableLoads) {
  store_chat();
  const std::string expected = load();
  {
    auto connection = raw(db_path());
    exec(connection, "DROP TRIGGER feed_turn_items_turn_delete; DROP TRIGGER feed_turn_items_turn_rename; "
                     "DROP TABLE feed_turn_items; DELETE FROM meta WHERE key = 'feedTurnItems'");
  }
  if (!make_read_only()) GTEST_SKIP() << "this file system cannot make the file read-only for root";
  EXPECT_EQ(load(), expected);
}

// A row that takes an event's storage id by REPLACE deletes that event
// without its delete trigger: the turn it was of shows one event fewer, and
// its kept items must not stand.
TEST_F(FeedTurnItems, AnEventReplacedByARowOfAnotherTurnChangesTheTurnItLeft) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"inserted for another turn",
       "INSERT OR REPLACE INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role, content) "
       "SELECT storage_id, 'a3', 'thread-k', 'k2', 9, 'message', 'assistant', 'moved' FROM raw_events "
       "WHERE id = 'a3'"},
      {"another turn's event given its storage id",
       "UPDATE OR REPLACE raw_events SET storage_id = (SELECT storage_id FROM raw_events WHERE id = 'a3') "
       "WHERE id = 'a2'"},
  };
  for (const auto& [name, sql] : cases) {
    store_chat();
    const std::string before = load();
    ASSERT_NE(before.find("\"welcome\""), std::string::npos) << name;
    auto other = raw(db_path());
    exec(other, sql);
    const std::string warm = load();
    EXPECT_EQ(warm, load_cold()) << name;
  }
}

}  // namespace feed_turn_items_test
