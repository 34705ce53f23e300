// A chat history written by an earlier build of the program (three turns,
// four model calls, each trace holding its whole request, or listing the id
// of every message it sent) stays readable: opened by this build, its traces
// are moved to the chained form (each message and tool list stored once,
// each trace ending on the link of its last message) and each call's
// request is given back exactly as it was sent, also through the fork that
// copies a chat with its traces.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "support/stored_traces.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/trace_requests.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

constexpr std::string_view THREAD = "thread-0123456789abcdef0123456789abcdef";

fs::path fixture_file(std::string_view name) { return fs::path(VV_TEST_SOURCE_DIR) / "fixtures" / name; }

// The same chat as the earlier builds stored it: each trace whole, and each
// trace listing its messages' ids.
constexpr std::string_view WHOLE = "three_turn_chat_history.sqlite";
constexpr std::string_view LISTED = "three_turn_chat_listed_request_parts.sqlite";

// Each turn's requests as the earlier build stored them, whole in the
// trace's own text, in turn and call order, as compact JSON text.
std::vector<std::vector<std::string>> requests_as_written(Connection& connection,
                                                          const std::vector<std::string>& turn_ids) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& turn_id : turn_ids) {
    auto statement = connection.query(
        "SELECT trace_json FROM model_call_traces WHERE turn_id = ?1 ORDER BY trace_index ASC", turn_id);
    if (!statement) throw std::runtime_error(statement.error().message);
    std::vector<std::string> requests;
    auto walked = statement->for_each_row([&](const platform::sqlite::Statement& row) {
      requests.push_back(Json::parse(row.column_text(0).value()).at("rawRequestBody").dump());
    });
    if (!walked) throw std::runtime_error(walked.error().message);
    out.push_back(std::move(requests));
  }
  return out;
}

// The same, read back through this build's trace reader.
std::vector<std::vector<std::string>> requests_as_read(Connection& connection,
                                                       const std::vector<std::string>& turn_ids) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& turn_id : turn_ids) {
    std::vector<std::string> requests;
    for (const Json& trace : value_of(support::read_model_call_traces(connection, turn_id))) {
      requests.push_back(trace.at("rawRequestBody").dump());
    }
    out.push_back(std::move(requests));
  }
  return out;
}

class StoredHistoryFixture : public BrainTest {};

TEST_F(StoredHistoryFixture, AnEarlierBuildsFileGivesBackEveryRequestExactly) {
 for (std::string_view fixture : {WHOLE, LISTED}) {
  SCOPED_TRACE(std::string(fixture));
  fs::remove_all(db_path().parent_path());
  fs::create_directories(db_path().parent_path());
  fs::copy_file(fixture_file(fixture), db_path());
  const std::vector<std::string> turns{"turn_fixture_1", "turn_fixture_2", "turn_fixture_3"};
  std::vector<std::vector<std::string>> written;
  std::vector<std::string> whole_traces;  // every stored trace, as the earlier build wrote it
  {
    // The requests as sent, from (a copy of) the file that holds them whole.
    const fs::path whole = db_path("whole.sqlite");
    fs::remove(whole);
    fs::copy_file(fixture_file(WHOLE), whole);
    auto connection = raw(whole);
    written = requests_as_written(connection, turns);
    for (const std::string& turn_id : turns) {
      auto statement = connection.query(
          "SELECT trace_json FROM model_call_traces WHERE turn_id = ?1 ORDER BY trace_index ASC", turn_id);
      (void)statement.value().for_each_row(
          [&](const platform::sqlite::Statement& row) { whole_traces.push_back(row.column_text(0).value()); });
    }
  }
  ASSERT_EQ(written.size(), 3u);
  ASSERT_EQ(written[0].size(), 2u);  // a tool call, then the answer
  ASSERT_EQ(written[1].size(), 1u);
  ASSERT_EQ(written[2].size(), 1u);
  // Each request repeats the chat so far: the last one holds every message.
  EXPECT_EQ(Json::parse(written[2][0])["messages"].size(), 8u);

  const Json source = value_of(load_thread(db_path(), THREAD)).value();
  ASSERT_EQ(source["turns"].size(), 3u);
  const Json fork = value_of(create_thread(db_path(), CreateThreadArgs{"/w", std::nullopt, std::nullopt}, source));
  std::vector<std::string> fork_turns;
  for (const Json& turn : fork["turns"]) fork_turns.push_back(turn["id"].get<std::string>());

  auto connection = raw(db_path());
  std::vector<std::string> read_traces;
  for (const std::string& turn_id : turns) {
    for (const Json& trace : value_of(support::read_model_call_traces(connection, turn_id))) read_traces.push_back(trace.dump());
  }
  EXPECT_EQ(read_traces, whole_traces);
  EXPECT_EQ(requests_as_read(connection, turns), written);
  EXPECT_EQ(requests_as_read(connection, fork_turns), written);

  // Each distinct message and tool list is stored once, however many calls
  // (and copies of the chat) sent it, and no trace keeps a message itself.
  std::set<std::string> distinct;
  for (const auto& requests : written) {
    for (const std::string& request : requests) {
      const Json body = Json::parse(request);
      for (const Json& message : body.at("messages")) distinct.insert(message.dump());
      distinct.insert(body.at("tools").dump());
    }
  }
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_parts"),
            static_cast<std::int64_t>(distinct.size()));
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_traces WHERE trace_json LIKE '%\"messages\"%'"), 0);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_traces WHERE request_parts_json LIKE '%\"messages\"%'"),
            0);
  // One link per distinct start of a request's message list.
  std::set<std::vector<std::string>> starts;
  for (const auto& requests : written) {
    for (const std::string& request : requests) {
      std::vector<std::string> start;
      const Json body = Json::parse(request);
      for (const Json& message : body.at("messages")) {
        start.push_back(message.dump());
        starts.insert(start);
      }
    }
  }
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_chains"),
            static_cast<std::int64_t>(starts.size()));
 }
}

}  // namespace
