// A Stop pressed at any moment after the start command answered "started"
// stops that turn, and the turn ends as a stopped turn always does: stored
// in the chat's history with the person's message and sealed "cancelled" in
// the window. The earliest moments are the ones at risk: the turn task may
// not have run at all yet.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loop_harness.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::text_chunk;
using platform::Json;
using support::FakeModelServer;

constexpr std::string_view USER_TEXT = "Rename the settings page";

// A wake that sends one piece of its answer and then never ends, so a turn
// that was not stopped cannot end by itself.
FakeModelServer::Reply first_chunk_then_hang() {
  return std::move(FakeModelServer::Reply::sse({text_chunk("Looking at")}, false).then_hang());
}

bool window_got_answer_text(LoopHarness& h) {
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") == "assistant") return true;
  }
  return false;
}

bool wait_answer_text(LoopHarness& h) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (window_got_answer_text(h)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The user row's text in a stored turn; none when the turn has no user row.
std::optional<std::string> stored_user_text(const Json& turn) {
  for (const Json& row : turn.value("rawEvents", Json::array())) {
    if (row.value("role", "") == "user") return row.value("content", "");
  }
  return std::nullopt;
}

// The status the chat's history keeps for a turn ("" when it has none).
std::string stored_status(const LoopHarness& h, std::string_view turn_id) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  if (!database) return "";
  auto connection = platform::sqlite::Connection::open(*database);
  if (!connection) return "";
  auto statement = connection->query("SELECT metadata_json FROM turns WHERE id = ?", std::string(turn_id));
  std::string status;
  if (!statement) return status;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) {
    auto text = row.column_optional_text(0);
    if (text && *text) status = Json::parse(**text).value("status", "");
  });
  return status;
}

TEST(TurnEarlyStopIntegration, AStopAnyTimeAfterStartedStoresAndSealsTheTurnAsStopped) {
  struct Case {
    std::string name;
    std::chrono::milliseconds after_start;
    bool after_first_chunk;
  };
  const std::vector<Case> cases{
      {"right after the start replied", std::chrono::milliseconds(0), false},
      {"a few milliseconds in", std::chrono::milliseconds(3), false},
      {"while the first chunk streams", std::chrono::milliseconds(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h;
    h.server.push(first_chunk_then_hang());
    auto started = h.start(std::string(USER_TEXT));
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(static_cast<const Json&>(*started).value("status", ""), "started");
    if (c.after_start.count() > 0) std::this_thread::sleep_for(c.after_start);
    if (c.after_first_chunk) ASSERT_TRUE(wait_answer_text(h));

    auto stopped = h.stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(static_cast<const Json&>(*stopped), true) << "the stop found no running turn";

    auto seal = h.seal();
    ASSERT_TRUE(seal) << "the window was never told the turn ended";
    EXPECT_EQ(seal->value("status", ""), "cancelled") << seal->dump();
    EXPECT_EQ(seal->value("turnId", ""), "turn_loop_1");
    EXPECT_FALSE(seal->contains("error")) << seal->dump();

    ASSERT_TRUE(h.wait_window_unbound());
    EXPECT_FALSE(h.lanes->is_generating(chat_lanes::identity::LaneId::chat(loop_test::THREAD)));
    auto stored = h.stored_turn();
    ASSERT_TRUE(stored) << "the stopped turn is missing from the chat's history";
    EXPECT_EQ(stored->value("id", ""), "turn_loop_1") << stored->dump();
    EXPECT_FALSE(stored->value("completedAt", Json()).is_null()) << stored->dump();
    EXPECT_EQ(stored_status(h, "turn_loop_1"), "cancelled");
    EXPECT_EQ(stored_user_text(*stored), std::optional<std::string>(USER_TEXT)) << stored->dump();
  }
}

// Two turns started in one chat in quick succession, the second by a road
// that takes the chat over (an orchestrated turn; a person's message waits
// for the running turn instead): the second turn stops the first, which is
// still stored and sealed as stopped, and the second runs to its answer.
TEST(TurnEarlyStopIntegration, ANewerTurnStartedAtOnceStopsTheOlderOneAndRunsItself) {
  LoopHarness h;
  // Only the second turn gets an answer: the first, if it ever asks, waits.
  h.server.on([](const FakeModelServer::Request& request) { return request.body.dump().find("Second message") != std::string::npos; },
              loop_test::speech_reply("Renamed."));
  h.server.on(FakeModelServer::any(), first_chunk_then_hang());
  ASSERT_TRUE(h.start("First message"));
  ASSERT_TRUE(h.start("Second message", Json{{"turnId", "turn_loop_2"}, {"mode", "tavrin"}}));

  auto older = h.seal(std::chrono::seconds(10), "turn_loop_1");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->value("status", ""), "cancelled") << older->dump();
  auto newer = h.seal(std::chrono::seconds(10), "turn_loop_2");
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->value("status", ""), "turn_complete") << newer->dump();
  EXPECT_EQ(newer->value("assistantText", ""), "Renamed.");
  ASSERT_TRUE(h.wait_window_unbound());
  EXPECT_EQ(stored_status(h, "turn_loop_1"), "cancelled");
  EXPECT_EQ(stored_status(h, "turn_loop_2"), "turn_complete");
}

}  // namespace
