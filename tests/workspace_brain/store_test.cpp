/*
 * Writes whole threads with upsert_thread and single turns with upsert_turn, then checks what
 * load_feed returns and which rows the tables hold. One large JSON thread serves several tests; it
 * packs unusual events, numbers and paths into two turns so that a single save covers them. Tests
 * that look at rows do so through a connection separate from the store call, so they see what was
 * committed. Saving again has to replace the earlier rows of the same thread or turn, and a failed
 * save has to leave them as they were.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "platform/time/clock.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/title_rule.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


// The helpers keep no connection between calls, so a test that runs several queries holds on to
// the one it got from opened().
class BrainStoreIntegration : public BrainTest {
 protected:
  Connection opened() { return value_of(workspace_brain::open(db_path())); }

  // Passes neither a tab map nor a project, which leaves tab_thread_map empty; the tests that
  // count its rows rely on that.
  void save(const Json& thread) { ok(upsert_thread(db_path(), UpsertThreadArgs{thread, std::nullopt, std::nullopt})); }

  // The items as sorted objects. What the window gets must already be in
  // that order, at every depth, so each one is checked on the way.
  std::vector<Json> feed(std::string_view thread_id) {
    std::vector<Json> items;
    // OrderedJson keeps the key order of the loader's text, while converting to Json sorts the
    // keys. Equal dumps therefore show that the text was sorted already: {"b":1,"a":2} would come
    // back as {"a":2,"b":1} and fail here.
    for (const auto& item : platform::OrderedJson::parse(value_of(load_feed(db_path(), thread_id)))) {
      items.emplace_back(item);
      EXPECT_EQ(platform::dump_compact(item), platform::dump_compact(items.back()));
    }
    return items;
  }

  // One line per item, enough to see order, grouping and the joined result.
  static std::vector<std::string> outline(const std::vector<Json>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
      // The four fields read here must be present in an item. Status and result are tested with
      // contains first, because operator[] on a const Json must not be given a missing key.
      std::string line = item["turnId"].get<std::string>() + "#" + std::to_string(item["eventIndex"].get<int>()) +
                         " " + item["type"].get<std::string>() + " " + item["id"].get<std::string>();
      if (item.contains("status")) line += " status=" + item["status"].get<std::string>();
      if (item.contains("result")) line += " result=" + item["result"].get<std::string>();
      lines.push_back(line);
    }
    return lines;
  }
};

// Positions in rawEvents matter: tests name events by turn and index, so inserting one shifts
// storage ids such as turn-b:1, the sort key and the outline. Turn-a covers metadata, token usage,
// model traces and a detailed observation; turn-b covers how calls and results are paired.
const char* FULL_THREAD = R"({
  "id": "thread-1", "title": "Demo", "tags": ["x"], "metadata": {"tavrinJobId": "job"},
  "createdAt": "2024-01-01T00:00:00+00:00",
  "turns": [
    {"id": "turn-a", "userMessage": {"content": "hi"}, "model": "m-1", "completedAt": "C1",
     "tokenUsage": {"prompt": 10, "completion": 5, "cached": 4},
     "metadata": {"keep": 1, "modelCallTraces": [{"ignored": true}]},
     "modelCallTraces": [{"iteration": -3, "messageCount": 4,
        "response": {"model": "m-resp", "usage": {"prompt_tokens": 7, "total_tokens": 12.5}, "assistantChars": 9},
        "toolCalls": [], "availableTools": ["a"]},
       {"response": {"toolCalls": [{"id": "x"}]}}],
     "rawEvents": [
       {"id": "u1", "type": "message", "role": "user", "content": "hi", "metadata": {"ephemeralForModel": true}},
       {"id": "r1", "type": "message", "role": "assistant", "content": "thinking", "metadata": {"reasoning": true}},
       {"id": "a1", "type": "message", "role": "assistant", "content": "hidden", "metadata": {"ephemeralForModel": 1}},
       {"id": "c1", "type": "tool_call", "toolCallId": "call-1", "name": "write_file", "status": "running",
        "args": {"path": "a.txt", "content": "héllo"}, "label": " Write a.txt "},
       {"id": "c1:result", "type": "tool_result", "toolCallId": "call-1", "name": "write_file", "status": "done",
        "result": "written", "metadata": {"wireKind": "mutation"},
        "observation": {"kind": " edit ", "exitCode": -1, "applied": true, "rejected": false,
          "plannedItemId": "p-1", "searchedFiles": "3", "searched_files": 3, "matchCount": 18446744073709551615,
          "paths": ["a", "", " b ", 3], "queries": ["q"],
          "files": [{"path": "a.txt", "editRange": {"start": 3, "end": 9}, "start": 1, "contentChars": 12.0,
                     "content_bytes": 12}],
          "completed_changes": [{"path": "a.txt", "operation": "write", "contentChars": 120,
                                 "old_content": "x\r\ny", "new_content": "z"}]}},
       {"id": "a2", "type": "message", "role": "assistant", "content": "done"}
     ]},
    {"id": "turn-b", "userMessage": "again",
     "rawEvents": [
       {"id": "u2", "type": "message", "role": "user", "content": "again"},
       {"id": "s1", "type": "system", "role": "assistant", "content": "note"},
       {"id": "pending", "type": "tool_call", "toolCallId": "", "name": "read_file"},
       {"id": "old1", "type": "tool_result", "toolCallId": "pending", "status": "done", "result": "first"},
       {"id": "old2", "type": "tool_result", "toolCallId": "pending", "status": "done", "result": "second"},
       {"id": "orphan", "type": "tool_result", "toolCallId": "nobody", "error": "boom"},
       {"id": "n1", "type": "tool_result", "result": "null-a"},
       {"id": "n2", "type": "tool_result", "result": "null-b"},
       {"id": "legacy", "type": "message", "name": "terminal_run", "result": "ok"},
       {"id": "blank-name", "type": "message", "name": ""},
       {"id": "waiting", "type": "tool_call", "toolCallId": "call-w", "name": "grep"},
       {"id": "queued", "type": "tool_call", "toolCallId": "call-q", "name": "grep", "status": "queued"}
     ]}
  ]})";

TEST_F(BrainStoreIntegration, SavedThreadLoadsBackAsItsFeed) {
  save(j(FULL_THREAD));
  const auto items = feed("thread-1");
  // Gaps in the numbers are events that were joined or dropped. In turn-a, a1 is hidden by
  // ephemeralForModel although the same flag leaves the user message u1 visible, and the result at
  // 4 is folded into the call at 3. In turn-b, an empty toolCallId falls back to the event id
  // "pending", which old1 and old2 both answer; the later one wins. Results without a call id
  // likewise collapse to the last, n2. The blank name drops event 9, and a call with neither
  // result nor status counts as running.
  EXPECT_EQ(outline(items), (std::vector<std::string>{
                                "turn-a#0 user u1",
                                "turn-a#1 text r1",
                                "turn-a#3 tool call-1 status=done result=written",
                                "turn-a#5 text a2",
                                "turn-b#0 user u2",
                                "turn-b#1 system s1",
                                "turn-b#2 tool pending status=done result=second",
                                "turn-b#5 tool nobody status=error",
                                "turn-b#7 tool n2 status=done result=null-b",
                                "turn-b#8 tool legacy status=done result=ok",
                                "turn-b#10 tool call-w status=running",
                                "turn-b#11 tool call-q status=queued",
                            }));

  const Json& tool = items[2];
  // The joined item keeps the call's position, 3, and takes status and result from event 4. In
  // args, contentChars is 6 because "héllo" is six bytes in UTF-8. Usage is derived: 10 + 5 = 15
  // total and 10 - 4 = 6 fresh prompt tokens. In the observation, kind is trimmed, 12.0 becomes
  // 12, and matchCount, which exceeds a signed 64-bit integer, is left out. The changed file shows
  // its counts but not its old and new text.
  EXPECT_EQ(tool, j(R"({
    "id": "call-1", "threadId": "thread-1", "turnId": "turn-a", "turnOrdinal": 0, "eventIndex": 3,
    "type": "tool", "role": "assistant", "name": "write_file", "status": "done", "result": "written",
    "args": {"path": "a.txt", "contentChars": 6},
    "wireKind": "mutation",
    "metadata": {"wireKind": "mutation", "turnCompletedAt": "C1", "model": "m-1", "toolCount": 1,
                 "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15, "cached_tokens": 4,
                           "fresh_prompt_tokens": 6}},
    "observation": {"kind": "edit", "exitCode": -1, "applied": true, "rejected": false,
                    "plannedItemId": "p-1", "planned_item_id": "p-1", "searchedFiles": 3,
                    "paths": ["a", "b"], "queries": ["q"],
                    "files": [{"path": "a.txt", "editable_block_id": null, "operation": null, "mode": null,
                               "status": null, "contentHash": null, "contentChars": 12, "replacementChars": null,
                               "oldContentChars": null}],
                    "completed_changes": [{"path": "a.txt", "editable_block_id": null, "kind": "write",
                               "operation": "write", "mode": null, "status": null, "contentHash": null,
                               "contentChars": 120, "content_bytes": 120, "replacementChars": null,
                               "oldContentChars": null}]}
  })"));

  // The result's metadata wins over the call's, so the call's label is not
  // shown; a user message gets no turn data; a reasoning item is "text".
  EXPECT_EQ(items[0]["metadata"], j(R"({"ephemeralForModel": true})"));
  EXPECT_EQ(items[1]["metadata"]["reasoning"], true);
  EXPECT_EQ(items[1]["metadata"]["model"], "m-1");
  // This user message came without metadata, so the key is absent rather than null or an empty
  // object.
  EXPECT_FALSE(items[4].contains("metadata"));
  // The event says role "assistant", but its type "system" decides the role shown.
  EXPECT_EQ(items[5]["role"], "system");
  // An unknown thread yields an empty array, not an error.
  EXPECT_EQ(feed("no-such-thread"), std::vector<Json>{});

  auto connection = opened();
  // The thread carries no updatedAt, so createdAt stands in for it.
  EXPECT_EQ(text(connection, "SELECT updated_at FROM threads"), "2024-01-01T00:00:00+00:00");
  // The traces are stripped from the turn's metadata before it is stored, while unrelated keys
  // stay.
  EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns WHERE id = 'turn-a'"), R"({"keep":1})");
  // A storage id is the turn id, a colon and the event's index; the id column keeps the event's
  // own id.
  EXPECT_EQ(text(connection, "SELECT id FROM raw_events WHERE storage_id = 'turn-b:1'"), "s1");
  // CRLF in the old text is stored as LF. Both texts are kept in this table even though the feed
  // item omits them.
  EXPECT_EQ(text(connection, "SELECT old_content || '|' || new_content FROM raw_event_observation_files "
                             "WHERE relation = 'completed_changes'"),
            "x\ny|z");
  // An ordinal is the position in the incoming list, so dropped entries leave gaps: "a" is 0, the
  // empty string at 1 is skipped, " b " at 2 is trimmed, and the number at 3 is skipped.
  EXPECT_EQ(text(connection, "SELECT group_concat(ordinal || ':' || path) FROM raw_event_observation_paths "
                             "WHERE relation = 'paths'"),
            "0:a,2:b");
  // The nested editRange wins over the plain start of 1 beside it.
  EXPECT_EQ(text(connection, "SELECT start_line || '-' || end_line FROM raw_event_observation_files "
                             "WHERE relation = 'files'"),
            "3-9");
  // Model, token and character counts come from the trace's response. The fractional total of 12.5
  // is stored as 0, while the negative iteration is kept. An empty toolCalls array means no tool
  // calls.
  EXPECT_EQ(text(connection, "SELECT iteration || ' ' || model || ' ' || prompt_tokens || ' ' || total_tokens || ' ' "
                             "|| message_count || ' ' || assistant_chars || ' ' || had_tool_calls || ' ' || "
                             "tool_calls_json FROM model_call_traces WHERE trace_index = 0"),
            "-3 m-resp 7 0 4 9 0 []");
  // This trace has no toolCalls of its own, so the list inside its response is used.
  EXPECT_EQ(text(connection, "SELECT had_tool_calls || ' ' || tool_calls_json FROM model_call_traces "
                             "WHERE trace_index = 1"),
            R"(1 [{"id":"x"}])");
  // Turn and event index are padded to twelve digits so that sorting the key as text gives numeric
  // order, with 2 before 10.
  EXPECT_EQ(text(connection, "SELECT display_group_id || ' ' || sort_key FROM conversation_feed_ui_v1 "
                             "WHERE item_id = 'call-1'"),
            "turn-a:assistant 000000000000.000000000003");
}

// A file written without foreign-key enforcement can keep events whose turn
// is gone. They have no place in the feed, and must not break the rest of it.
TEST_F(BrainStoreIntegration, EventsWhoseTurnRowIsGoneAreLeftOutOfTheFeed) {
  save(j(FULL_THREAD));
  const auto whole = outline(feed("thread-1"));
  {
    auto connection = raw(db_path());
    // With enforcement off the delete does not cascade, so the six events of turn-a stay behind.
    // The count below confirms that; without it the test could pass with no orphaned events at
    // all.
    exec(connection, "PRAGMA foreign_keys = OFF; DELETE FROM turns WHERE id = 'turn-a';");
    ASSERT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events WHERE turn_id = 'turn-a'"), 6);
  }
  // The first four outline entries belong to turn-a. The assertion after this catches a wrong
  // offset if FULL_THREAD changes.
  const std::vector<std::string> turn_b(whole.begin() + 4, whole.end());
  ASSERT_EQ(turn_b.front(), "turn-b#0 user u2");
  EXPECT_EQ(outline(feed("thread-1")), turn_b);
}

TEST_F(BrainStoreIntegration, SavingTwiceLeavesIdenticalRowsAndDeletingCascades) {
  save(j(FULL_THREAD));
  auto connection = opened();
  // In SQL, joining text with NULL gives NULL, and group_concat skips NULLs, so without ifnull the
  // events that have no metadata would vanish from the comparison.
  const auto snapshot = [&] {
    return text(connection, "SELECT group_concat(storage_id || id || type || ifnull(metadata_json, '-'), ';') "
                            "FROM (SELECT * FROM raw_events ORDER BY storage_id)");
  };
  const auto first = snapshot();
  save(j(FULL_THREAD));
  EXPECT_EQ(snapshot(), first);

  ok(save_thread_map(db_path(), j(R"({"__workspace__": "thread-1"})")));
  // Just the thread row is named here; the child tables empty through foreign keys, which need
  // enforcement on the connection that opened() returned.
  exec(connection, "DELETE FROM threads WHERE id = 'thread-1'");
  for (const char* table : {"turns", "raw_events", "model_call_traces", "raw_event_observations",
                            "raw_event_observation_paths", "raw_event_observation_files"}) {
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }
  // The tab map is not part of the cascade, so its entry outlives the thread it names.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM tab_thread_map"), 1);
}

TEST_F(BrainStoreIntegration, ThreadWithoutTurnsArrayLosesItsTurns) {
  save(j(FULL_THREAD));
  // A turns value that is not an array counts as no turns. The save replaces instead of merging,
  // so the title "Demo" and the tag "x" also give way to defaults.
  save(j(R"({"id": "thread-1", "turns": "none"})"));
  auto connection = opened();
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM turns"), 0);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events"), 0);
  EXPECT_EQ(text(connection, "SELECT title || '|' || tags_json || '|' || status FROM threads"), "New Chat|[]|active");
}

TEST_F(BrainStoreIntegration, FailedThreadSaveLeavesTheFileAsItWas) {
  save(j(FULL_THREAD));
  auto broken = j(FULL_THREAD);
  broken["title"] = "Changed";
  // The fault sits in the second turn, after a changed title and a valid first turn. A save that
  // was not atomic could leave those behind, together with the tab map entry passed below.
  broken["turns"][1].erase("id");
  auto saved = upsert_thread(db_path(), UpsertThreadArgs{broken, j(R"({"s": "t"})"), j(R"("p")")});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "turn.id is required");
  auto connection = opened();
  EXPECT_EQ(text(connection, "SELECT title FROM threads"), "Demo");
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM turns"), 2);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM tab_thread_map"), 0);

  // A numeric id is refused just like an absent one.
  auto no_id = upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": 5})"), std::nullopt, std::nullopt});
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error(), "thread.id is required");
}

TEST_F(BrainStoreIntegration, UpsertArgsStoreTabMapAndProject) {
  // The reader accepts the arguments as an array in the order thread, tab map, project, as well as
  // an object with named fields.
  auto args = value_of(UpsertThreadArgs::json_reader().read_value(
      j(R"([{"id": "thread-9", "updatedAt": "1700000000000"}, {"a": "thread-9", "b": 5}, "proj"])")));
  ok(upsert_thread(db_path(), args));
  auto connection = opened();
  // The entry "b" is dropped because its value is not a string.
  EXPECT_EQ(text(connection, "SELECT group_concat(scope || '=' || thread_id) FROM tab_thread_map"), "a=thread-9");
  // The project is stored as JSON text, so a plain string keeps its quotes.
  EXPECT_EQ(text(connection, "SELECT value_json FROM meta WHERE key = 'workspace'"), "\"proj\"");
  // A string of digits is read as milliseconds since the epoch and stored as an ISO time in UTC.
  EXPECT_EQ(text(connection, "SELECT updated_at FROM threads"), "2023-11-14T22:13:20+00:00");

  // A blank id is a successful call that changes nothing, so the entry for "a" is still there.
  ok(persist_desk_thread_id(db_path(), "  "));
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM tab_thread_map"), 1);
  // A real id is trimmed and replaces the whole map, not just one scope. No thread-10 was saved,
  // so the map may name a thread that has no row.
  ok(persist_desk_thread_id(db_path(), " thread-10 "));
  EXPECT_EQ(text(connection, "SELECT group_concat(scope || '=' || thread_id) FROM tab_thread_map"),
            "__workspace__=thread-10");

  auto missing = UpsertThreadArgs::json_reader().read_value(j(R"({"project": 1})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `thread`");
}

TEST_F(BrainStoreIntegration, GrowingTurnSnapshotsLeaveOneRowSet) {
  platform::time::ManualClock clock(1'700'000'000'000);
  const std::string long_text = "please fix the failing build in the parser module today";
  Json turn = j(R"({"id": "turn-1", "rawEvents": []})");
  turn["userMessage"] = {{"content", long_text}};
  // Each pass sends the whole turn again with one more event, as a turn in progress would. Rows
  // must be replaced: appending them would leave 1 + 2 + 3 + 4 + 5 = 15 events instead of 5.
  for (int events = 1; events <= 5; ++events) {
    turn["rawEvents"].push_back({{"id", "e" + std::to_string(events)}, {"type", "tool_call"},
                                 {"observation", {{"paths", {"p"}}}}});
    ok(upsert_turn(db_path(), " thread-1 ", turn, clock));
    clock.advance(std::chrono::milliseconds(1000));
  }
  auto connection = opened();
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM turns"), 1);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events"), 5);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_event_observation_paths"), 5);
  EXPECT_EQ(count(connection, "SELECT tool_count FROM turns"), 5);
  // The padded thread id was trimmed, or this lookup would find no row. The 55-character message
  // is cut to 41 characters plus three dots, 44 in total, even in the middle of a word.
  EXPECT_EQ(text(connection, "SELECT title FROM threads WHERE id = 'thread-1'"),
            long_text.substr(0, 41) + "...");
  // The fifth call ran with the clock at 22:13:24, yet both times are still those of the first
  // call.
  EXPECT_EQ(text(connection, "SELECT created_at || ' ' || updated_at FROM threads"),
            "2023-11-14T22:13:20+00:00 2023-11-14T22:13:20+00:00");

  // A new turn takes the next index, while sending turn-1 again keeps its index 0. Its new
  // snapshot has no rawEvents, which clears the five stored events, and the second message does
  // not retitle the thread.
  ok(upsert_turn(db_path(), "thread-1", j(R"({"id": "turn-2", "userMessage": "second"})"), clock));
  ok(upsert_turn(db_path(), "thread-1", j(R"({"id": "turn-1"})"), clock));
  EXPECT_EQ(text(connection, "SELECT group_concat(id || ':' || turn_index) FROM (SELECT * FROM turns ORDER BY id)"),
            "turn-1:0,turn-2:1");
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events WHERE turn_id = 'turn-1'"), 0);
  EXPECT_EQ(text(connection, "SELECT title FROM threads"), long_text.substr(0, 41) + "...");

  auto no_id = upsert_turn(db_path(), "thread-1", j(R"({"id": 1})"), clock);
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error(), "turn.id is required for upsert_turn");
}

TEST_F(BrainStoreIntegration, FirstTurnTitlesOnlyPlaceholderThreads) {
  // The match on placeholder titles is exact: "New Thread" is replaced by the message, but
  // lower-case "new chat" is treated as a chosen title. An empty message on a new thread falls
  // back to "New Chat".
  struct Case {
    const char* existing;  // nullptr: no thread yet
    const char* message;
    const char* title;
  } cases[] = {
      {nullptr, "", "New Chat"},
      {nullptr, "hello there", "hello there"},
      {"New Thread", "hello there", "hello there"},
      {"new chat", "hello there", "new chat"},
      {"My own title", "hello there", "My own title"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string thread_id = "thread-" + std::to_string(n++);
    if (c.existing) save(Json{{"id", thread_id}, {"title", c.existing}});
    // The turn id is built from the thread id so that the cases, which share one database, do not
    // write the same turn.
    ok(upsert_turn(db_path(), thread_id, Json{{"id", thread_id + "-turn"}, {"userMessage", c.message}}));
    auto connection = opened();
    auto statement = connection.query("SELECT title FROM threads WHERE id = ?", thread_id).value();
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.column_text(0).value(), c.title) << thread_id;
  }
}

TEST_F(BrainStoreIntegration, ApplyTitleHonoursTheExpectedOldTitle) {
  save(j(R"({"id": "thread-1", "title": "Provisional"})"));
  auto connection = opened();
  // A refusal is a false value, not an error. "Provisional" is replaced only when the caller names
  // it as the expected old title, and that name is trimmed before comparing, so the third call
  // succeeds.
  EXPECT_FALSE(value_of(apply_title_if_unlocked(connection, "thread-1", "Topic", std::nullopt)));
  EXPECT_FALSE(value_of(apply_title_if_unlocked(connection, "thread-1", "Topic", std::string("Other"))));
  EXPECT_TRUE(value_of(apply_title_if_unlocked(connection, "thread-1", "Topic", std::string(" Provisional "))));
  EXPECT_FALSE(value_of(apply_title_if_unlocked(connection, "  ", "Topic", std::nullopt)));
  // The expected title matches by now, so it is the empty new title that makes this call refuse.
  EXPECT_FALSE(value_of(apply_title_if_unlocked(connection, "thread-1", "", std::string("Topic"))));
  EXPECT_EQ(text(connection, "SELECT title FROM threads"), "Topic");
}

}  // namespace
