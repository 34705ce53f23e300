/*
 * Saves threads with upsert_thread and checks what the readers build from the stored rows: a
 * single thread document, the index of threads and the full state. A document is reassembled from
 * turns, events and observation rows, so it is not a byte copy of the input: some keys are added,
 * moved or dropped on the way. The index sorts threads, leaves out those bound to a job, and also
 * writes, because it replaces placeholder titles in the database. Damage to one observation row is
 * expected to stay within its own event.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "workspace_brain/observation_reader.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


class BrainReaderIntegration : public BrainTest {
 protected:
  void save(const Json& thread) { ok(upsert_thread(db_path(), UpsertThreadArgs{thread, std::nullopt, std::nullopt})); }
  // Throws on a missing thread, so the test ends there instead of reading an empty optional.
  Json thread(std::string_view id) {
    auto loaded = value_of(load_thread(db_path(), id));
    if (!loaded) throw std::runtime_error("no thread");
    return *loaded;
  }
};

// The first turn covers the cases of the rebuild: metadata that clashes with the turn's own keys,
// an observation with many kinds of content, one with an empty list, and an event of an unknown
// type. The second turn has metadata that is an array and a message without a role.
const char* OBSERVED_THREAD = R"({
  "id": "t-obs", "title": "Observed", "tags": ["x"], "ledger": [1], "activePlan": {"step": 2},
  "createdAt": "2024-01-01T00:00:00+00:00", "updatedAt": "2024-01-02T00:00:00+00:00",
  "turns": [
    {"id": "turn-a", "userMessage": {"content": "hi"}, "metadata": {"foo": 1, "id": "x", "toolCount": 99},
     "rawEvents": [
       {"id": "u1", "type": "message", "role": "user", "content": "hi"},
       {"id": "c1", "type": "tool_call", "toolCallId": "call-1", "name": "grep", "status": "done"},
       {"id": "c1:result", "type": "tool_result", "toolCallId": "call-1", "name": "grep", "result": "ok",
        "metadata": {"label": " Grep ", "wireKind": "search"},
        "observation": {"kind": "search", "exitCode": 0, "applied": false, "plannedItemId": "p",
          "paths": ["a", "b"], "queries": ["q"], "expandedFolders": ["src"], "resolvedTargets": ["t"],
          "files": [{"path": "a", "start": 1, "end": 2}], "edits": [{"path": "b", "operation": "patch"}],
          "completed_changes": [{"path": "c", "operation": "write", "contentChars": 5, "old_content": "o",
                                 "new_content": "n", "disk_diff": "@@ -7,1 +7,1 @@\n-o\n+n"}],
          "blocks": [{"id": "blk", "path": "a", "completeFile": true}], "contextBlocks": [{"id": "ctx"}],
          "sources": [{"url": "http://127.0.0.1/x", "title": "X"}],
          "expandedEntries": [{"path": "src/a", "kind": "file", "lineCount": 3}]}},
       {"id": "c2:result", "type": "tool_result", "toolCallId": "c2", "name": "grep",
        "observation": {"kind": "k", "paths": []}},
       {"id": "odd", "type": "progress"}
     ]},
    {"id": "turn-b", "metadata": [1], "rawEvents": [{"id": "u2", "type": "message", "content": "next"}]}
  ]})";

TEST_F(BrainReaderIntegration, ThreadDocumentReadsBackWhatWasSaved) {
  save(j(OBSERVED_THREAD));
  const Json doc = thread("t-obs");
  EXPECT_EQ(doc["title"], "Observed");
  EXPECT_EQ(doc["tags"], j(R"(["x"])"));
  EXPECT_EQ(doc["ledger"], j("[1]"));
  EXPECT_EQ(doc["activePlan"], j(R"({"step":2})"));
  // Fields that were not in the saved document are read back as null.
  EXPECT_EQ(doc["metadata"], Json());
  EXPECT_EQ(doc["model"], Json());
  ASSERT_EQ(doc["turns"].size(), 2u);

  const Json& first = doc["turns"][0];
  // Keys of a turn's metadata are lifted onto the turn, but its own fields win: foo comes through,
  // while the id "x" does not replace "turn-a".
  EXPECT_EQ(first["foo"], 1);
  EXPECT_EQ(first["id"], "turn-a");
  EXPECT_EQ(first["toolCount"], 1);  // recounted from the events, not the metadata's 99
  EXPECT_EQ(first["tokenUsage"], Json::object());
  EXPECT_FALSE(first.contains("metadata"));
  EXPECT_FALSE(first.contains("modelCallTraces"));

  const Json& events = first["rawEvents"];
  ASSERT_EQ(events.size(), 5u) << events.dump();
  // A message read back has more keys than were saved: an empty args object, and null for
  // observation, metadata and images.
  EXPECT_EQ(events[0], j(R"({"id":"u1","type":"message","role":"user","content":"hi","args":{},
                              "observation":null,"metadata":null,"images":null})"));
  // The label and wireKind move from the event's metadata to the event itself, and the label is
  // trimmed.
  EXPECT_EQ(events[2]["label"], "Grep");
  EXPECT_EQ(events[2]["wireKind"], "search");
  // Several values come back under more than one name: plannedItemId also as planned_item_id, and
  // a block's id also as editable_block_id. In a completed change, operation also fills kind, and
  // contentChars 5 also gives content_bytes 5 and bytes_written 5.
  EXPECT_EQ(events[2]["observation"], j(R"({
    "kind": "search", "exitCode": 0, "applied": false, "plannedItemId": "p", "planned_item_id": "p",
    "paths": ["a", "b"], "queries": ["q"], "expandedFolders": ["src"], "resolvedTargets": ["t"],
    "files": [{"path": "a", "start": 1, "end": 2}], "edits": [{"path": "b", "operation": "patch"}],
    "completed_changes": [{"path": "c", "operation": "write", "kind": "write", "contentChars": 5,
                           "content_bytes": 5, "bytes_written": 5, "old_content": "o", "new_content": "n",
                           "disk_diff": "@@ -7,1 +7,1 @@\n-o\n+n"}],
    "blocks": [{"id": "blk", "editable_block_id": "blk", "path": "a", "completeFile": true}],
    "contextBlocks": [{"id": "ctx", "editable_block_id": "ctx"}],
    "sources": [{"url": "http://127.0.0.1/x", "title": "X"}],
    "expandedEntries": [{"path": "src/a", "kind": "file", "lineCount": 3}]})"));
  // The empty paths list was saved but is not read back, so an empty list and a missing one look
  // the same afterwards.
  EXPECT_EQ(events[3]["observation"], j(R"({"kind":"k"})"));
  // An event of another type is rebuilt as a running tool call.
  EXPECT_EQ(events[4], j(R"({"id":"odd","type":"tool_call","toolCallId":"odd","name":"","args":{},
                              "status":"running","createdAt":""})"));
  EXPECT_EQ(doc["turns"][1]["rawEvents"][0].contains("role"), false);

  // The id is matched exactly here: a leading space finds nothing and is not trimmed away.
  EXPECT_EQ(value_of(load_thread(db_path(), " t-obs")), std::nullopt);
}

TEST_F(BrainReaderIntegration, BadObservationRowNullsOnlyItsOwnEvent) {
  save(j(OBSERVED_THREAD));
  {
    auto connection = raw(db_path());
    // SQLite holds the text 'seven' where a line number belongs, so reading this one block fails.
    exec(connection, "UPDATE raw_event_observation_blocks SET start_line = 'seven' WHERE block_id = 'blk'");
  }
  const Json doc = thread("t-obs");
  // The event keeps its place in the list and loses its whole observation, not just the bad block.
  // The next event's observation is intact.
  EXPECT_EQ(doc["turns"][0]["rawEvents"][2]["observation"], Json());
  EXPECT_EQ(doc["turns"][0]["rawEvents"][3]["observation"], j(R"({"kind":"k"})"));
}

TEST_F(BrainReaderIntegration, IndexSealsPlaceholderTitlesAndLeavesOrchestratorThreadsOut) {
  // The placeholder title is to be replaced by the first turn's message with its spaces collapsed.
  // The second turn's message must not be used.
  save(j(R"({"id": "untitled", "title": "New Chat", "updatedAt": "2024-03-01T00:00:00+00:00",
             "turns": [{"id": "u-t1", "userMessage": {"content": "  Fix   the login page please  "}},
                       {"id": "u-t2", "userMessage": "second"}]})"));
  // The next two threads have nothing to make a title from, one having no turns and the other a
  // message of spaces, so both keep their placeholder.
  save(j(R"({"id": "empty", "title": "New Chat", "updatedAt": "2024-02-01T00:00:00+00:00"})"));
  save(j(R"({"id": "blank-msg", "title": "Side chat", "updatedAt": "2024-01-15T00:00:00+00:00",
             "turns": [{"id": "b-t1", "userMessage": "   "}]})"));
  save(j(R"({"id": "job", "title": "Job", "metadata": {"tavrinJobId": "  job-1 "}})"));
  // A job id of spaces counts as none, so this thread stays in the index while the one above is
  // left out.
  save(j(R"({"id": "blank-job", "title": "Kept", "updatedAt": "2023-01-01T00:00:00+00:00",
             "metadata": {"tavrinJobId": "  "}})"));
  // This createdAt is later than the other times here, so the thread would come first if sorting
  // fell back on it.
  save(j(R"({"id": "odd-time", "title": "Odd", "updatedAt": "not a time", "createdAt": "2024-05-01T00:00:00Z"})"));
  save(j(R"({"id": "no-time", "title": "Old"})"));
  ok(save_thread_map(db_path(), j(R"({"__workspace__": "untitled"})")));

  const auto index = value_of(load_index(db_path())).to_json();
  std::vector<std::string> order;
  for (const auto& entry : index["threads"]) order.push_back(entry["id"].get<std::string>());
  // The newest updatedAt comes first, and the two threads without a usable one come last.
  EXPECT_EQ(order, (std::vector<std::string>{"untitled", "empty", "blank-msg", "blank-job", "no-time", "odd-time"}));
  EXPECT_EQ(Json::parse(index["threads"][0].dump()), Json::parse(R"({"id":"untitled","title":"Fix the login page please",
      "summary":"","status":"active","model":null,"createdAt":null,"updatedAt":"2024-03-01T00:00:00+00:00",
      "turnCount":2})"));
  EXPECT_EQ(index["threads"][1]["title"], "New Chat");
  EXPECT_EQ(index["threads"][1]["turnCount"], 0);
  EXPECT_EQ(index["threads"][2]["title"], "Side chat");
  // The text is compared here because key order matters: the 11 characters are the opening brace,
  // the quoted key and the colon.
  EXPECT_EQ(platform::dump_compact(index).substr(0, 11), R"({"threads":)");
  EXPECT_EQ(index["tabThreadMap"], platform::OrderedJson::parse(R"({"__workspace__":"untitled"})"));
  EXPECT_EQ(index["project"], nullptr);

  // Sealed for good: the title is in the row now.
  auto connection = raw(db_path());
  // Reading the row directly shows that load_index stored the title and did not just put it in its
  // result.
  EXPECT_EQ(text(connection, "SELECT title FROM threads WHERE id = 'untitled'"), "Fix the login page please");

  const auto state = value_of(load_state(db_path()));
  // Seven threads were saved, and the one bound to a job is left out here too. The entries are
  // whole documents with their turns, not the index's short form.
  ASSERT_EQ(state.threads.size(), 6u);
  EXPECT_EQ(state.threads[0]["turns"].size(), 2u);
  for (const auto& doc : state.threads) EXPECT_NE(doc["id"], "job");
}

TEST_F(BrainReaderIntegration, FreshDatabaseGivesAnEmptyState) {
  const auto state = value_of(load_state(db_path()));
  // With nothing saved, the keys are still there, with an empty list, an empty map and a null
  // project.
  EXPECT_EQ(platform::dump_compact(state.to_json()), R"({"threads":[],"tabThreadMap":{},"project":null})");
  EXPECT_EQ(value_of(load_thread(db_path(), "nothing")), std::nullopt);
}

}  // namespace
