#include "workspace_brain/turn_upsert.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/turn_owner.hpp"

namespace {

using namespace brain_test;
using workspace_brain::upsert_turn;

// The owner of a turn stored by a run that has ended: a process of another
// boot.
const std::string GONE_OWNER = "'00000000-0000-0000-0000-000000000000 1 1'";

// Every table a turn's events live in, dumped row by row in key order, so
// two files can be compared for what any reader could see.
constexpr const char* EVENT_TABLES[] = {
    "SELECT * FROM raw_events ORDER BY storage_id",
    "SELECT * FROM raw_event_observations ORDER BY storage_id",
    "SELECT * FROM raw_event_observation_paths ORDER BY storage_id, relation, ordinal",
    "SELECT * FROM raw_event_observation_files ORDER BY storage_id, relation, ordinal",
    "SELECT * FROM raw_event_observation_blocks ORDER BY storage_id, relation, ordinal",
    "SELECT * FROM raw_event_observation_sources ORDER BY storage_id, ordinal",
    "SELECT * FROM raw_event_observation_entries ORDER BY storage_id, relation, ordinal",
    "SELECT id, thread_id, turn_index, user_message_json, token_usage_json, tool_count, metadata_json FROM turns "
    "ORDER BY id",
    "SELECT * FROM model_call_traces ORDER BY storage_id",
    "SELECT p.sha256, p.part_json, u.trace_count FROM model_call_request_parts p "
    "LEFT JOIN model_call_request_part_uses u ON u.part_id = p.id ORDER BY p.sha256",
    "SELECT COUNT(*), SUM(length), SUM(use_count) FROM model_call_request_chains",
};

// A trace's request parts by their digests, a message chain as the digests
// of its messages in order: the row ids of parts and links are the order
// they were first stored in, which differs between the two ways of writing
// the same turn.
std::string parts_by_digest(Connection& connection, const std::string& ids) {
  const auto digest_of = [&](std::int64_t id) {
    auto statement = connection.query("SELECT sha256 FROM model_call_request_parts WHERE id = ?1", id).value();
    std::string digest = "(missing)";
    (void)statement.for_each_row([&](const platform::sqlite::Statement& row) { digest = row.column_text(0).value(); });
    return digest;
  };
  const auto chain_of = [&](std::int64_t id) {
    Json digests = Json::array();
    for (;;) {
      auto statement =
          connection.query("SELECT parent_id, part_id FROM model_call_request_chains WHERE id = ?1", id).value();
      std::optional<std::pair<std::int64_t, std::int64_t>> link;
      (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
        link.emplace(row.column_int64(0).value(), row.column_int64(1).value());
      });
      if (!link) break;
      digests.insert(digests.begin(), digest_of(link->second));
      id = link->first;
    }
    return digests;
  };
  std::function<void(Json&)> resolve = [&](Json& value) {
    if (value.is_object()) {
      for (auto& [key, item] : value.items()) {
        if (key == "messageChain" && item.is_number_integer()) {
          item = chain_of(item.get<std::int64_t>());
        } else {
          resolve(item);
        }
      }
    } else if (value.is_array()) {
      for (Json& item : value) resolve(item);
    } else if (value.is_number_integer()) {
      value = digest_of(value.get<std::int64_t>());
    }
  };
  Json parsed = Json::parse(ids);
  resolve(parsed);
  return parsed.dump();
}

class TurnUpsertIntegration : public BrainTest {
 protected:
  static std::string dump(Connection& connection) {
    std::string out;
    for (const char* sql : EVENT_TABLES) {
      out += std::string(sql) + "\n";
      auto statement = connection.prepare(sql).value();
      (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
        for (int c = 0; c < row.column_count(); ++c) {
          if (row.is_null(c).value()) {
            out += "NULL";
          } else if (row.column_name(c) == "request_parts_json") {
            out += parts_by_digest(connection, row.column_text(c).value());
          } else if (auto number = row.column_int64(c)) {
            out += std::to_string(*number);
          } else {
            out += "'" + row.column_text(c).value() + "'";
          }
          out += "|";
        }
        out += "\n";
      });
    }
    return out;
  }

  // What a file holds when the turn is written once, whole, by the thread
  // writer into a new file.
  std::string written_whole(const Json& turn, int n) {
    const fs::path path = db_path("whole" + std::to_string(n) + "/workspace-history.sqlite");
    const Json thread = {{"id", "thread-1"}, {"turns", Json::array({turn})}};
    ok(workspace_brain::upsert_thread(path, {thread, std::nullopt, std::nullopt}));
    auto connection = raw(path);
    return dump(connection);
  }
};

Json tool_result(const std::string& call, const std::string& status, Json observation) {
  return {{"id", call + ":result"}, {"type", "tool_result"}, {"toolCallId", call}, {"name", "read_file"},
          {"status", status}, {"result", "text of " + call}, {"observation", std::move(observation)}};
}

// A wake's trace as the turn loop records it, with the request body sent.
Json wake_trace(int wake, const std::string& body) {
  return {{"actor", "coding"},
          {"iteration", wake},
          {"messageCount", 2},
          {"availableTools", {"workspace_query"}},
          {"rawRequestBody", {{"messages", {{{"role", "user"}, {"content", body}}}}}},
          {"response",
           {{"model", "m"},
            {"hadToolCalls", wake % 2 == 0},
            {"toolCalls", wake % 2 == 0 ? Json::array({{{"id", "c"}}}) : Json::array()},
            {"usage", {{"prompt_tokens", 10 * wake}, {"completion_tokens", wake}}}}}};
}

// A live turn is stored after every change, and changes are not only
// appends: the usage metadata moves to the newest assistant row, a call's
// status changes after later events, an observation is corrected, events
// are dropped. After each snapshot the file must hold exactly what a whole
// write of that snapshot leaves.
TEST_F(TurnUpsertIntegration, EverySnapshotLeavesWhatAWholeWriteLeaves) {
  const Json user = {{"id", "turn-1:user"}, {"type", "message"}, {"role", "user"}, {"content", "go"}};
  const Json usage_meta = {{"feedLane", "durable"}, {"usage", {{"total_tokens", 5}}}};
  const Json read_obs = {{"kind", "read"}, {"paths", {"a.cpp", " b.cpp "}},
                         {"files", {{{"path", "a.cpp"}, {"contentChars", 12}}}}};
  const Json fixed_obs = {{"kind", "read"}, {"paths", {"a.cpp"}}, {"sources", {{{"url", "http://x"}}}}};
  const Json call_running = {{"id", "c1"}, {"type", "tool_call"}, {"toolCallId", "c1"}, {"name", "read_file"},
                             {"status", "running"}, {"args", {{"path", "a.cpp"}}}};
  Json call_done = call_running;
  call_done["status"] = "done";
  const Json first_text = {{"id", "assistant_turn-1"}, {"type", "message"}, {"role", "assistant"},
                           {"content", "looking"}, {"metadata", usage_meta}};
  Json first_text_plain = first_text;
  first_text_plain.erase("metadata");
  const Json second_text = {{"id", "turn-1:wake:2:assistant"}, {"type", "message"}, {"role", "assistant"},
                            {"content", "done"}, {"metadata", usage_meta}, {"label", "Answer"}};

  const std::vector<std::vector<Json>> snapshots = {
      {user},
      {user, first_text},
      {user, first_text, call_running},
      {user, first_text, call_running, tool_result("c1", "running", read_obs)},
      {user, first_text_plain, call_done, tool_result("c1", "done", read_obs), second_text},
      {user, first_text_plain, call_done, tool_result("c1", "done", fixed_obs), second_text},
      {user, first_text_plain, call_done, tool_result("c1", "done", Json()), second_text},
      {user, call_done, second_text},
      {user, first_text, call_done, tool_result("c1", "done", read_obs), second_text},
      {},
      {user, "not an object", first_text},
  };
  int n = 0;
  for (const auto& events : snapshots) {
    Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", events},
                 {"modelCallTraces", Json::array({{{"iteration", n}}})}};
    ok(upsert_turn(db_path(), "thread-1", turn));
    auto connection = raw(db_path());
    EXPECT_EQ(dump(connection), written_whole(turn, n)) << "snapshot " << n;
    ++n;
  }
}

// A turn that grows by one event per store writes that event and nothing
// else: rows already stored the same way are not deleted and written again.
TEST_F(TurnUpsertIntegration, GrowingTurnWritesOnlyItsNewEvents) {
  Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", Json::array()}};
  ok(upsert_turn(db_path(), "thread-1", turn));
  {
    auto connection = raw(db_path());
    exec(connection, R"sql(
      CREATE TABLE write_log (what TEXT);
      CREATE TRIGGER log_event_insert AFTER INSERT ON raw_events BEGIN INSERT INTO write_log VALUES ('insert ' || new.storage_id); END;
      CREATE TRIGGER log_event_update AFTER UPDATE ON raw_events BEGIN INSERT INTO write_log VALUES ('update ' || new.storage_id); END;
      CREATE TRIGGER log_event_delete AFTER DELETE ON raw_events BEGIN INSERT INTO write_log VALUES ('delete ' || old.storage_id); END;
      CREATE TRIGGER log_observation_insert AFTER INSERT ON raw_event_observations BEGIN INSERT INTO write_log VALUES ('observe ' || new.storage_id); END;
      CREATE TRIGGER log_path_insert AFTER INSERT ON raw_event_observation_paths BEGIN INSERT INTO write_log VALUES ('path ' || new.storage_id); END;
    )sql");
  }
  const auto log_after = [&](const Json& event) {
    turn["rawEvents"].push_back(event);
    auto connection = raw(db_path());
    exec(connection, "DELETE FROM write_log");
    ok(upsert_turn(db_path(), "thread-1", turn));
    std::vector<std::string> log;
    auto statement = connection.prepare("SELECT what FROM write_log ORDER BY rowid").value();
    (void)statement.for_each_row([&](const platform::sqlite::Statement& row) { log.push_back(row.column_text(0).value()); });
    return log;
  };

  EXPECT_EQ(log_after({{"id", "u"}, {"type", "message"}, {"role", "user"}, {"content", "go"}}),
            (std::vector<std::string>{"insert turn-1:0"}));
  EXPECT_EQ(log_after(tool_result("c1", "done", {{"kind", "read"}, {"paths", {"a"}}})),
            (std::vector<std::string>{"insert turn-1:1", "observe turn-1:1", "path turn-1:1"}));
  EXPECT_EQ(log_after({{"id", "a"}, {"type", "message"}, {"role", "assistant"}, {"content", "ok"}}),
            (std::vector<std::string>{"insert turn-1:2"}));
  // Stored again unchanged: nothing is written at all.
  turn["rawEvents"].erase(turn["rawEvents"].end() - 1);
  EXPECT_EQ(log_after({{"id", "a"}, {"type", "message"}, {"role", "assistant"}, {"content", "ok"}}),
            std::vector<std::string>{});
}

// Between two stores of a live turn the file can change under the writer:
// another connection rewrites or deletes rows, or the file is moved aside
// and a new one takes its place. The next store must still leave what a
// whole write of its snapshot leaves, in the file now at the path.
TEST_F(TurnUpsertIntegration, StoreAfterTheFileChangedElsewhereLeavesTheWholeWrite) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"events deleted", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "DELETE FROM raw_events");
       }},
      {"observation rows deleted", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "DELETE FROM raw_event_observation_paths");
       }},
      {"event rewritten", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "UPDATE raw_events SET content = 'changed elsewhere'");
       }},
      {"file moved aside", [](const fs::path& db) { fs::rename(db, fs::path(db).replace_extension(".old")); }},
      {"file removed", [](const fs::path& db) { fs::remove(db); }},
      {"trace deleted", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "DELETE FROM model_call_traces WHERE trace_index = 0");
       }},
      {"trace rewritten", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "UPDATE model_call_traces SET trace_json = '{}' WHERE trace_index = 1");
       }},
      {"trace column changed", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "UPDATE model_call_traces SET model = 'elsewhere' WHERE trace_index = 0");
       }},
      {"trace moved to another index", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "UPDATE model_call_traces SET trace_index = 7 WHERE trace_index = 1");
       }},
      {"trace under another key", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "INSERT INTO model_call_traces (storage_id, turn_id, trace_index) VALUES ('stray', 'turn-1', 0)");
       }},
      {"trace row of a later index", [](const fs::path& db) {
         auto connection = raw(db);
         exec(connection, "INSERT INTO model_call_traces (storage_id, turn_id, trace_index) VALUES ('turn-1:9', 'turn-1', 9)");
       }},
  };
  int n = 100;
  // The second store also runs vouching for the events and traces it kept:
  // a promise about the last store cannot hold once the file changed.
  for (const bool vouched : {false, true})
  for (const auto& c : cases) {
    const fs::path db = db_path(std::string(c.name) + (vouched ? "-vouched" : "") + "/workspace-history.sqlite");
    Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", Json::array()},
                 {"modelCallTraces", {wake_trace(1, "a"), wake_trace(2, "b")}}};
    turn["rawEvents"].push_back({{"id", "u"}, {"type", "message"}, {"role", "user"}, {"content", "go"}});
    turn["rawEvents"].push_back(tool_result("c1", "done", {{"kind", "read"}, {"paths", {"a"}}}));
    ok(upsert_turn(db, "thread-1", turn));
    c.change(db);
    turn["rawEvents"].push_back({{"id", "a"}, {"type", "message"}, {"role", "assistant"}, {"content", "ok"}});
    turn["modelCallTraces"].push_back(wake_trace(3, "c"));
    ok(upsert_turn(db, "thread-1", turn, platform::time::system_clock(),
                   vouched ? workspace_brain::UnchangedTurnPrefix{2, 2} : workspace_brain::UnchangedTurnPrefix{}));
    auto connection = raw(db);
    EXPECT_EQ(dump(connection), written_whole(turn, n++)) << c.name << (vouched ? ", vouched" : "");
  }
}

// A store applies the title rule once for a thread and title, and again
// after another connection wrote: a title put back to a placeholder there
// is set again, one renamed there is kept.
TEST_F(TurnUpsertIntegration, TheTitleRuleSeesTitlesChangedElsewhere) {
  const fs::path db = db_path("titled/workspace-history.sqlite");
  Json turn = {{"id", "turn-1"}, {"userMessage", "fix the parser"}, {"rawEvents", Json::array()}};
  const auto store = [&](const char* id) {
    turn["rawEvents"].push_back({{"id", id}, {"type", "message"}, {"role", "assistant"}, {"content", "ok"}});
    ok(upsert_turn(db, "thread-1", turn));
    auto connection = raw(db);
    return text(connection, "SELECT title FROM threads WHERE id = 'thread-1'");
  };
  const auto retitle = [&](std::string_view sql) {
    auto elsewhere = raw(db);
    exec(elsewhere, sql);
  };
  EXPECT_EQ(store("a1"), "fix the parser");
  retitle("UPDATE threads SET title = 'New Chat'");
  EXPECT_EQ(store("a2"), "fix the parser");
  retitle("UPDATE threads SET title = 'Renamed'");
  EXPECT_EQ(store("a3"), "Renamed");
}

// A live turn gains a trace per wake, each carrying its whole request body,
// and is stored after every wake. The traces change in other ways too: an
// earlier one is rewritten, the list is cut, it stops being a list. After
// each store the file holds exactly what a whole write leaves.
TEST_F(TurnUpsertIntegration, EveryTraceSnapshotLeavesWhatAWholeWriteLeaves) {
  Json changed = wake_trace(1, "a");
  changed["response"]["usage"]["prompt_tokens"] = 99;
  const std::vector<Json> snapshots = {
      Json::array(),
      Json::array({wake_trace(1, "a")}),
      Json::array({wake_trace(1, "a"), wake_trace(2, "b")}),
      Json::array({wake_trace(1, "a"), wake_trace(2, "b"), wake_trace(3, "c")}),
      Json::array({changed, wake_trace(2, "b"), wake_trace(3, "c")}),
      Json::array({changed, wake_trace(2, "other body"), wake_trace(3, "c")}),
      Json::array({changed}),
      Json::array({changed, "not an object", wake_trace(3, "c")}),
      Json(nullptr),
      Json::array({wake_trace(1, "a"), wake_trace(2, "b")}),
  };
  int n = 200;
  for (const auto& traces : snapshots) {
    Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", Json::array()}};
    if (!traces.is_null()) turn["modelCallTraces"] = traces;
    ok(upsert_turn(db_path(), "thread-1", turn));
    auto connection = raw(db_path());
    EXPECT_EQ(dump(connection), written_whole(turn, n)) << "snapshot " << n - 200;
    ++n;
  }
}

// Storing a turn after every wake writes the new wake's trace and leaves
// the earlier ones alone, also when another connection wrote to the file
// in between; a changed or dropped trace touches that row alone.
TEST_F(TurnUpsertIntegration, GrowingTurnWritesOnlyItsNewTraces) {
  Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", Json::array()},
               {"modelCallTraces", Json::array()}};
  ok(upsert_turn(db_path(), "thread-1", turn));
  {
    auto connection = raw(db_path());
    exec(connection, R"sql(
      CREATE TABLE write_log (what TEXT);
      CREATE TRIGGER log_trace_insert AFTER INSERT ON model_call_traces BEGIN INSERT INTO write_log VALUES ('write ' || new.storage_id); END;
      CREATE TRIGGER log_trace_update AFTER UPDATE ON model_call_traces BEGIN INSERT INTO write_log VALUES ('write ' || new.storage_id); END;
      CREATE TRIGGER log_trace_delete AFTER DELETE ON model_call_traces BEGIN INSERT INTO write_log VALUES ('delete ' || old.storage_id); END;
    )sql");
  }
  const auto store_logged = [&](const std::function<void(Connection&)>& elsewhere = {}) {
    auto connection = raw(db_path());
    if (elsewhere) elsewhere(connection);
    exec(connection, "DELETE FROM write_log");
    ok(upsert_turn(db_path(), "thread-1", turn));
    std::vector<std::string> log;
    auto statement = connection.prepare("SELECT what FROM write_log ORDER BY rowid").value();
    (void)statement.for_each_row([&](const platform::sqlite::Statement& row) { log.push_back(row.column_text(0).value()); });
    return log;
  };
  using Log = std::vector<std::string>;
  const std::string body(64 * 1024, 'q');
  for (int wake = 1; wake <= 4; ++wake) {
    turn["modelCallTraces"].push_back(wake_trace(wake, body + std::to_string(wake)));
    EXPECT_EQ(store_logged(), Log{"write turn-1:" + std::to_string(wake - 1)}) << "wake " << wake;
  }
  EXPECT_EQ(store_logged(), Log{}) << "stored again unchanged";

  // Another connection commits between two stores: what it did not touch
  // is not written again.
  turn["modelCallTraces"].push_back(wake_trace(5, body));
  EXPECT_EQ(store_logged([](Connection& c) { exec(c, "UPDATE threads SET summary = 'elsewhere'"); }),
            Log{"write turn-1:4"});
  EXPECT_EQ(store_logged([](Connection& c) { exec(c, "UPDATE model_call_traces SET model = 'x' WHERE trace_index = 2"); }),
            Log{"write turn-1:2"});

  turn["modelCallTraces"][1]["response"]["usage"]["prompt_tokens"] = 7;
  EXPECT_EQ(store_logged(), Log{"write turn-1:1"}) << "an earlier trace changed";
  turn["modelCallTraces"].erase(4);
  EXPECT_EQ(store_logged(), Log{"delete turn-1:4"}) << "the last trace dropped";
}


// A store that fails part-way is rolled back whole. The session must not
// remember the rows it wrote before the failure: the next store would take
// them for stored and leave them out. The fault here is one trace the file
// refuses, so that lifting it needs no write from another connection (which
// would make the session read everything back anyway).
TEST_F(TurnUpsertIntegration, AStoreAfterAFailedOneWritesWhatTheFailedOneLost) {
  const Json user = {{"id", "turn-1:user"}, {"type", "message"}, {"role", "user"}, {"content", "go"}};
  const Json answer = {{"id", "assistant_turn-1"}, {"type", "message"}, {"role", "assistant"}, {"content", "x"}};
  Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", Json::array({user})},
               {"modelCallTraces", Json::array({wake_trace(1, "a")})}};
  ok(upsert_turn(db_path(), "thread-1", turn));
  {
    auto connection = raw(db_path());
    exec(connection, "CREATE TRIGGER disk_full BEFORE INSERT ON model_call_request_parts "
                     "WHEN NEW.part_json LIKE '%refused%' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  }
  ok(upsert_turn(db_path(), "thread-1", turn));  // the session is current again
  // The new event and the second trace are written before the third fails.
  turn["rawEvents"].push_back(answer);
  turn["modelCallTraces"].push_back(wake_trace(2, "b"));
  turn["modelCallTraces"].push_back(wake_trace(3, "refused"));
  auto failed = upsert_turn(db_path(), "thread-1", turn);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("database or disk is full"), std::string::npos) << failed.error();
  {
    auto connection = raw(db_path());
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_traces"), 1);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events"), 1);
  }
  turn["modelCallTraces"][2] = wake_trace(3, "c");
  ok(upsert_turn(db_path(), "thread-1", turn));
  auto connection = raw(db_path());
  EXPECT_EQ(dump(connection), written_whole(turn, 300));
}

// A turn is stored "running" while it runs and once more with how it
// ended. When that last store never landed, the thread's next store closes
// the row as failed; finished turns, the turn being stored and other
// threads' turns are left as they are.
TEST_F(TurnUpsertIntegration, TheThreadsNextStoreClosesATurnLeftRunning) {
  const auto record = [](const std::string& id, const std::string& status, bool completed) {
    Json turn = {{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()},
                 {"metadata", {{"status", status}}}};
    if (completed) turn["completedAt"] = "2026-01-01T00:00:00+00:00";
    return turn;
  };
  ok(upsert_turn(db_path(), "thread-1", record("done", "turn_complete", true)));
  ok(upsert_turn(db_path(), "thread-1", record("failed-before", "failed", true)));
  ok(upsert_turn(db_path(), "thread-1", record("cut-off", "running", false)));
  ok(upsert_turn(db_path(), "thread-2", record("elsewhere", "running", false)));
  {
    // Left by an older writer: running in its metadata, yet completed.
    auto connection = raw(db_path());
    exec(connection, "UPDATE turns SET metadata_json = '{\"status\":\"running\"}' WHERE id = 'done'");
  }
  ok(upsert_turn(db_path(), "thread-1", record("next", "running", false)));

  auto connection = raw(db_path());
  const auto column = [&](const std::string& id, const std::string& name) {
    return text(connection, "SELECT " + name + " FROM turns WHERE id = '" + id + "'");
  };
  const Json closed = Json::parse(column("cut-off", "metadata_json").value());
  EXPECT_EQ(closed.value("status", ""), "failed");
  EXPECT_EQ(closed.value("error", ""), workspace_brain::UNSAVED_TURN_ERROR_TEXT);
  EXPECT_TRUE(column("cut-off", "completed_at").has_value());
  EXPECT_EQ(column("done", "metadata_json"), "{\"status\":\"running\"}");
  EXPECT_EQ(column("failed-before", "metadata_json"), "{\"status\":\"failed\"}");
  EXPECT_EQ(column("elsewhere", "metadata_json"), "{\"status\":\"running\"}");
  EXPECT_EQ(column("next", "metadata_json"), "{\"status\":\"running\"}");
  EXPECT_FALSE(column("next", "completed_at").has_value());

  // A turn still running puts its status back with its own next store, and
  // is closed again only by another turn's store.
  ok(upsert_turn(db_path(), "thread-1", record("cut-off", "running", false)));
  EXPECT_EQ(column("cut-off", "metadata_json"), "{\"status\":\"running\"}");
  EXPECT_EQ(Json::parse(column("next", "metadata_json").value()),
            (Json{{"status", "failed"}, {"error", workspace_brain::UNSAVED_TURN_ERROR_TEXT}}));
}

// The store of a new turn looks only at the turn this process stored last
// while no connection has written a turn row since; a turn another
// connection left running in between (a process killed mid-turn, a turn
// put back to running) is still closed.
TEST_F(TurnUpsertIntegration, ATurnLeftRunningByAnotherConnectionBetweenTwoStoresIsClosed) {
  const auto record = [](const std::string& id, const std::string& status, bool completed) {
    Json turn = {{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()},
                 {"metadata", {{"status", status}}}};
    if (completed) turn["completedAt"] = "2026-01-01T00:00:00+00:00";
    return turn;
  };
  struct Case {
    const char* name;
    const char* between;  // run by another connection between our two stores
    const char* left_running;
  };
  const std::vector<Case> cases = {
      {"our own last turn", "", "a"},
      {"a turn a killed process stored",
       "INSERT INTO turns (id, thread_id, turn_index, metadata_json) "
       "VALUES ('ghost', 'thread-1', 1, '{\"status\":\"running\"}')",
       "ghost"},
      {"a finished turn put back to running",
       "UPDATE turns SET completed_at = NULL, metadata_json = '{\"status\":\"running\"}' WHERE id = 'a'", "a"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = db_path("left" + std::to_string(n++) + "/workspace-history.sqlite");
    const bool ours = std::string_view(c.between).empty();
    ok(upsert_turn(db, "thread-1", record("a", "running", false)));
    ok(upsert_turn(db, "thread-1", record("a", ours ? "running" : "turn_complete", !ours)));
    if (!ours) {
      auto connection = raw(db);
      exec(connection, c.between);
    }
    ok(upsert_turn(db, "thread-1", record("b", "running", false)));

    auto connection = raw(db);
    const auto metadata = text(connection, std::string("SELECT metadata_json FROM turns WHERE id = '") +
                                               c.left_running + "'");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(Json::parse(*metadata), (Json{{"status", "failed"}, {"error", workspace_brain::UNSAVED_TURN_ERROR_TEXT}}));
    EXPECT_TRUE(text(connection, std::string("SELECT completed_at FROM turns WHERE id = '") + c.left_running + "'"));
  }
}

// A store refused for want of space (here a trigger says so, as the engine
// would) is not lost: it is made again, as last asked for, before the next
// store into the file once space is back, and a newer store of the same turn
// takes its place.
TEST_F(TurnUpsertIntegration, AStoreThatFailedOnAFullDiskLandsOnceSpaceReturns) {
  struct Step {
    const char* turn;
    int events;
    const char* status;
  };
  struct Case {
    const char* name;
    std::vector<Step> while_full;
    std::vector<Step> after;
    // What each turn holds in the end: its events and its status.
    std::map<std::string, std::pair<std::int64_t, std::string>> stored;
  };
  const std::vector<Case> cases = {
      {"the next store of another turn",
       {{"a", 2, "turn_complete"}},
       {{"b", 1, "running"}},
       {{"a", {2, "turn_complete"}}, {"b", {1, "running"}}}},
      {"a newer store of the same turn",
       {{"a", 2, "failed"}},
       {{"a", 3, "turn_complete"}, {"b", 1, "running"}},
       {{"a", {3, "turn_complete"}}, {"b", {1, "running"}}}},
      {"two turns refused while the disk stayed full",
       {{"a", 2, "turn_complete"}, {"b", 1, "turn_complete"}},
       {{"c", 1, "running"}},
       {{"a", {2, "turn_complete"}}, {"b", {1, "turn_complete"}}, {"c", {1, "running"}}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = db_path("full" + std::to_string(n++) + "/workspace-history.sqlite");
    const auto turn = [&](const Step& step) {
      Json events = Json::array();
      for (int i = 0; i < step.events; ++i) {
        events.push_back({{"id", std::string(step.turn) + "-" + std::to_string(i)}, {"type", "message"},
                          {"role", "assistant"}, {"content", "x"}});
      }
      return Json{{"id", step.turn}, {"userMessage", "go"}, {"rawEvents", events},
                  {"metadata", {{"status", step.status}}}};
    };
    ok(upsert_turn(db, "thread-1", turn({"a", 1, "running"})));
    {
      auto connection = raw(db);
      exec(connection,
           "CREATE TRIGGER disk_full BEFORE INSERT ON raw_events "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    for (const auto& step : c.while_full) EXPECT_FALSE(upsert_turn(db, "thread-1", turn(step)));
    {
      auto connection = raw(db);
      exec(connection, "DROP TRIGGER disk_full");
    }
    for (const auto& step : c.after) ok(upsert_turn(db, "thread-1", turn(step)));

    auto connection = raw(db);
    for (const auto& [id, wanted] : c.stored) {
      SCOPED_TRACE(id);
      EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events WHERE turn_id = '" + id + "'"), wanted.first);
      const auto metadata = text(connection, "SELECT metadata_json FROM turns WHERE id = '" + id + "'");
      ASSERT_TRUE(metadata);
      EXPECT_EQ(Json::parse(*metadata).value("status", ""), wanted.second);
    }
  }
}

// A process that died mid-turn stores nothing more for its thread; the next
// start closes that thread's turns left running without a store of its own,
// and leaves finished turns and other threads as they are.
TEST_F(TurnUpsertIntegration, ATurnLeftRunningByADeadProcessIsClosedWithoutAStore) {
  const auto record = [](const std::string& id, const std::string& status, bool completed) {
    Json turn = {{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()},
                 {"metadata", {{"status", status}}}};
    if (completed) turn["completedAt"] = "2026-01-01T00:00:00+00:00";
    return turn;
  };
  ok(upsert_turn(db_path(), "thread-1", record("done", "turn_complete", true)));
  ok(upsert_turn(db_path(), "thread-1", record("cut-off", "running", false)));
  ok(upsert_turn(db_path(), "thread-2", record("elsewhere", "running", false)));

  ok(workspace_brain::close_turns_left_running(db_path(), " thread-1 "));
  auto connection = raw(db_path());
  const auto column = [&](const std::string& id, const std::string& name) {
    return text(connection, "SELECT " + name + " FROM turns WHERE id = '" + id + "'");
  };
  const Json closed = Json::parse(column("cut-off", "metadata_json").value());
  EXPECT_EQ(closed.value("status", ""), "failed");
  EXPECT_EQ(closed.value("error", ""), workspace_brain::UNSAVED_TURN_ERROR_TEXT);
  EXPECT_TRUE(column("cut-off", "completed_at").has_value());
  EXPECT_EQ(column("done", "metadata_json"), "{\"status\":\"turn_complete\"}");
  EXPECT_EQ(column("elsewhere", "metadata_json"), "{\"status\":\"running\"}");

  // No history yet: nothing to close, and no file made for it.
  const fs::path none = db_path("none/workspace-history.sqlite");
  ok(workspace_brain::close_turns_left_running(none, "thread-1"));
  EXPECT_FALSE(fs::exists(none));
}

// A run killed with kill -9 leaves its turn "running" in a thread that may
// never be stored into again; the next run closes it when it opens the file,
// saying the program stopped, while a turn this run is storing stays as it is.
TEST_F(TurnUpsertIntegration, AStartClosesTurnsAnEarlierRunLeftRunningButNotItsOwn) {
  const auto record = [](const std::string& id, const std::string& status, bool completed) {
    Json turn = {{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()},
                 {"metadata", {{"status", status}}}};
    if (completed) turn["completedAt"] = "2026-01-01T00:00:00+00:00";
    return turn;
  };
  ok(upsert_turn(db_path(), "thread-1", record("done", "turn_complete", true)));
  ok(upsert_turn(db_path(), "thread-1", record("killed", "running", false)));
  ok(upsert_turn(db_path(), "thread-2", record("running-now", "running", false)));
  {
    // As an earlier run left it: a turn this run never stored, stored by a
    // process that has ended (one of another boot).
    auto connection = raw(db_path());
    exec(connection, "UPDATE turns SET id = 'left-by-earlier-run', owner_process = " + GONE_OWNER +
                         " WHERE id = 'killed'");
  }

  {
    auto opened = raw(db_path());
    ok(workspace_brain::close_turns_left_on(opened));
  }
  auto connection = raw(db_path());
  const auto column = [&](const std::string& id, const std::string& name) {
    return text(connection, "SELECT " + name + " FROM turns WHERE id = '" + id + "'");
  };
  const Json closed = Json::parse(column("left-by-earlier-run", "metadata_json").value());
  EXPECT_EQ(closed.value("status", ""), "failed");
  EXPECT_EQ(closed.value("error", ""), "The program stopped before this turn finished.");
  EXPECT_TRUE(column("left-by-earlier-run", "completed_at").has_value());
  EXPECT_EQ(column("running-now", "metadata_json"), "{\"status\":\"running\"}");
  EXPECT_FALSE(column("running-now", "completed_at").has_value());
  EXPECT_EQ(column("done", "metadata_json"), "{\"status\":\"turn_complete\"}");

}

// A window that loads a chat the moment the program starts must not show a
// killed run's turn as running: the first open of the file in a process
// closes it before anything reads, whatever opens it first.
TEST_F(TurnUpsertIntegration, TheFirstOpenOfAFileClosesTheTurnsAnEarlierRunLeftRunning) {
  ok(upsert_turn(db_path(), "thread-1",
                 Json{{"id", "killed"}, {"userMessage", "go"}, {"rawEvents", Json::array()},
                      {"metadata", {{"status", "running"}}}}));
  // The same history as a file this process has never opened, holding a
  // turn this process never stored.
  const fs::path earlier = db_path("earlier/workspace-history.sqlite");
  fs::create_directories(earlier.parent_path());
  {
    auto connection = raw(db_path());
    exec(connection, "UPDATE turns SET id = 'left-by-earlier-run', owner_process = " + GONE_OWNER +
                         " WHERE id = 'killed'");
    exec(connection, "VACUUM INTO '" + earlier.string() + "'");
  }

  ASSERT_TRUE(workspace_brain::open(earlier));
  auto connection = raw(earlier);
  const Json closed =
      Json::parse(text(connection, "SELECT metadata_json FROM turns WHERE id = 'left-by-earlier-run'").value());
  EXPECT_EQ(closed.value("status", ""), "failed");
  EXPECT_EQ(closed.value("error", ""), "The program stopped before this turn finished.");
  EXPECT_TRUE(text(connection, "SELECT completed_at FROM turns WHERE id = 'left-by-earlier-run'").has_value());
}

// Two programs on one home: while another desktop's turn runs, this one's
// window and its next message read the chat as that desktop left it. A turn
// stored as running reads as running while its owner lives, marked when the
// owner is another process; one whose owner is gone reads as failed, as the
// next start of the program closes it, without the read writing anything.
TEST_F(TurnUpsertIntegration, ARunningTurnReadsAsItsOwnerStands) {
  const auto running = [](const std::string& id) {
    return Json{{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()}, {"metadata", {{"status", "running"}}}};
  };
  // Each stored alone: a store closes the other turns of its thread that
  // this process or a gone one left running.
  ok(upsert_turn(db_path(), "thread-a", running("killed")));
  ok(upsert_turn(db_path(), "thread-b", running("other-desktop")));
  ok(upsert_turn(db_path(), "thread-c", running("odd")));
  ok(upsert_turn(db_path(), "thread-1", running("here")));
  ok(upsert_turn(db_path(), "thread-2", running("here-only")));
  // Another desktop stores turns this process never stored: one whose
  // program still runs (the test's parent process stands for it), one of a
  // run that ended.
  const std::optional<std::string> other = workspace_brain::owner_of_process(::getppid());
  ASSERT_TRUE(other.has_value());
  // This desktop has had the file open since before the other run ended
  // (its first open closes what an ended run left).
  ASSERT_TRUE(workspace_brain::open(db_path()));
  {
    auto connection = raw(db_path());
    exec(connection, "UPDATE turns SET id = 'left-by-earlier-run', owner_process = " + GONE_OWNER +
                         ", thread_id = 'thread-1', turn_index = 1 WHERE id = 'killed'");
    exec(connection, "UPDATE turns SET id = 'in-desktop-a', owner_process = '" + *other +
                         "', thread_id = 'thread-1', turn_index = 2 WHERE id = 'other-desktop'");
    // An owner text no build writes, and a status that is not text.
    exec(connection, "UPDATE turns SET id = 'odd-owner', owner_process = ' 99999999999999999999 x \x01\xe2\x98\x83', "
                     "thread_id = 'thread-1', turn_index = 3 WHERE id = 'odd'");
    exec(connection, "UPDATE turns SET metadata_json = '{\"status\":[\"running\"]}', owner_process = '" + *other +
                     "' WHERE id = 'here-only'");
  }

  auto document = workspace_brain::load_thread(db_path(), "thread-1");
  ASSERT_TRUE(document && *document) << (document ? "no thread" : document.error());
  std::map<std::string, std::string> shown;
  for (const Json& turn : (**document)["turns"]) {
    shown[turn["id"].get<std::string>()] = turn.value("status", "") + " " + turn.value("error", "-") + " " +
                                           (turn.value("runsElsewhere", false) ? "elsewhere" : "here");
  }
  EXPECT_EQ(shown, (std::map<std::string, std::string>{
                       {"here", "running - here"},
                       {"left-by-earlier-run", "failed The program stopped before this turn finished. here"},
                       {"in-desktop-a", "running - elsewhere"},
                       {"odd-owner", "failed The program stopped before this turn finished. here"},
                   }));
  // Read, not written: the ended run's turn is closed by the next start.
  auto connection = raw(db_path());
  EXPECT_EQ(text(connection, "SELECT metadata_json FROM turns WHERE id = 'left-by-earlier-run'"),
            "{\"status\":\"running\"}");

  // A message into the chat waits while another desktop runs its turn there,
  // not for this program's own turn (the chat lanes know that one) nor for
  // a turn whose program has gone.
  EXPECT_EQ(workspace_brain::turn_running_elsewhere(db_path(), "thread-1"), platform::Result<bool>(true));
  EXPECT_EQ(workspace_brain::turn_running_elsewhere(db_path(), "thread-2"), platform::Result<bool>(false));
  exec(connection, "UPDATE turns SET metadata_json = '{\"status\":\"turn_complete\"}', "
                   "completed_at = '2026-01-01T00:00:00+00:00' WHERE id = 'in-desktop-a'");
  EXPECT_EQ(workspace_brain::turn_running_elsewhere(db_path(), "thread-1"), platform::Result<bool>(false));
  const fs::path none = db_path("none/workspace-history.sqlite");
  EXPECT_EQ(workspace_brain::turn_running_elsewhere(none, "thread-1"), platform::Result<bool>(false));
  EXPECT_FALSE(fs::exists(none));
}

}  // namespace
