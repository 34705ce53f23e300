#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;

// Calls answered more than once, results without their call (some sharing
// a call id, one without any), a call keyed by its own id, a named tool
// message, and a second thread whose rows must stay out of the first's feed.
// The third thread's turn ids extend each other with ":", as the events'
// storage ids do.
const char* THREADS[] = {R"({"id": "thread-1", "turns": [
  {"id": "t1", "rawEvents": [
    {"id": "u", "type": "message", "role": "user", "content": "go"},
    {"id": "c1", "type": "tool_call", "toolCallId": "k1", "name": "read_file", "status": "running"},
    {"id": "c1:r1", "type": "tool_result", "toolCallId": "k1", "status": "running", "result": "first",
     "observation": {"kind": "read", "paths": ["old"]}},
    {"id": "c1:r2", "type": "tool_result", "toolCallId": "k1", "status": "done", "result": "second",
     "observation": {"kind": "read", "paths": ["new", "newer"], "queries": ["q"]}},
    {"id": "c2", "type": "tool_call", "toolCallId": "", "name": "grep"},
    {"id": "c2:r", "type": "tool_result", "toolCallId": "c2", "result": "by own id",
     "observation": {"files": [{"path": "f", "contentChars": 3}]}},
    {"id": "o1", "type": "tool_result", "toolCallId": "gone", "result": "orphan early"},
    {"id": "o2", "type": "tool_result", "toolCallId": "gone", "error": "failed late"},
    {"id": "n1", "type": "tool_result", "result": "no call id"},
    {"id": "n2", "type": "tool_result", "result": "no call id, later"},
    {"id": "m", "type": "message", "name": "bash", "result": "named"},
    {"id": "s", "type": "system", "content": "note"}]},
  {"id": "t2", "rawEvents": [
    {"id": "c1", "type": "tool_call", "toolCallId": "k1", "name": "read_file"},
    {"id": "a", "type": "message", "role": "assistant", "content": "done"}]}]})",
                         R"({"id": "thread-2", "turns": [
  {"id": "t3", "rawEvents": [
    {"id": "x", "type": "message", "role": "user", "content": "other"},
    {"id": "k1:r", "type": "tool_result", "toolCallId": "k1", "result": "other thread"}]}]})",
                         R"({"id": "thread-3", "turns": [
  {"id": "p", "rawEvents": [
    {"id": "c", "type": "tool_call", "toolCallId": "k", "name": "grep"},
    {"id": "r", "type": "tool_result", "toolCallId": "k", "observation": {"paths": ["outer"]}}]},
  {"id": "p:1", "rawEvents": [
    {"id": "c", "type": "tool_call", "toolCallId": "k", "name": "grep"},
    {"id": "r", "type": "tool_result", "toolCallId": "k", "observation": {"paths": ["inner"]}}]}]})"};

std::string line_of(const std::string& id, const std::string& kind, long long turn, long long event,
                    const std::string& status, const std::string& result, const std::string& paths) {
  return std::to_string(turn) + "." + std::to_string(event) + " " + id + " " + kind + " status=" + status +
         " result=" + result + " paths=" + paths;
}

class FeedQueryIntegration : public BrainTest {};

// The feed view is the file's own definition of the feed (other tools read
// it); the loader must give the same items in the same order.
TEST_F(FeedQueryIntegration, FeedHoldsWhatTheViewGivesForTheThread) {
  for (const char* thread : THREADS) {
    ok(workspace_brain::upsert_thread(db_path(), {Json::parse(thread), std::nullopt, std::nullopt}));
  }
  for (const char* thread_id : {"thread-1", "thread-2", "thread-3"}) {
    auto connection = raw(db_path());
    std::vector<std::string> from_view;
    auto statement = connection
                         .query("SELECT item_id, item_kind, turn_index, event_index, IFNULL(status, ''), "
                                "IFNULL(result, IFNULL(error, '')), IFNULL(observation_paths_json, '[]') "
                                "FROM conversation_feed_ui_v1 WHERE thread_id = ? ORDER BY turn_index, event_index",
                                thread_id)
                         .value();
    (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
      const std::string kind = row.column_text(1).value();
      const std::string type = kind == "tool" ? "tool" : kind == "system" ? "system"
                               : kind == "user_message"                   ? "user"
                                                                          : "text";
      from_view.push_back(line_of(row.column_text(0).value(), type, row.column_int64(2).value(),
                                  row.column_int64(3).value(), row.column_text(4).value(),
                                  row.column_text(5).value(), Json::parse(row.column_text(6).value()).dump()));
    });

    std::vector<std::string> loaded;
    for (const Json& item : Json::parse(value_of(workspace_brain::load_feed(db_path(), thread_id)))) {
      const Json* observation = platform::find_member(item, "observation");
      const Json* paths = observation ? platform::find_member(*observation, "paths") : nullptr;
      loaded.push_back(line_of(item["id"].get<std::string>(), item["type"].get<std::string>(),
                               item["turnOrdinal"].get<long long>(), item["eventIndex"].get<long long>(),
                               item.value("status", ""), item.value("result", item.value("error", "")),
                               paths ? paths->dump() : "[]"));
    }
    EXPECT_EQ(loaded, from_view) << thread_id;
    EXPECT_FALSE(from_view.empty());
  }
}

// Rows as another writer of the file may leave them. Whether an assistant
// message shows follows the engine's reading of its metadata ("= 1" holds
// for true and 1.0, not for the text "1", and text that is not JSON is not
// read at all); turns whose ids extend each other with ":" keep their own
// observation rows; two turns may share an index.
struct RowCase {
  const char* turn;
  int index;
  const char* id;
  const char* type;
  const char* role;
  const char* metadata;
  const char* observation_kind;  // no observation row when null
  bool shown;
};

const RowCase ROW_CASES[] = {
    {"q", 0, "ephemeral-true", "message", "assistant", R"({"ephemeralForModel": true})", nullptr, false},
    {"q", 1, "ephemeral-real", "message", "assistant", R"({"ephemeralForModel": 1.0})", nullptr, false},
    {"q", 2, "ephemeral-text", "message", "assistant", R"({"ephemeralForModel": "1"})", nullptr, true},
    {"q", 3, "ephemeral-false", "message", "assistant", R"({"ephemeralForModel": false})", nullptr, true},
    {"q", 4, "damaged", "message", "assistant", "{not json", nullptr, true},
    {"q", 5, "ephemeral-user", "message", "user", R"({"ephemeralForModel": true})", nullptr, true},
    {"q", 6, "call", "tool_call", nullptr, nullptr, "call-own", true},
    {"q", 7, "call:r", "tool_result", nullptr, nullptr, "outer", false},
    {"q:1", 0, "call", "tool_call", nullptr, nullptr, nullptr, true},
    {"q:1", 1, "call:r", "tool_result", nullptr, nullptr, "inner", false},
    {"q:1", 2, "lone", "tool_result", nullptr, nullptr, "lone", true},
    {"same-index", 1, "late-turn", "message", "user", nullptr, nullptr, true},
};

std::string sql_text(const char* text) {
  if (text == nullptr) return "NULL";
  std::string quoted = "'";
  for (const char* c = text; *c != '\0'; ++c) quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
  return quoted + "'";
}

TEST_F(FeedQueryIntegration, RowsOfAnyWriterShowAsTheViewShowsThem) {
  ASSERT_TRUE(workspace_brain::open(db_path()).has_value());
  auto connection = raw(db_path());
  exec(connection, "INSERT INTO threads (id, title) VALUES ('thread-q', 'q')");
  exec(connection,
       "INSERT INTO turns (id, thread_id, turn_index) VALUES ('q', 'thread-q', 0), ('q:1', 'thread-q', 1), "
       "('same-index', 'thread-q', 0)");
  for (const RowCase& row : ROW_CASES) {
    const std::string storage_id = std::string(row.turn) + ":" + std::to_string(row.index);
    const char* call_id = std::string_view(row.type).starts_with("tool") && std::string_view(row.id) != "lone"
                              ? "k"
                              : nullptr;
    exec(connection, "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role, "
                     "tool_call_id, metadata_json) VALUES (" +
                         sql_text(storage_id.c_str()) + ", " + sql_text(row.id) + ", 'thread-q', " +
                         sql_text(row.turn) + ", " + std::to_string(row.index) + ", " + sql_text(row.type) + ", " +
                         sql_text(row.role) + ", " + sql_text(call_id) + ", " + sql_text(row.metadata) + ")");
    if (row.observation_kind != nullptr) {
      exec(connection, "INSERT INTO raw_event_observations (storage_id, kind) VALUES (" +
                           sql_text(storage_id.c_str()) + ", " + sql_text(row.observation_kind) + ")");
    }
  }

  // The view's order leaves items at the same turn index and event index
  // unordered, so both sides are compared as sorted lines.
  std::vector<std::string> from_view;
  auto statement = connection
                       .query("SELECT turn_id, item_id, IFNULL(observation_kind, '-') FROM conversation_feed_ui_v1 "
                              "WHERE thread_id = 'thread-q'")
                       .value();
  (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
    from_view.push_back(row.column_text(0).value() + " " + row.column_text(1).value() + " " +
                        row.column_text(2).value());
  });
  std::vector<std::string> loaded;
  std::vector<std::string> loaded_ids;
  for (const Json& item : Json::parse(value_of(workspace_brain::load_feed(db_path(), "thread-q")))) {
    const Json* observation = platform::find_member(item, "observation");
    const Json* kind = observation ? platform::find_member(*observation, "kind") : nullptr;
    loaded.push_back(item["turnId"].get<std::string>() + " " + item["id"].get<std::string>() + " " +
                     (kind ? kind->get<std::string>() : "-"));
    loaded_ids.push_back(item["turnId"].get<std::string>() + "/" + item["id"].get<std::string>());
  }
  std::vector<std::string> expected_ids;
  for (const RowCase& row : ROW_CASES) {
    // A call's item is named by its call id.
    const std::string id = std::string_view(row.type) == "tool_call" ? "k" : row.id;
    if (row.shown) expected_ids.push_back(std::string(row.turn) + "/" + id);
  }
  // In turn and event order: the events of turns "q" and "same-index",
  // which share index 0, interleave by event index.
  EXPECT_EQ(loaded_ids, (std::vector<std::string>{"same-index/late-turn", "q/ephemeral-text", "q/ephemeral-false",
                                                  "q/damaged", "q/ephemeral-user", "q/k", "q:1/k", "q:1/lone"}));
  std::sort(expected_ids.begin(), expected_ids.end());
  std::sort(loaded_ids.begin(), loaded_ids.end());
  EXPECT_EQ(loaded_ids, expected_ids);
  std::sort(from_view.begin(), from_view.end());
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(loaded, from_view);
  // Each call shows its own result's observation, whichever turn's range
  // the row was read through.
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "q k outer"), loaded.end());
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "q:1 k inner"), loaded.end());
}

// A key's observation may have its row, its lists or both, each in its own
// table, and the keys of a turn sort as text ("w:10" before "w:2"): every
// item still shows its own key's parts, and no other's.
TEST_F(FeedQueryIntegration, EachItemShowsTheRowsOfItsOwnKeyWhicheverTablesHoldThem) {
  ASSERT_TRUE(workspace_brain::open(db_path()).has_value());
  auto connection = raw(db_path());
  exec(connection, "INSERT INTO threads (id, title) VALUES ('thread-w', 'w')");
  exec(connection, "INSERT INTO turns (id, thread_id, turn_index) VALUES ('w', 'thread-w', 0), ('x', 'thread-w', 1)");
  for (const char* turn : {"w", "x"}) {
    for (int index = 0; index < 12; ++index) {
      const std::string key = std::string(turn) + ":" + std::to_string(index);
      exec(connection,
           "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role) VALUES ('" + key +
               "', 'e" + std::to_string(index) + "', 'thread-w', '" + turn + "', " + std::to_string(index) +
               ", 'message', 'user')");
    }
  }
  exec(connection, "INSERT INTO raw_event_observations (storage_id, kind) VALUES ('w:10', 'k10'), ('w:3', 'k3'), "
                   "('x:2', 'x2')");
  exec(connection, "INSERT INTO raw_event_observation_paths (storage_id, relation, ordinal, path) VALUES "
                   "('w:2', 'paths', 0, 'p2'), ('w:3', 'paths', 0, 'p3'), ('w:3', 'queries', 0, 'q3'), "
                   "('x:10', 'paths', 0, 'px')");
  exec(connection, "INSERT INTO raw_event_observation_files (storage_id, relation, ordinal, path) VALUES "
                   "('w:11', 'files', 0, 'f11')");

  std::vector<std::string> shown;
  for (const Json& item : Json::parse(value_of(workspace_brain::load_feed(db_path(), "thread-w")))) {
    const Json* observation = platform::find_member(item, "observation");
    if (observation != nullptr) shown.push_back(item["turnId"].get<std::string>() + "/" +
                                                item["id"].get<std::string>() + " " + observation->dump());
  }
  const std::string file = R"({"contentChars":null,"contentHash":null,"editable_block_id":null,"mode":null,)"
                           R"("oldContentChars":null,"operation":null,"path":"f11","replacementChars":null,)"
                           R"("status":null})";
  EXPECT_EQ(shown, (std::vector<std::string>{
                       R"(w/e2 {"paths":["p2"]})",
                       R"(w/e3 {"kind":"k3","paths":["p3"],"queries":["q3"]})",
                       R"(w/e10 {"kind":"k10"})",
                       "w/e11 {\"files\":[" + file + "]}",
                       R"(x/e2 {"kind":"x2"})",
                       R"(x/e10 {"paths":["px"]})",
                   }));
}

// A cell of a shown observation row that another writer left in a type its
// column cannot hold fails the load, and the error names the first such
// column in the table's order, whatever the keys' order in the item.
TEST_F(FeedQueryIntegration, AnUnreadableObservationCellFailsTheLoadNamingItsColumn) {
  struct Case {
    const char* cells;  // column = SQL value, for the observation row
    const char* named;
  };
  const Case cases[] = {
      {"summary = X'00', applied = 'yes'", "\"summary\""},
      {"applied = 'yes', exit_code = 'one'", "\"exit_code\""},
      {"terminal_repair_attempt = 'no', kind = X'01'", "\"kind\""},
      {"planned_item_id = X'02'", "\"planned_item_id\""},
  };
  ASSERT_TRUE(workspace_brain::open(db_path()).has_value());
  auto connection = raw(db_path());
  exec(connection, "INSERT INTO threads (id, title) VALUES ('thread-v', 'v')");
  exec(connection, "INSERT INTO turns (id, thread_id, turn_index) VALUES ('v', 'thread-v', 0)");
  exec(connection, "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role) "
                   "VALUES ('v:0', 'e0', 'thread-v', 'v', 0, 'message', 'user')");
  exec(connection, "INSERT INTO raw_event_observations (storage_id, kind) VALUES ('v:0', 'read')");
  ASSERT_TRUE(workspace_brain::load_feed(db_path(), "thread-v").has_value());
  for (const Case& c : cases) {
    exec(connection, "UPDATE raw_event_observations SET kind = 'read', summary = NULL, applied = NULL, "
                     "exit_code = NULL, terminal_repair_attempt = NULL, planned_item_id = NULL");
    exec(connection, std::string("UPDATE raw_event_observations SET ") + c.cells);
    auto feed = workspace_brain::load_feed(db_path(), "thread-v");
    ASSERT_FALSE(feed.has_value()) << c.cells;
    EXPECT_NE(feed.error().find(std::string(c.named) + ") holds"), std::string::npos) << feed.error();
  }
}

}  // namespace
