#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/feed_loader.hpp"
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
    for (const auto& item : value_of(workspace_brain::load_feed(db_path(), thread_id))) {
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

}  // namespace
