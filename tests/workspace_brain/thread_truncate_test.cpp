/*
 * Drives truncate_after and truncate_thread against the database at db_path() and checks which
 * rows stay, what the caller gets back and which error text a refused call gives. Each test starts
 * from the three-turn chat that SetUp stores; some then store a chat of their own under the same
 * thread id. Most checks compare a one-line outline read by SQL straight from the tables, so a cut
 * that returns the right document but leaves the wrong rows still fails. The outline does not show
 * how a turn ended, so that is checked by loading the thread again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/thread_truncate.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


// Three turns: t1 (user u1, events a b c), t2 (user u2, events d), t3 (user
// u3, event e with tool call id "call-e"); every turn has one trace.
const char* TRUNCATED_THREAD = R"({"id": "th", "title": "T", "turns": [
  {"id": "t1", "userMessage": {"id": "u1", "content": "one"}, "modelCallTraces": [{"messageCount": 1}],
   "rawEvents": [{"id": "a", "type": "message", "role": "assistant", "content": "A"},
                 {"id": "b", "type": "tool_call", "toolCallId": "call-b", "name": "grep"},
                 {"id": "c", "type": "system", "content": "C", "metadata": {"m": 1}}]},
  {"id": "t2", "userMessage": {"id": "u2", "type": "user", "content": "two"}, "modelCallTraces": [{"messageCount": 2}],
   "rawEvents": [{"id": "d", "type": "message", "role": "assistant", "content": "D"}]},
  {"id": "t3", "userMessage": {"id": "u3", "content": "three"}, "modelCallTraces": [{"messageCount": 3}],
   "rawEvents": [{"id": "e", "type": "tool_result", "toolCallId": "call-e", "name": "run", "status": "done",
                  "observation": {"kind": "k"}}]}]})";

class BrainTruncateIntegration : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    reset();
  }
  // Storing the whole document again brings back turns and events that a cut removed, so a test
  // can call this between cuts.
  void reset() { ok(upsert_thread(db_path(), UpsertThreadArgs{j(TRUNCATED_THREAD), std::nullopt, std::nullopt})); }
  // The padded thread id makes each call also check that truncate_after trims it. This helper is
  // for cuts that succeed; the refusal checks call truncate_after directly and read error().
  platform::OrderedJson after(const char* message, const char* mode) {
    return value_of(truncate_after(db_path(), TruncateAfterArgs{" th ", message, mode}));
  }
  // Gives one entry per turn in turn_index order, as id@index[event ids]x and the trace count. The
  // untouched sample reads t1@0[a,b,c]x1 t2@1[d]x1 t3@2[e]x1.
  std::string turns_outline() {
    auto connection = raw(db_path());
    // group_concat over no rows is NULL, and NULL joined with || makes the whole line NULL, which
    // the outer group_concat would skip. The inner COALESCE therefore keeps a turn without events
    // visible as [], and the outer one gives an empty string for a thread without turns.
    return *text(connection,
                 "SELECT COALESCE(group_concat(line, ' '), '') FROM (SELECT t.id || '@' || t.turn_index || '[' || "
                 "COALESCE((SELECT group_concat(id, ',') FROM (SELECT r.id FROM raw_events r WHERE r.turn_id = t.id "
                 "ORDER BY r.event_index)), '') || ']x' || "
                 "(SELECT COUNT(*) FROM model_call_traces m WHERE m.turn_id = t.id) AS line "
                 "FROM turns t WHERE t.thread_id = 'th' ORDER BY t.turn_index)");
  }
};

TEST_F(BrainTruncateIntegration, RewindAtEachMessageKindKeepsWhatComesBefore) {
  struct Case {
    const char* message;
    const char* outline;  // turn@index[events]xtraces
    const char* rewound;
  };
  // Rewinding to a user message drops its whole turn: u2 leaves only t1. Rewinding to an event
  // keeps the events before it: c leaves a and b. Nothing precedes a among the events of t1, so
  // that turn goes too, although its user message comes earlier. call-b and call-e match a
  // toolCallId, not an event id; the rewound message then carries that id, with the tool name as
  // its content.
  const Case cases[] = {
      {"u1", "", R"({"id":"u1","content":"one","type":"user"})"},
      {"u2", "t1@0[a,b,c]x1", R"({"id":"u2","type":"user","content":"two"})"},
      {"a", "", R"({"id":"a","type":"message","role":"assistant","content":"A","metadata":null,"images":null})"},
      {"c", "t1@0[a,b]x1", R"({"id":"c","type":"system","role":"system","content":"C","metadata":{"m":1},"images":null})"},
      {"call-b", "t1@0[a]x1", R"({"id":"call-b","type":"tool_call","role":"assistant","content":"grep","metadata":null,"images":null})"},
      {"call-e", "t1@0[a,b,c]x1 t2@1[d]x1", R"({"id":"call-e","type":"tool_result","role":"assistant","content":"run","metadata":null,"images":null})"},
  };
  for (const auto& c : cases) {
    // The first case empties the thread, so without this the later ones would find no message to
    // cut at.
    reset();
    // The mode is accepted whatever its case and surrounding spaces.
    const auto result = after(c.message, "  ReWind ");
    EXPECT_EQ(turns_outline(), c.outline) << c.message;
    EXPECT_EQ(Json::parse(result["rewoundMessage"].dump()), j(c.rewound)) << c.message;
    EXPECT_EQ(result["found"], true);
    // Key order matters here: thread has to be the first key, and {"thread": is exactly ten
    // characters.
    EXPECT_EQ(platform::dump_compact(result).substr(0, 10), R"({"thread":)");
  }
}

TEST_F(BrainTruncateIntegration, DeleteRemovesEveryMatchAndEmptyTurns) {
  // The same event id in two turns: both go, and t2 empties out.
  ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "th", "title": "T", "turns": [
      {"id": "t1", "modelCallTraces": [{"messageCount": 1}],
       "rawEvents": [{"id": "x", "type": "message", "content": "1"}, {"id": "y", "type": "message"}]},
      {"id": "t2", "rawEvents": [{"id": "x", "type": "message", "content": "2"}]},
      {"id": "t3", "userMessage": {"id": "u3"}}]})"),
                                                std::nullopt, std::nullopt}));
  const auto result = after("x", "delete");
  EXPECT_EQ(result["rewoundMessage"], nullptr);
  // t1 keeps y and its trace. t3 has no events either, but it holds a user message, so it stays
  // and moves from index 2 to 1.
  EXPECT_EQ(turns_outline(), "t1@0[y]x1 t3@1[]x0");
  EXPECT_EQ(result["thread"]["turns"].size(), 2u);

  EXPECT_EQ(truncate_after(db_path(), TruncateAfterArgs{"th", "nothing", "delete"}).error(),
            "truncate_after: message not found: nothing");
  // The error names the mode after trimming and lowercasing, not as it was passed.
  EXPECT_EQ(truncate_after(db_path(), TruncateAfterArgs{"th", "y", " Cut "}).error(),
            "truncate_after mode must be rewind or delete, got `cut`");
  EXPECT_EQ(truncate_after(db_path(), TruncateAfterArgs{"gone", "y", "delete"}).error(),
            "truncate_after: thread not found: gone");
  EXPECT_EQ(truncate_after(db_path(), TruncateAfterArgs{"th", " ", "delete"}).error(),
            "truncate_after requires message_id");
  // None of the four refused calls changed a row.
  EXPECT_EQ(turns_outline(), "t1@0[y]x1 t3@1[]x0");
}

TEST_F(BrainTruncateIntegration, TruncateThreadReordersAndKeepsStoredTraces) {
  const Json doc = *value_of(load_thread(db_path(), "th"));
  Json t3 = doc["turns"][2];
  t3["modelCallTraces"] = j(R"([{"messageCount": 7}, {"messageCount": 8}])");
  const Json kept = value_of(truncate_thread(db_path(), TruncateThreadArgs{"th", {t3, doc["turns"][0]}}));
  // The position in the list sets the new index, so t3 moves from 2 to 0. The two traces passed
  // with t3 replace its single stored one, while t1, passed as it was loaded, still has its one.
  EXPECT_EQ(turns_outline(), "t3@0[e]x2 t1@1[a,b,c]x1");
  EXPECT_EQ(kept["turns"][0]["rawEvents"][0]["observation"], j(R"({"kind":"k"})"));
  EXPECT_NE(kept["updatedAt"], doc["updatedAt"]);

  EXPECT_EQ(value_of(truncate_thread(db_path(), TruncateThreadArgs{"th", {}}))["turns"], Json::array());
  EXPECT_EQ(turns_outline(), "");
  auto connection = raw(db_path());
  // Keeping no turns empties the chat but leaves the thread row itself, and the observation of
  // event e goes with its event.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 1);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_event_observations"), 0);
}

// How each turn ended is metadata: the turn loop stores it nested, the
// reader hands it back flattened into the turn, and a cut writes the read
// turns again. A failed turn must stay failed with its error, whichever way
// the chat is cut.
TEST_F(BrainTruncateIntegration, ACutKeepsHowEachKeptTurnEnded) {
  const char* chat = R"({"id": "th", "title": "T", "turns": [
    {"id": "t1", "userMessage": {"id": "u1", "content": "one"},
     "metadata": {"status": "failed", "error": "The model endpoint refused the request."},
     "rawEvents": [{"id": "a", "type": "message", "role": "assistant", "content": "A"}]},
    {"id": "t2", "userMessage": {"id": "u2", "content": "two"}, "metadata": {"status": "cancelled", "stopped": true},
     "rawEvents": [{"id": "d", "type": "message", "role": "assistant", "content": "D"}]},
    {"id": "t3", "userMessage": {"id": "u3", "content": "three"}, "metadata": {"status": "complete"}}]})";
  // Reads the ending from the turn itself, not from a nested metadata object. A lost status shows
  // as ?, so it cannot pass for a kept one. t2 has no error, which gives the empty place between
  // the colons in t2=cancelled::stopped.
  const auto ended = [&](const Json& thread) {
    std::string out;
    for (const auto& turn : thread["turns"]) {
      out += turn["id"].get<std::string>() + "=" + turn.value("status", "?") + ":" + turn.value("error", "") +
             (turn.value("stopped", false) ? ":stopped " : " ");
    }
    return out;
  };
  const std::string both = "t1=failed:The model endpoint refused the request. t2=cancelled::stopped ";
  struct Case {
    const char* name;
    std::function<void()> cut;
  };
  // t3 holds nothing but its user message, so rewinding to u3 and deleting u3 both remove the
  // whole turn. All three ways must therefore leave the same t1 and t2.
  const Case cases[] = {
      {"rewind to a message", [&] { after("u3", "rewind"); }},
      {"delete a message", [&] { after("u3", "delete"); }},
      {"keep the turns as read", [&] {
         const Json doc = *value_of(load_thread(db_path(), "th"));
         value_of(truncate_thread(db_path(), TruncateThreadArgs{"th", {doc["turns"][0], doc["turns"][1]}}));
       }},
  };
  for (const auto& c : cases) {
    ok(upsert_thread(db_path(), UpsertThreadArgs{j(chat), std::nullopt, std::nullopt}));
    c.cut();
    EXPECT_EQ(ended(*value_of(load_thread(db_path(), "th"))), both) << c.name;
    // A second cut of what the first one stored changes nothing more.
    const Json doc = *value_of(load_thread(db_path(), "th"));
    value_of(truncate_thread(db_path(), TruncateThreadArgs{"th", doc["turns"].get<std::vector<Json>>()}));
    EXPECT_EQ(ended(*value_of(load_thread(db_path(), "th"))), both) << c.name;
  }
}

TEST_F(BrainTruncateIntegration, TruncateThreadRefusals) {
  struct Case {
    const char* thread_id;
    const char* turns;
    const char* error;
  };
  // The kept turns are checked before the thread is looked up: the second case names a thread that
  // does not exist, yet the error is about the turn id, which is a number where text is needed.
  // The last case shows the thread id trimmed in the message.
  const Case cases[] = {
      {" ", "[]", "truncate_thread requires thread_id"},
      {"missing", R"([{"id": 1}])", "truncate_thread: every kept turn requires id"},
      {"th", R"([{"id": "t1"}, {"id": "t1"}])", "truncate_thread: duplicate turn id in kept turns"},
      {" missing ", "[]", "truncate_thread: thread not found: missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_thread(db_path(), TruncateThreadArgs{c.thread_id, j(c.turns).get<std::vector<Json>>()}).error(),
              c.error);
  }
  // The duplicate case names the stored thread, so this also shows that the refusal came before
  // any of its turns were rewritten.
  EXPECT_EQ(turns_outline(), "t1@0[a,b,c]x1 t2@1[d]x1 t3@2[e]x1");
}

}  // namespace
