/*
 * Exercises the journal of workspace changes: recording a mutation, finding the latest one,
 * marking it rolled back and deleting it with its thread. A record goes in as JSON and is spread
 * over a mutation row, a row per file and snapshots of the texts, which are shared by content
 * hash. The tests therefore check both what the journal reads back and how many rows remain in
 * each table. Rolling back is two steps for the caller, recording the undo as a mutation of its
 * own and then marking the undone one. Recording and marking also clear out what is no longer
 * needed, both snapshots and kept copies on disk.
 */
#include "workspace_brain/journal/mutation_journal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/brain_fixture.hpp"
#include "platform/hashes/hashes.hpp"
#include "platform/time/time.hpp"

namespace {

using brain_test::BrainTest;
using brain_test::Json;
namespace fs = std::filesystem;
namespace wm = workspace_brain::journal;

// The hash expected as beforeSha256 for a file recorded without any beforeContent.
const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Holds just the three members most tests need. Operation, mode and block id are left out, so
// those tests run on the journal's defaults, such as "modify" for the operation.
Json file(std::string path, std::string before, std::string after) {
  return Json{{"path", std::move(path)}, {"beforeContent", std::move(before)}, {"afterContent", std::move(after)}};
}

// Carries no thread, turn or tool name. Tests that need them set threadId, turnId or toolName on
// the result before recording it.
Json mutation(std::string id, std::string created_at, Json files) {
  return Json{{"id", std::move(id)}, {"createdAt", std::move(created_at)}, {"files", std::move(files)}};
}

class MutationJournalTest : public BrainTest {
 protected:
  // For records that must be accepted. Tests of refusals call wm::record_mutation themselves to
  // look at the error.
  void record(const Json& record) { brain_test::ok(wm::record_mutation(db_path(), record)); }
  // Without a path this asks for the newest change to any file.
  Json latest(std::optional<std::string> path = std::nullopt) {
    return brain_test::value_of(wm::latest_mutation(db_path(), path));
  }
  std::int64_t rows(std::string_view table) {
    auto connection = raw(db_path());
    // A table name cannot be bound as an SQL parameter, so it is joined into the text; callers
    // pass literals.
    return count(connection, "SELECT count(*) FROM " + std::string(table));
  }
};

// Only the pair \r\n becomes \n, in one pass, so "a\r\r\nb" keeps its first \r. Sizes are those of
// the normalised text: "one\r\ntwo\r\n" is 10 bytes going in and 8 stored. Lines are the \n
// characters plus one, which makes 3 for "one\ntwo\n", except that empty text has 0 lines.
TEST(MutationSnapshot, NormalisesLineEndsAndCountsLines) {
  struct Case {
    const char* text;
    const char* content;
    std::uint64_t bytes;
    std::uint64_t lines;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"one", "one", 3, 1},
      {"one\ntwo\n", "one\ntwo\n", 8, 3},
      {"one\r\ntwo\r\n", "one\ntwo\n", 8, 3},
      {"a\r\r\nb", "a\r\nb", 4, 2},
      {"lone\rcr", "lone\rcr", 7, 1},
  };
  for (const auto& c : cases) {
    auto snapshot = wm::snapshot_record(c.text);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->content, c.content) << c.text;
    EXPECT_EQ(snapshot->byte_length, c.bytes) << c.text;
    EXPECT_EQ(snapshot->line_count, c.lines) << c.text;
    EXPECT_EQ(snapshot->id, "sha256:" + snapshot->sha256);
    EXPECT_EQ(snapshot->sha256, *platform::hashes::sha256_hex(c.content));
  }
  // Texts that differ only in line ends get one id and so can share one snapshot.
  EXPECT_EQ(wm::snapshot_record("x\r\ny")->id, wm::snapshot_record("x\ny")->id);
}

// Outer blanks go, backslashes become slashes and the path starts with exactly one slash. Inner
// double slashes are halved in a single pass, so "a///b" still holds a pair afterwards, as
// "/a//b".
TEST(MutationPath, NormalisesToOneWorkspaceForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"src\\main.rs", "/src/main.rs"}, {"/src/main.rs", "/src/main.rs"},
      {"  ///src//a.rs ", "/src/a.rs"},  {"a///b", "/a//b"},
      {"///", "/"},                      {"\\\\x", "/x"},
  };
  for (const auto& [path, stored] : cases) EXPECT_EQ(wm::normalize_mutation_path(path), stored) << path;
}

TEST_F(MutationJournalTest, RefusesIncompleteRecordsWithoutLeavingAnything) {
  struct Case {
    Json record;
    std::string_view error;
  };
  // Each record has one fault. An id that is blank, of the wrong type or absent gives one and the
  // same error, and so does a files member that is empty, not an array or absent.
  const Case cases[] = {
      {Json{{"id", "  "}, {"files", Json::array({file("a", "", "x")})}}, "mutation.id is required"},
      {Json{{"id", 7}, {"files", Json::array({file("a", "", "x")})}}, "mutation.id is required"},
      {Json{{"files", Json::array({file("a", "", "x")})}}, "mutation.id is required"},
      {Json{{"id", "m1"}, {"files", Json::array()}}, "mutation.files is required"},
      {Json{{"id", "m1"}, {"files", "a"}}, "mutation.files is required"},
      {Json{{"id", "m1"}}, "mutation.files is required"},
  };
  for (const auto& c : cases) {
    auto recorded = wm::record_mutation(db_path(), c.record);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), c.error) << c.record.dump();
  }
  EXPECT_FALSE(fs::exists(db_path())) << "no database is opened for a refused record";

  // The first file is good and the second has a blank path. The record is refused as a whole, so
  // not even the good file or its snapshots may remain.
  auto bad_second = wm::record_mutation(
      db_path(), mutation("m1", "2026-01-01T00:00:00+00:00",
                          Json::array({file("a.txt", "old", "new"), Json{{"path", " "}}})));
  ASSERT_FALSE(bad_second);
  EXPECT_EQ(bad_second.error(), "mutation file path is required");
  EXPECT_EQ(rows("workspace_mutations"), 0);
  EXPECT_EQ(rows("workspace_mutation_files"), 0);
  EXPECT_EQ(rows("file_snapshots"), 0);
}

TEST_F(MutationJournalTest, LatestMutationCarriesEveryFileWithItsSnapshots) {
  // The files go in as b, then a, and are expected back sorted by path. The first one leaves out
  // beforeContent, pads its mode, and uses a backslash and a \r\n, all of which come back
  // normalised.
  Json stored = mutation("m1", "2026-01-01T10:00:00+00:00",
                         Json::array({Json{{"path", "src\\b.rs"},
                                           {"afterContent", "fn b() {}\r\n"},
                                           {"mode", " replace "},
                                           {"range", {{"start", 1}}},
                                           {"args", nullptr}},
                                      file("/a.rs", "old\n", "new\n")}));
  stored["threadId"] = "thread-1";
  stored["summary"] = {{"why", "rename"}};
  stored["toolCallId"] = "call-9";
  record(stored);

  // The tool name, the status and the operation were not given in the record; these are the
  // defaults. turnId comes back as an explicit null.
  Json expected = {{"id", "m1"},
                   {"threadId", "thread-1"},
                   {"turnId", nullptr},
                   {"toolName", "workspace_mutation"},
                   {"status", "applied"},
                   {"createdAt", "2026-01-01T10:00:00+00:00"},
                   {"summary", {{"why", "rename"}}},
                   {"files",
                    {{{"path", "/a.rs"},
                      {"operation", "modify"},
                      {"mode", nullptr},
                      {"blockId", nullptr},
                      {"beforeContent", "old\n"},
                      {"afterContent", "new\n"},
                      {"beforeSha256", *platform::hashes::sha256_hex("old\n")},
                      {"afterSha256", *platform::hashes::sha256_hex("new\n")}},
                     {{"path", "/src/b.rs"},
                      {"operation", "modify"},
                      {"mode", "replace"},
                      {"blockId", nullptr},
                      {"beforeContent", ""},
                      {"afterContent", "fn b() {}\n"},
                      {"beforeSha256", EMPTY_SHA},
                      {"afterSha256", *platform::hashes::sha256_hex("fn b() {}\n")}}}}};
  EXPECT_EQ(latest(), expected);
  // A blank path counts as no path.
  EXPECT_EQ(latest("  "), expected);
  EXPECT_EQ(latest("src\\b.rs"), expected) << "all files come back, not only the one asked for";
  // No match is a null value, not an error.
  EXPECT_EQ(latest("/nowhere.rs"), Json());

  auto connection = raw(db_path());
  EXPECT_EQ(text(connection, "SELECT range_json FROM workspace_mutation_files WHERE path = '/src/b.rs'"),
            "{\"start\":1}");
  // An args member that is present but null is stored as the text null, while an absent one, as
  // for /a.rs, is SQL NULL.
  EXPECT_EQ(text(connection, "SELECT args_json FROM workspace_mutation_files WHERE path = '/src/b.rs'"), "null");
  EXPECT_EQ(text(connection, "SELECT args_json FROM workspace_mutation_files WHERE path = '/a.rs'"), std::nullopt);
  EXPECT_EQ(text(connection, "SELECT tool_call_id FROM workspace_mutations"), "call-9");
  brain_test::BrainTest::exec(connection, "UPDATE workspace_mutations SET summary_json = 'not json'");
  // A summary that no longer parses reads as null, and the rest of the mutation is still returned.
  EXPECT_EQ(latest()["summary"], Json());
}

TEST_F(MutationJournalTest, RecordingAgainUnderAnIdReplacesItsFilesAndDropsUnusedSnapshots) {
  record(mutation("m1", "2026-01-01T10:00:00+00:00",
                  Json::array({file("a", "a0", "a1"), file("b", "b0", "b1")})));
  // Four different texts: a0, a1, b0 and b1.
  EXPECT_EQ(rows("file_snapshots"), 4);
  record(mutation("m1", "2026-01-01T10:00:00+00:00", Json::array({file("a", "a0", "a1")})));
  EXPECT_EQ(rows("workspace_mutation_files"), 1);
  // The second record lacks file b, so b0 and b1 have no user left and are collected.
  EXPECT_EQ(rows("file_snapshots"), 2);
  // The after-text of one change is the before-text of the next: stored once.
  record(mutation("m2", "2026-01-01T10:00:01+00:00", Json::array({file("a", "a1", "a2")})));
  // The texts a0, a1 and a2; a1 serves both mutations.
  EXPECT_EQ(rows("file_snapshots"), 3);
}

TEST_F(MutationJournalTest, NewestIsByTimeToTheMillisecondThenByRecordingOrder) {
  // Ids sort against the true order in each pair, so id order cannot pass.
  record(mutation("z-older", "2026-01-01T10:00:00.100+00:00", Json::array({file("a", "0", "1")})));
  record(mutation("a-newer", "2026-01-01T10:00:00.900+00:00", Json::array({file("a", "1", "2")})));
  EXPECT_EQ(latest("a")["id"], "a-newer");

  // Exactly the same time: the one recorded last is the newest.
  record(mutation("z-first", "2026-01-01T11:00:00+00:00", Json::array({file("b", "0", "1")})));
  record(mutation("a-second", "2026-01-01T11:00:00+00:00", Json::array({file("b", "1", "2")})));
  EXPECT_EQ(latest("b")["id"], "a-second");

  // Another offset names the same instant; an unreadable time sorts last.
  record(mutation("offset", "2026-01-01T13:30:00+02:00", Json::array({file("c", "0", "1")})));
  record(mutation("garbage", "yesterday-ish", Json::array({file("c", "1", "2")})));
  // "garbage" was recorded last, yet a time that cannot be read loses to one that can.
  EXPECT_EQ(latest("c")["id"], "offset");
  // 13:30 at +02:00 is 11:30 UTC, half an hour after the pair at 11:00, so it is the newest over
  // all files too.
  EXPECT_EQ(latest()["id"], "offset");
}

// An undo is never the latest change: undoing it would write the undone
// edit back (as pressing Undo again after a restart did).
TEST_F(MutationJournalTest, AnUndoMarksTheUndoneMutationAndTheFileFallsBackToTheChangeBefore) {
  record(mutation("edit-1", "2026-01-01T10:00:00+00:00", Json::array({file("a", "v0", "v1")})));
  record(mutation("edit-2", "2026-01-01T10:00:01+00:00", Json::array({file("a", "v1", "v2")})));
  // The undo is a change in its own right, with before and after swapped: it takes the file from
  // v2 back to v1.
  Json undo = mutation("undo-1", "2026-01-01T10:00:02+00:00", Json::array({file("a", "v2", "v1")}));
  undo["toolName"] = "workspace_undo";
  undo["summary"] = {{"rolledBackMutationId", "edit-2"}};
  record(undo);
  // Recording the undo does not mark what it undid; this call does. Without a time given, the
  // journal fills in one that must parse as RFC 3339.
  brain_test::ok(wm::mark_rolled_back(db_path(), "edit-2", "undo-1", std::nullopt));

  auto connection = raw(db_path());
  EXPECT_EQ(text(connection, "SELECT status FROM workspace_mutations WHERE id = 'edit-2'"), "rolled_back");
  EXPECT_EQ(text(connection, "SELECT rollback_mutation_id FROM workspace_mutations WHERE id = 'edit-2'"), "undo-1");
  EXPECT_TRUE(platform::time::parse_rfc3339(
      *text(connection, "SELECT rolled_back_at FROM workspace_mutations WHERE id = 'edit-2'")));
  // Two newer mutations are passed over for different reasons: edit-2 is marked rolled back, and
  // undo-1, though still applied, came from the undo tool.
  EXPECT_EQ(latest("a")["id"], "edit-1");
  EXPECT_EQ(latest()["id"], "edit-1");

  // A time that is given is stored word for word, without being parsed.
  brain_test::ok(wm::mark_rolled_back(db_path(), "undo-1", std::nullopt, "when I said so"));
  EXPECT_EQ(text(connection, "SELECT rolled_back_at FROM workspace_mutations WHERE id = 'undo-1'"), "when I said so");
  EXPECT_EQ(latest("a")["id"], "edit-1");
  // v2 is no longer referenced by an applied mutation but still by file rows.
  EXPECT_EQ(rows("file_snapshots"), 3);

  // An unknown id succeeds and changes nothing, which leaves edit-1 as the one applied mutation.
  EXPECT_TRUE(wm::mark_rolled_back(db_path(), "no-such-id", std::nullopt, std::nullopt));
  EXPECT_EQ(count(connection, "SELECT count(*) FROM workspace_mutations WHERE status = 'applied'"), 1);
}

TEST_F(MutationJournalTest, AFileWhoseOnlyChangeWasUndoneHasNothingLeftToUndo) {
  Json edit = mutation("edit-1", "2026-01-01T10:00:00+00:00", Json::array({file("a", "v0", "v1")}));
  edit["threadId"] = "chat-1";
  edit["turnId"] = "turn-1";
  record(edit);
  Json undo = mutation("undo-1", "2026-01-01T10:00:02+00:00", Json::array({file("a", "v1", "v0")}));
  undo["toolName"] = std::string(wm::UNDO_TOOL_NAME);
  undo["threadId"] = "chat-1";
  undo["turnId"] = "turn-1";
  record(undo);
  brain_test::ok(wm::mark_rolled_back(db_path(), "edit-1", "undo-1", std::nullopt));
  // The undo is still marked as applied and is the newest record, but it must not be offered, so
  // there is nothing to return.
  EXPECT_TRUE(latest("a").is_null());
  EXPECT_TRUE(latest().is_null());
}

// What a chat's next turn is told: each turn's files whose change was undone,
// once per turn and file, never the undo records, never another chat's.
TEST_F(MutationJournalTest, UndoneChangesAreTheChatsRolledBackChangesByTurnAndFile) {
  auto edit = [&](std::string id, std::string thread, std::string turn, Json files) {
    Json record_of = mutation(std::move(id), "2026-01-01T10:00:00+00:00", std::move(files));
    record_of["threadId"] = std::move(thread);
    // An empty turn leaves turnId out of the record altogether.
    if (!turn.empty()) record_of["turnId"] = std::move(turn);
    record(record_of);
  };
  edit("m1", "chat-1", "turn-1", Json::array({file("b.c", "0", "1"), file("a.c", "0", "1")}));
  edit("m2", "chat-1", "turn-1", Json::array({file("a.c", "1", "2")}));
  edit("m3", "chat-1", "turn-2", Json::array({file("c.c", "0", "1")}));
  edit("m4", "chat-2", "turn-9", Json::array({file("a.c", "2", "3")}));
  edit("m5", "chat-1", "", Json::array({file("d.c", "0", "1")}));
  Json undo = mutation("u1", "2026-01-01T10:00:05+00:00", Json::array({file("c.c", "1", "0")}));
  undo["toolName"] = std::string(wm::UNDO_TOOL_NAME);
  undo["threadId"] = "chat-1";
  undo["turnId"] = "turn-2";
  record(undo);
  // m3 is left standing on purpose, so c.c of turn-2 has no undone edit. u1 touches the same file
  // and is marked, which would bring c.c into the result if undo records were counted.
  for (const char* id : {"m1", "m2", "m4", "m5", "u1"}) {
    brain_test::ok(wm::mark_rolled_back(db_path(), id, std::nullopt, "2026-01-01T10:00:09+00:00"));
  }
  auto undone = brain_test::value_of(wm::undone_changes(db_path(), "chat-1"));
  std::vector<std::string> seen;
  for (const auto& change : undone) {
    seen.push_back(change.turn_id + " " + change.path);
    EXPECT_EQ(change.rolled_back_at, "2026-01-01T10:00:09+00:00");
  }
  // m1 and m2 both changed a.c in turn-1, which gives one entry. m4 belongs to another chat and m5
  // has no turn, so neither shows up. a.c comes before b.c although m1 lists them the other way
  // round.
  EXPECT_EQ(seen, (std::vector<std::string>{"turn-1 /a.c", "turn-1 /b.c"}));
  EXPECT_TRUE(brain_test::value_of(wm::undone_changes(db_path(), "chat-3")).empty());
}

TEST_F(MutationJournalTest, AFailedCleanUpAfterTheCommitDoesNotFailTheRecord) {
  record(mutation("m1", "2026-01-01T10:00:00+00:00", Json::array({file("a", "a0", "a1")})));
  {
    auto connection = raw(db_path());
    // Makes deleting a snapshot fail from here on, while inserts and changes to the other tables
    // still work.
    exec(connection,
         "CREATE TRIGGER keep_snapshots BEFORE DELETE ON file_snapshots "
         "BEGIN SELECT RAISE(ABORT, 'snapshots are pinned'); END");
  }
  // Replacing m1 leaves a0 and a1 unused; their collection hits the trigger.
  auto replaced = wm::record_mutation(
      db_path(), mutation("m1", "2026-01-01T10:00:00+00:00", Json::array({file("a", "b0", "b1")})));
  EXPECT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(latest()["files"][0]["afterContent"], "b1");
  // The unused a0 and a1 could not be deleted and stay beside b0 and b1.
  EXPECT_EQ(rows("file_snapshots"), 4);
  // Marking also has to succeed with the trigger still in place.
  EXPECT_TRUE(wm::mark_rolled_back(db_path(), "m1", std::nullopt, std::nullopt));
}

TEST_F(MutationJournalTest, DeletingThreadsTakesTheirMutationsAndSnapshots) {
  // Both mutations start from the text "shared", so three snapshots serve four uses, across two
  // threads.
  Json first = mutation("m1", "2026-01-01T10:00:00+00:00", Json::array({file("a", "shared", "one")}));
  first["threadId"] = "thread-a";
  Json second = mutation("m2", "2026-01-01T10:00:01+00:00", Json::array({file("b", "shared", "two")}));
  second["threadId"] = "thread-b";
  record(first);
  record(second);

  auto connection = raw(db_path());
  // An empty list of threads deletes nothing; it does not mean every thread.
  brain_test::ok(wm::delete_mutations_for_threads_conn(connection, {}));
  EXPECT_EQ(rows("workspace_mutations"), 2);
  // A thread without mutations, here thread-x, is passed over without an error.
  brain_test::ok(wm::delete_mutations_for_threads_conn(connection, {"thread-a", "thread-x"}));
  EXPECT_EQ(rows("workspace_mutations"), 1);
  EXPECT_EQ(rows("workspace_mutation_files"), 1);
  EXPECT_EQ(rows("file_snapshots"), 2) << "\"shared\" stays for m2, \"one\" goes";
}

}  // namespace

namespace {

// A change to a file that held no text names the copy kept of it; the
// journal gives that name back for Undo, and once no standing change names
// a copy (and it is old enough to have been recorded) the copy goes.
TEST_F(MutationJournalTest, AKeptCopyIsNamedForUndoAndSweptOnceNoStandingChangeNamesIt) {
  // Kept copies live in a folder beside the database file.
  const fs::path kept = db_path().parent_path() / "kept-originals";
  fs::create_directories(kept);
  const std::string named = "kept-11111111-1111-4111-8111-111111111111";
  const std::string unnamed = "kept-22222222-2222-4222-8222-222222222222";
  const std::string fresh = "kept-33333333-3333-4333-8333-333333333333";
  const std::string unfinished = ".kept-44444444-4444-4444-8444-444444444444.tmp";
  // Two hours is old enough for a copy to be swept. A younger one may belong to a change that is
  // not recorded yet.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& name : {named, unnamed, fresh, unfinished, std::string("notes.txt")}) {
    std::ofstream(kept / name) << "bytes";
    // The stream above is a temporary and is closed by now, so no later write can move the time
    // forward again.
    if (name != fresh) fs::last_write_time(kept / name, old);
  }
  Json change = file("/logo.png", "", "replaced\n");
  change["beforeKept"] = named;
  // Recording also sweeps the folder. The old copies that no change names go, even the unfinished
  // one, whereas notes.txt is just as old but is not named like a copy and stays.
  record(mutation("m1", "2024-01-01T00:00:00Z", Json::array({change})));
  EXPECT_EQ(latest("/logo.png")["files"][0]["beforeKept"], named);
  EXPECT_TRUE(fs::exists(kept / named));
  EXPECT_FALSE(fs::exists(kept / unnamed));
  EXPECT_FALSE(fs::exists(kept / unfinished));
  EXPECT_TRUE(fs::exists(kept / fresh));
  EXPECT_TRUE(fs::exists(kept / "notes.txt"));

  // Undone, nothing standing names it any more.
  brain_test::ok(wm::mark_rolled_back(db_path(), "m1", std::nullopt, std::nullopt));
  // Marking runs the sweep as well. The mutation row still exists, but a rolled-back change no
  // longer protects its copy.
  EXPECT_FALSE(fs::exists(kept / named));
  EXPECT_TRUE(fs::exists(kept / fresh));
  // A text change has no kept copy to name.
  record(mutation("m2", "2024-01-01T00:00:01Z", Json::array({file("/a.ts", "a\n", "b\n")})));
  // The member is left out, not set to null.
  EXPECT_FALSE(latest("/a.ts")["files"][0].contains("beforeKept"));
}

}  // namespace
