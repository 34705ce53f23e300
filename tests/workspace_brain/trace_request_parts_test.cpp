// The request parts of stored model-call traces: each trace reads back as it
// was written, whatever shape its request bodies have, a part or chain link
// is kept exactly as long as some stored trace uses it, however the trace
// goes, and what a trace stores of its request does not grow with the chat.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/hashes/hashes.hpp"
#include "support/brain_fixture.hpp"
#include "support/stored_traces.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/thread_truncate.hpp"
#include "workspace_brain/trace_requests.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

Json message(const std::string& role, const std::string& content) { return {{"role", role}, {"content", content}}; }

const Json TOOLS = Json::array({{{"type", "function"}, {"function", {{"name", "workspace_query"}}}}});

Json wake_trace(int wake, const std::vector<Json>& messages) {
  return {{"actor", "coding"},
          {"iteration", wake},
          {"rawRequestBody", {{"model", "m"}, {"stream", true}, {"messages", messages}, {"tools", TOOLS}}},
          {"response", {{"model", "m"}, {"usage", {{"prompt_tokens", 10 * wake}}}}}};
}

Json turn_of(const std::string& id, std::vector<Json> traces) {
  return {{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()}, {"modelCallTraces", std::move(traces)}};
}

class TraceRequestParts : public BrainTest {
 protected:
  std::set<std::string> stored_parts() {
    auto connection = raw(db_path());
    auto statement = connection.prepare("SELECT part_json FROM model_call_request_parts").value();
    std::set<std::string> parts;
    (void)statement.for_each_row(
        [&](const platform::sqlite::Statement& row) { parts.insert(row.column_text(0).value()); });
    return parts;
  }

  std::int64_t links() {
    auto connection = raw(db_path());
    return count(connection, "SELECT COUNT(*) FROM model_call_request_chains");
  }

  std::vector<Json> read_back(const std::string& turn_id) {
    auto connection = raw(db_path());
    return value_of(support::read_model_call_traces(connection, turn_id));
  }
};

// Odd traces come back unchanged too: a body without tools, a failed call's
// body beside the sent one, messages that are not a list, a body that is not
// an object, a trace that is not an object, and a message repeated within
// one request.
TEST_F(TraceRequestParts, EveryShapeOfTraceReadsBackAsWritten) {
  const std::vector<Json> traces = {
      wake_trace(1, {message("system", "rules"), message("user", "hi")}),
      {{"requestBody", {{"model", "m"}, {"messages", {message("user", "title this")}}}}},
      {{"rawRequestBody", {{"messages", {message("user", "a")}}}}, {"requestBody", {{"messages", Json::array()}}}},
      {{"rawRequestBody", {{"messages", "not a list"}, {"tools", {{"bad", true}}}}}},
      {{"rawRequestBody", "not an object"}},
      Json::array({1, 2}),
      {{"rawRequestBody", {{"messages", {message("user", "same"), message("user", "same")}}}}},
      {{"iteration", 9}},
      // Messages that are equal as JSON but written differently, one call
      // after the other.
      {{"rawRequestBody", {{"messages", {{{"n", 1}}, message("user", "next")}}}}},
      {{"rawRequestBody", {{"messages", {{{"n", 1.0}}, message("user", "next")}}}}},
      // Long texts (an answer a trace repeats) in odd places.
      {{"content", std::string(300, 'a')},
       {"response", {{"content", std::string(300, 'a')}, {"a/b~c", std::string(260, 'b')}}},
       {"list", {std::string(64, 'c'), "short", nullptr}},
       {"short", std::string(63, 'd')}},
      // Long texts with white space around them, or nothing else.
      {{"content", "\n  " + std::string(300, 'e') + " \t\u00a0"},
       {"response", {{"content", std::string(300, 'e') + "\n"}, {"blank", std::string(300, ' ')}}}},
  };
  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", {turn_of("turn-1", traces)}}}, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_back("turn-1"), traces);
  // The same through the writer a live turn stores with.
  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-2", traces)));
  EXPECT_EQ(read_back("turn-2"), traces);
  std::vector<std::string> texts;
  for (const Json& trace : read_back("turn-2")) texts.push_back(trace.dump());
  std::vector<std::string> written;
  for (const Json& trace : traces) written.push_back(trace.dump());
  EXPECT_EQ(texts, written);

  auto connection = raw(db_path());
  exec(connection, "DELETE FROM threads");
  for (const char* table : {"model_call_request_parts", "model_call_request_part_uses", "model_call_request_chains"}) {
    EXPECT_EQ(count(connection, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST_F(TraceRequestParts, APartIsKeptWhileATraceUsesIt) {
  const Json rules = message("system", "rules");
  const Json first = message("user", "first question");
  const Json answer = message("assistant", "first answer");
  const Json second = message("user", "second question");
  const Json draft = message("user", "a draft only the first turn sent");
  const Json turn_a = turn_of("turn-a", {wake_trace(1, {rules, first, draft})});
  Json turn_b = turn_of("turn-b", {wake_trace(1, {rules, first, answer, second})});
  const auto parts_of = [](const std::vector<Json>& parts) {
    std::set<std::string> texts;
    for (const Json& part : parts) texts.insert(part.dump());
    return texts;
  };

  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", {turn_a, turn_b}}}, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_parts(), parts_of({rules, first, draft, answer, second, TOOLS}));

  // A turn the thread no longer has goes with its traces; what the other
  // turn still sends stays.
  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", {turn_b}}}, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_parts(), parts_of({rules, first, answer, second, TOOLS}));
  EXPECT_EQ(read_back("turn-b"), turn_b["modelCallTraces"].get<std::vector<Json>>());
  EXPECT_EQ(links(), 4);

  // A trace rewritten in place lets go of what it no longer sends.
  const Json shorter = message("user", "a shorter request");
  turn_b["modelCallTraces"][0] = wake_trace(1, {rules, shorter});
  ok(upsert_turn(db_path(), "thread-1", turn_b));
  EXPECT_EQ(stored_parts(), parts_of({rules, shorter, TOOLS}));
  EXPECT_EQ(read_back("turn-b"), turn_b["modelCallTraces"].get<std::vector<Json>>());

  EXPECT_EQ(links(), 2);

  // A deleted thread leaves no part behind.
  {
    auto connection = raw(db_path());
    exec(connection, "DELETE FROM threads");
  }
  EXPECT_EQ(stored_parts(), std::set<std::string>{});
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_part_uses"), 0);
  EXPECT_EQ(links(), 0);
}

// A chat's calls each repeat the chat so far, then add the context of the
// moment (here two closing messages that change every turn). Each trace's
// own record stays the same size however long the chat, and the chain links
// grow by what each call adds, while every request reads back as sent.
TEST_F(TraceRequestParts, ALongChatsTracesDoNotGrowWithTheChat) {
  constexpr int TURNS = 60;
  std::vector<Json> chat = {message("system", "rules")};
  std::vector<std::string> sent;
  for (int turn = 1; turn <= TURNS; ++turn) {
    chat.push_back(message("user", "question " + std::to_string(turn)));
    std::vector<Json> request = chat;
    request.push_back(message("system", "terminal status " + std::to_string(turn)));
    request.push_back(message("user", "the time is " + std::to_string(turn)));
    Json trace = wake_trace(turn, request);
    // The answer as a trace repeats it, ending as a model's often does; the
    // chat sends it back in later requests trimmed.
    const std::string answer = "answer " + std::to_string(turn) + std::string(400, '.') + "\n\n";
    trace["content"] = answer;
    trace["response"]["content"] = answer;
    trace["response"]["messageToUserForChat"] = answer;
    sent.push_back(trace.dump());
    ok(upsert_turn(db_path(), "thread-1", turn_of("turn-" + std::to_string(turn), {trace})));
    chat.push_back(message("assistant", answer.substr(0, answer.size() - 2)));
  }
  std::vector<std::string> read;
  for (int turn = 1; turn <= TURNS; ++turn) read.push_back(read_back("turn-" + std::to_string(turn)).at(0).dump());
  EXPECT_EQ(read, sent);

  auto connection = raw(db_path());
  const auto record_size = [&](int turn) {
    return count(connection, "SELECT LENGTH(request_parts_json) FROM model_call_traces WHERE turn_id = 'turn-" +
                                 std::to_string(turn) + "'");
  };
  // Only the digits of the ids grow; the answer is not in the frame.
  EXPECT_LE(record_size(TURNS), record_size(2) + 6);
  EXPECT_LT(count(connection, "SELECT MAX(LENGTH(trace_json)) FROM model_call_traces"), 400);
  // Per turn: the answer before it (none for the first), its question and
  // its two closing messages; beside them the rules and the tool list. Each
  // answer is one part, however often its trace repeats it, shared with the
  // later requests that send it back as the chat's message.
  EXPECT_EQ(links(), 4 * TURNS);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_parts"), 4 * TURNS + 2);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_parts WHERE part_json LIKE '%answer 7.%'"), 1);
}

// The build before kept a frame's long text as a part of the bare text; a
// file it wrote reads back as sent, and the trace lets its parts go with it.
TEST_F(TraceRequestParts, AFrameTextKeptAsBareTextByAnEarlierBuildReadsBack) {
  const std::string answer = "answer " + std::string(400, '.');
  Json trace = wake_trace(1, {message("user", "question")});
  trace["content"] = answer;
  trace["response"]["content"] = answer;
  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-1", {trace})));
  {
    auto connection = raw(db_path());
    exec(connection,
         "UPDATE model_call_request_parts SET part_json = json_quote(json_extract(part_json, '$.content')) "
         "WHERE json_extract(part_json, '$.role') = 'assistant'");
    ASSERT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_parts WHERE part_json = json_quote('" +
                                    answer + "')"),
              1);
  }
  EXPECT_EQ(read_back("turn-1").at(0).dump(), trace.dump());

  auto connection = raw(db_path());
  exec(connection, "DELETE FROM threads");
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_parts"), 0);
}

// A frame text whose record or part was altered by hand gives an error when
// read, never a text that was not sent.
TEST_F(TraceRequestParts, AnAlteredFrameTextIsReadAsDamaged) {
  Json trace = wake_trace(1, {message("user", "question")});
  trace["content"] = " " + std::string(100, 'a');
  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-1", {trace})));
  struct Case {
    const char* what;
    std::string sql;
  };
  const std::string place = "'$.frameTexts./content'";
  const std::vector<Case> cases = {
      {"no trim parts", "UPDATE model_call_traces SET request_parts_json = json_set(request_parts_json, " + place +
                            ", json('[1]'))"},
      {"a trim that is not text", "UPDATE model_call_traces SET request_parts_json = json_set(request_parts_json, " +
                                      place + ", json_array(json_extract(request_parts_json, " + place +
                                      " || '[0]'), 1, ''))"},
      {"an id that is not a number", "UPDATE model_call_traces SET request_parts_json = json_set(request_parts_json, " +
                                         place + ", json_array('x', ' ', ''))"},
      {"a part of no text", "UPDATE model_call_request_parts SET part_json = '{\"content\":5,\"role\":\"assistant\"}' "
                            "WHERE part_json LIKE '%aaaa%'"},
      {"a part of another role", "UPDATE model_call_request_parts SET part_json = "
                                 "'{\"content\":\"a\",\"role\":\"user\"}' WHERE part_json LIKE '%aaaa%'"},
  };
  const fs::path pristine = db_path("pristine.sqlite");
  {
    auto connection = raw(db_path());
    exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  fs::copy_file(db_path(), pristine);
  {
    auto connection = raw(pristine);
    EXPECT_EQ(value_of(support::read_model_call_traces(connection, "turn-1")).at(0).dump(), trace.dump());
    EXPECT_EQ(count(connection, "SELECT json_type(request_parts_json, " + place + ") = 'array' FROM model_call_traces"),
              1);
  }
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const fs::path altered = db_path(std::string("altered-") + std::to_string(&each - cases.data()) + ".sqlite");
    fs::copy_file(pristine, altered);
    auto connection = raw(altered);
    exec(connection, each.sql);
    auto read = support::read_model_call_traces(connection, "turn-1");
    EXPECT_FALSE(read.has_value());
  }
}

// Parts are found by a short key. A file whose parts carry whole digests
// (as the build before wrote them) has its keys cut when opened, so a later
// request finds the messages it repeats; a text whose short key another
// text holds is kept under its whole digest, and found there again.
TEST_F(TraceRequestParts, PartsAreFoundByAShortKeyInOlderFilesAndPastASharedOne) {
  const Json rules = message("system", "rules");
  const Json first = message("user", "first question");
  const Json second = message("user", "second question");
  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-1", {wake_trace(1, {rules, first})})));
  // As the build before left its files: whole digests, not yet cut; and
  // another text holding the short key the second question will want.
  const fs::path older = db_path("older.sqlite");
  {
    auto connection = raw(db_path());
    std::vector<std::pair<std::int64_t, std::string>> parts;
    auto statement = connection.prepare("SELECT id, part_json FROM model_call_request_parts").value();
    (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
      parts.emplace_back(row.column_int64(0).value(), row.column_text(1).value());
    });
    for (const auto& [id, text] : parts) {
      exec(connection, "UPDATE model_call_request_parts SET sha256 = '" +
                           platform::hashes::sha256_hex(text).value() + "' WHERE id = " + std::to_string(id));
    }
    exec(connection, "DELETE FROM meta WHERE key = 'shortRequestPartKeys'");
    const std::string wanted = platform::hashes::sha256_hex(second.dump()).value().substr(0, 16);
    exec(connection,
         "INSERT INTO model_call_request_parts (sha256, part_json) VALUES ('" + wanted + "', '\"another\"')");
    exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  fs::copy_file(db_path(), older);
  const auto parts = [&] {
    auto connection = raw(older);
    return count(connection, "SELECT COUNT(*) FROM model_call_request_parts");
  };
  const auto key_lengths = [&] {
    auto connection = raw(older);
    std::set<std::int64_t> lengths;
    auto statement = connection.prepare("SELECT DISTINCT LENGTH(sha256) FROM model_call_request_parts").value();
    (void)statement.for_each_row(
        [&](const platform::sqlite::Statement& row) { lengths.insert(row.column_int64(0).value()); });
    return lengths;
  };
  const std::int64_t before = parts();
  EXPECT_EQ(key_lengths(), (std::set<std::int64_t>{16, 64}));

  const Json again = wake_trace(2, {rules, first, second});
  ok(upsert_turn(older, "thread-1", turn_of("turn-2", {again})));
  ok(upsert_turn(older, "thread-1", turn_of("turn-3", {wake_trace(3, {rules, first, second})})));
  // Only the second question is new, kept once under its whole digest.
  EXPECT_EQ(parts(), before + 1);
  EXPECT_EQ(key_lengths(), (std::set<std::int64_t>{16, 64}));
  {
    auto connection = raw(older);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_parts WHERE LENGTH(sha256) = 64"), 1);
    EXPECT_EQ(value_of(support::read_model_call_traces(connection, "turn-2")).at(0).dump(), again.dump());
  }
}

// A chat cut back rewrites its kept turns' traces through one memory of the
// chain: each kept request still reads back as sent, and the kept turns
// share their links as when they were first stored.
TEST_F(TraceRequestParts, ACutChatsKeptTracesReadBackAsSent) {
  constexpr int TURNS = 12;
  constexpr int KEPT = 8;
  std::vector<Json> chat = {message("system", "rules")};
  Json turns = Json::array();
  std::vector<std::string> sent;
  for (int turn = 1; turn <= TURNS; ++turn) {
    chat.push_back(message("user", "question " + std::to_string(turn)));
    std::vector<Json> traces;
    for (int wake = 1; wake <= 2; ++wake) {
      std::vector<Json> request = chat;
      request.push_back(message("system", "wake " + std::to_string(wake)));
      traces.push_back(wake_trace(wake, request));
      if (turn <= KEPT) sent.push_back(traces.back().dump());
    }
    turns.push_back(turn_of("turn-" + std::to_string(turn), traces));
    chat.push_back(message("assistant", "answer " + std::to_string(turn)));
  }
  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", turns}}, std::nullopt, std::nullopt}));
  TruncateThreadArgs cut{"thread-1", {}};
  for (int turn = 0; turn < KEPT; ++turn) cut.turns.push_back(turns[turn]);
  (void)value_of(truncate_thread(db_path(), cut));

  std::vector<std::string> read;
  for (int turn = 1; turn <= KEPT; ++turn) {
    for (const Json& trace : read_back("turn-" + std::to_string(turn))) read.push_back(trace.dump());
  }
  EXPECT_EQ(read, sent);
  // Per kept turn: its question, its two wakes' last messages and the
  // answer before it (none for the first); beside them the rules.
  EXPECT_EQ(links(), 1 + 3 * KEPT + (KEPT - 1));
}

// A store rolled back takes its chain links with it, and their ids are free
// again: the live writer must not keep them in mind, or a later call that
// repeats those messages would end on a link another writer has since
// given the id to.
TEST_F(TraceRequestParts, LinksOfAFailedStoreAreNotReused) {
  const Json rules = message("system", "rules");
  const Json first = message("user", "first");
  const Json lost = message("assistant", "lost with the failed store");
  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-1", {wake_trace(1, {rules, first})})));
  {
    auto connection = raw(db_path());
    exec(connection, "CREATE TRIGGER disk_full BEFORE INSERT ON model_call_request_parts "
                     "WHEN NEW.part_json LIKE '%refused%' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  }
  const Json repeats = wake_trace(1, {rules, first, lost});
  ASSERT_FALSE(upsert_turn(db_path(), "thread-1",
                           turn_of("turn-1", {repeats, wake_trace(2, {rules, first, lost, message("user", "refused")})})));
  // Another writer stores a chain of the same start, taking the free ids.
  const Json other = wake_trace(1, {rules, first, message("user", "another chat")});
  ok(upsert_thread(db_path(), {{{"id", "thread-2"}, {"turns", {turn_of("turn-2", {other})}}}, std::nullopt, std::nullopt}));

  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-1", {repeats})));
  EXPECT_EQ(read_back("turn-1").at(0).dump(), repeats.dump());
  EXPECT_EQ(read_back("turn-2").at(0).dump(), other.dump());
}

}  // namespace
