// A scripted chat of three turns, the first with a tool round: every stored
// model-call trace gives back the request the model server received, byte
// for byte, and the history keeps each message the calls repeat only once.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loop_harness.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "support/stored_traces.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;

bool wait_seals(LoopHarness& h, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t seals = 0;
    for (const auto& event : h.events()) {
      seals += event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn";
    }
    if (seals >= count) return h.wait_window_unbound();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::int64_t count_of(platform::sqlite::Connection& connection, std::string_view sql, const std::string& value) {
  auto statement = connection.query(sql, value);
  std::int64_t n = -1;
  if (!statement) return n;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) { n = row.column_int64(0).value_or(-1); });
  return n;
}

TEST(StoredRequestTraces, EveryTraceGivesBackTheBytesTheModelReceivedAndEachMessageIsStoredOnce) {
  LoopHarness h;
  h.server.push(loop_test::one_call("call_q1", "workspace_query", Json{{"query", "entry point"}}));
  h.server.push(loop_test::speech_reply("The entry point is main.cpp."));
  h.server.push(loop_test::speech_reply("Yes, it builds with CMake."));
  h.server.push(loop_test::speech_reply("Nothing else."));
  const std::vector<std::string> turns{"turn_loop_1", "turn_loop_2", "turn_loop_3"};
  const std::vector<std::string> questions{"Where is the entry point?", "Does it build with CMake?",
                                           "Anything else?"};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    ASSERT_TRUE(h.start(questions[i], Json{{"turnId", turns[i]}}));
    ASSERT_TRUE(wait_seals(h, i + 1)) << "turn " << i + 1;
  }

  std::vector<std::string> received;
  std::set<std::string> messages;
  for (const auto& request : h.wake_requests()) {
    received.push_back(request.raw.body);
    for (const Json& message : request.body["messages"]) messages.insert(platform::dump_compact(message));
  }
  ASSERT_EQ(received.size(), 4u);  // the tool round's two calls, then one per turn

  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  ASSERT_TRUE(database);
  auto connection = platform::sqlite::Connection::open(*database);
  ASSERT_TRUE(connection);
  std::vector<std::string> stored;
  for (const std::string& turn : turns) {
    auto traces = support::read_model_call_traces(*connection, turn);
    ASSERT_TRUE(traces) << traces.error();
    for (const Json& trace : *traces) {
      if (const Json* body = platform::find_member(trace, "rawRequestBody")) stored.push_back(platform::dump_compact(*body));
    }
  }
  EXPECT_EQ(stored, received);

  // The later calls repeat the first question and the system prompt; each
  // is one part all the traces share.
  for (const std::string& message : messages) {
    EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) FROM model_call_request_parts WHERE part_json = ?1", message), 1)
        << message.substr(0, 200);
  }
  // No trace row holds a list of messages of its own any more.
  EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) FROM model_call_traces WHERE trace_json LIKE ?1",
                     R"(%"messages":[{%)"),
            0);
}

}  // namespace
