/*
 * Saves a small thread with upsert_thread, then reads the database through the sqlite3
 * command-line program instead of the store's own connection. The rows selected from
 * conversation_feed_ui_v1 are compared as JSON, and load_feed is then asked for the same thread to
 * show that both readers agree. The sqlite3 program has to be installed for the test to pass.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "platform/process/run.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

class BrainSqliteCliIntegration : public BrainTest {};

// Debian's own sqlite3 tool reads a file this store produced: the format is
// plain SQLite and the feed view works in any engine with the JSON functions.
TEST_F(BrainSqliteCliIntegration, CommandLineToolReadsTheFeedView) {
  const Json thread = Json::parse(R"({"id": "thread-1", "turns": [{"id": "turn-1", "rawEvents": [
      {"id": "u1", "type": "message", "role": "user", "content": "héllo"},
      {"id": "c1", "type": "tool_call", "toolCallId": "call-1", "name": "grep"},
      {"id": "r1", "type": "tool_result", "toolCallId": "call-1", "status": "done", "result": "3 hits",
       "observation": {"kind": "search", "paths": ["src/a.cpp", "src/b.cpp"]}}]}]})");
  ok(upsert_thread(db_path(), UpsertThreadArgs{thread, std::nullopt, std::nullopt}));

  // With -readonly the tool cannot alter the database, and -json prints SQL NULL as null, so the
  // output can be compared as parsed JSON.
  auto output = value_of(platform::process::run(
      platform::process::Command("sqlite3")
          .arg("-readonly")
          .arg("-json")
          .arg(db_path().string())
          .arg("SELECT item_id, item_kind, status, result, content, display_group_id, observation_kind, "
               "observation_paths_json FROM conversation_feed_ui_v1 WHERE thread_id = 'thread-1' "
               "ORDER BY turn_index, event_index"),
      {.timeout = std::chrono::seconds(30)}));
  ASSERT_TRUE(output.status.success()) << output.err;

  auto rows = platform::parse_json(output.out);
  ASSERT_TRUE(rows.has_value()) << output.out;
  // Three raw events become two rows: c1 and r1 share call-1, so the row takes its status and
  // result from the result event. The paths column holds JSON as text, hence the escaped quotes,
  // and the string "[]" where there is no observation.
  EXPECT_EQ(*rows, Json::parse(R"([
    {"item_id": "u1", "item_kind": "user_message", "status": null, "result": null, "content": "héllo",
     "display_group_id": "u1", "observation_kind": null, "observation_paths_json": "[]"},
    {"item_id": "call-1", "item_kind": "tool", "status": "done", "result": "3 hits", "content": null,
     "display_group_id": "turn-1:assistant", "observation_kind": "search",
     "observation_paths_json": "[\"src/a.cpp\",\"src/b.cpp\"]"}])"));

  // And our loader agrees with what the outside reader saw.
  auto feed = Json::parse(value_of(load_feed(db_path(), "thread-1")));
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[1]["observation"]["paths"], Json::parse(R"(["src/a.cpp","src/b.cpp"])"));
}

}  // namespace
