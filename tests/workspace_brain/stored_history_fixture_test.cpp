// A chat history written by an earlier build of the program (three turns,
// four model calls, each trace holding its whole request) stays readable:
// opened by this build, each call's request is given back exactly as it was
// sent, through the fork that copies a chat with its traces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

constexpr std::string_view THREAD = "thread-0123456789abcdef0123456789abcdef";

fs::path fixture_file() { return fs::path(VV_TEST_SOURCE_DIR) / "fixtures" / "three_turn_chat_history.sqlite"; }

// Each turn's requests, in turn and call order, as compact JSON text.
std::vector<std::vector<std::string>> requests_by_turn(Connection& connection,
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

class StoredHistoryFixture : public BrainTest {};

TEST_F(StoredHistoryFixture, AnEarlierBuildsFileGivesBackEveryRequestExactly) {
  fs::create_directories(db_path().parent_path());
  fs::copy_file(fixture_file(), db_path());
  const std::vector<std::string> turns{"turn_fixture_1", "turn_fixture_2", "turn_fixture_3"};
  std::vector<std::vector<std::string>> written;
  {
    auto connection = raw(db_path());
    written = requests_by_turn(connection, turns);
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
  EXPECT_EQ(requests_by_turn(connection, turns), written);
  EXPECT_EQ(requests_by_turn(connection, fork_turns), written);
}

}  // namespace
