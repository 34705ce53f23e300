/*
 * Runs tombstone_whiteboard against a database seeded with one thread, then reads the stored
 * metadata_json back with plain SQL instead of relying on the reply alone. Each test starts from
 * the same five raw events in one turn, so the rows that gain whiteboardDeletedAt show which ones
 * a request matched. One test covers the requests that stamp rows, the other the requests refused
 * with an exact message.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/whiteboard_tombstone.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


class BrainTombstoneIntegration : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    // Only "wb:result" starts out with metadata; the other rows read back as NULL until something
    // stamps them. "wb2" carries the prefixed tool name and "bare" has no toolCallId, so each
    // needs its own way of matching.
    ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "th", "title": "T", "turns": [{"id": "tu", "rawEvents": [
        {"id": "wb", "type": "tool_call", "toolCallId": "call-1", "name": "explain_with_whiteboard"},
        {"id": "wb:result", "type": "tool_result", "toolCallId": "call-1", "name": "explain_with_whiteboard",
         "status": "done", "metadata": {"label": "Board", "wireKind": "board"}},
        {"id": "wb2", "type": "tool_result", "toolCallId": "call-1", "name": "user.explain_with_whiteboard",
         "status": "done"},
        {"id": "bare", "type": "tool_result", "name": "explain_with_whiteboard", "status": "done"},
        {"id": "other", "type": "tool_result", "toolCallId": "call-2", "name": "grep", "status": "done"}]}]})"),
                                                  std::nullopt, std::nullopt}));
  }
  std::optional<std::string> metadata_of(const char* id) {
    auto connection = raw(db_path());
    return text(connection, std::string("SELECT metadata_json FROM raw_events WHERE id = '") + id + "'");
  }
};

TEST_F(BrainTombstoneIntegration, MarksEveryMatchingWhiteboardResult) {
  // The padded turn and call ids must still match, so they have to be trimmed before the lookup.
  const auto result = value_of(tombstone_whiteboard(db_path(), TombstoneWhiteboardArgs{"th", " tu ", " call-1 "}));
  const Json first = Json::parse(*metadata_of("wb:result"));
  EXPECT_EQ(first["label"], "Board");
  const Json second = Json::parse(*metadata_of("wb2"));
  // "wb2" had no metadata, so the stamp is its only key, while the first row keeps its label
  // beside the stamp.
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(first["whiteboardDeletedAt"], second["whiteboardDeletedAt"]);
  EXPECT_NE(first["whiteboardDeletedAt"].get<std::string>().find("+00:00"), std::string::npos);
  EXPECT_EQ(metadata_of("wb"), std::nullopt);  // the call itself is untouched
  EXPECT_EQ(result["thread"]["id"], "th");
  EXPECT_TRUE(result["feed"].is_array());

  // Found by its event id when it has no tool call id.
  value_of(tombstone_whiteboard(db_path(), TombstoneWhiteboardArgs{"th", "tu", "bare"}));
  EXPECT_TRUE(Json::parse(*metadata_of("bare")).contains("whiteboardDeletedAt"));
}

TEST_F(BrainTombstoneIntegration, Refusals) {
  struct Case {
    TombstoneWhiteboardArgs args;
    const char* error;
  };
  // Fields run thread, turn, tool call. A blank thread id counts as missing. "call-2" is a
  // finished result in the right turn but belongs to grep, and "wb" is the event id of a call, not
  // of a result.
  const Case cases[] = {
      {{" ", "tu", "call-1"}, "threadId, turnId, and toolCallId are required to tombstone a whiteboard."},
      {{"th", "tu", "call-2"}, "No whiteboard tool result matched that turn and tool call."},
      {{"th", "tu", "wb"}, "No whiteboard tool result matched that turn and tool call."},
      {{"th", "other-turn", "call-1"}, "No whiteboard tool result matched that turn and tool call."},
      {{"ghost", "tu", "call-1"}, "Whiteboard tombstone: thread vanished after update"},
  };
  for (const auto& c : cases) EXPECT_EQ(tombstone_whiteboard(db_path(), c.args).error(), c.error);
  EXPECT_EQ(metadata_of("other"), std::nullopt);
}

}  // namespace
