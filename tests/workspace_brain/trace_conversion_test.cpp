// A large history file of an earlier build, whose traces hold their
// requests whole, is moved to the chained form in short transactions: every
// other connection gets in between them, and a conversion killed part-way
// is finished by the next open with every trace as it was written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/brain_fixture.hpp"
#include "support/stored_traces.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/trace_requests.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace trace_conversion_test {

using namespace brain_test;
using namespace std::chrono_literals;

constexpr std::string_view THREAD = "thread-0123456789abcdef0123456789abcdef";
// About 10 MB of traces: several of the conversion's transactions.
constexpr int CHATS = 200;
constexpr int CALLS = 10;
constexpr auto WAIT_LIMIT = 60s;
// Many batches for the file, so that a wait for one is plainly shorter
// than the whole conversion however loaded the machine.
constexpr workspace_brain::TraceConversionBatch SMALL_BATCHES{64, 256 << 10, 5ms};

fs::path fixture_file(std::string_view name) { return fs::path(VV_TEST_SOURCE_DIR) / "fixtures" / name; }

std::string words(int chat, int call, std::size_t length) {
  std::string text = "Chat " + std::to_string(chat) + ", step " + std::to_string(call) + ":";
  const char* const vocabulary[] = {" the parser", " keeps", " every", " token", " of", " src/main.cpp", " and",
                                    " reports", " line", " 42", " where", " it", " stops"};
  for (std::size_t i = 0; text.size() < length; ++i) text += vocabulary[(i * 7 + chat + call) % 13];
  return text;
}

class TraceConversion : public BrainTest {
 protected:
  // Chats as an earlier build stored them, added to a file of that build:
  // each a turn of CALLS calls whose requests repeat the chat so far, every
  // trace holding its requests whole.
  static void add_older_chats(Connection& connection) {
    const Json tools = Json::array({{{"type", "function"}, {"function", {{"name", "workspace_read_files"},
                                                                           {"description", words(0, 0, 600)}}}}});
    exec(connection, "BEGIN");
    for (int chat = 0; chat < CHATS; ++chat) {
      const std::string turn = "older-chat-" + std::to_string(chat);
      exec(connection, "INSERT INTO turns (id, thread_id, turn_index, metadata_json, completed_at) VALUES ('" + turn +
                           "', '" + std::string(THREAD) + "', " + std::to_string(chat + 3) +
                           ", '{\"status\":\"done\"}', '2026-01-01T00:00:00+00:00')");
      Json messages = Json::array({{{"role", "system"}, {"content", words(0, 0, 400)}}});
      for (int call = 0; call < CALLS; ++call) {
        messages.push_back({{"role", "user"}, {"content", words(chat, call, 300)}});
        const std::string answer = words(chat, call + 100, 200);
        const Json trace = {{"actor", "coding"},
                            {"content", answer},
                            {"iteration", call},
                            {"rawRequestBody", {{"messages", messages}, {"model", "local-model"}, {"stream", true},
                                                {"tools", tools}}},
                            {"response", {{"content", answer}, {"finishReason", "stop"}}}};
        auto inserted = connection.execute(
            "INSERT INTO model_call_traces (storage_id, turn_id, trace_index, trace_json) VALUES (?1, ?2, ?3, ?4)",
            turn + ":" + std::to_string(call), turn, call, trace.dump());
        if (!inserted) throw std::runtime_error(inserted.error().message);
        messages.push_back({{"role", "assistant"}, {"content", answer}});
      }
    }
    exec(connection, "COMMIT");
  }

  void SetUp() override {
    BrainTest::SetUp();
    fs::create_directories(db_path().parent_path());
    fs::copy_file(fixture_file("three_turn_chat_history.sqlite"), db_path());
    auto connection = raw(db_path());
    add_older_chats(connection);
    auto rows = connection.query("SELECT turn_id, trace_json FROM model_call_traces ORDER BY turn_id, trace_index");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->for_each_row([&](const platform::sqlite::Statement& row) {
      written_[row.column_text(0).value()].push_back(row.column_text(1).value());
    }));
    total_ = count(connection, "SELECT COUNT(*) FROM model_call_traces");
  }

  // The turn's traces as this build reads them, each as compact JSON text.
  static std::vector<std::string> read_back(Connection& connection, const std::string& turn) {
    std::vector<std::string> traces;
    for (const Json& trace : value_of(support::read_model_call_traces(connection, turn))) traces.push_back(trace.dump());
    return traces;
  }

  static std::int64_t chained(Connection& connection) {
    return count(connection, "SELECT COUNT(*) FROM model_call_traces WHERE request_parts_json LIKE '%messageChain%'");
  }

  // Every trace reads back as the earlier build wrote it, none is left in
  // the older form, and the file says it is done.
  void expect_every_trace_as_written() {
    auto connection = raw(db_path());
    for (const auto& [turn, traces] : written_) EXPECT_EQ(read_back(connection, turn), traces) << turn;
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_traces WHERE request_parts_json IS NULL"), 0);
    EXPECT_EQ(text(connection, "SELECT value_json FROM meta WHERE key = 'chainedModelCallRequests'"), "true");
  }

  std::map<std::string, std::vector<std::string>> written_;
  std::int64_t total_ = 0;
};

// While one thread converts, another connection writes and reads again and
// again, and a turn is stored through the program's own store (whose open
// leaves the conversion to the thread doing it): none of them fails or
// waits long, some get in while the conversion is part-way, and each read
// gives the traces as written.
TEST_F(TraceConversion, OtherConnectionsGetInBetweenItsTransactions) {
  std::atomic<bool> done{false};
  platform::Result<void> converted = platform::fail(std::string("not run"));
  auto took = 0ms;
  std::thread converter([&] {
    const auto began = std::chrono::steady_clock::now();
    try {
      auto connection = raw(db_path());
      converted = workspace_brain::share_trace_requests_once(connection, db_path().string(), SMALL_BATCHES);
    } catch (const std::exception& error) {
      converted = platform::fail(std::string(error.what()));
    }
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    done = true;
  });

  auto writer = raw(db_path());
  auto reader = raw(db_path());
  std::vector<std::string> failures;
  int part_way = 0;
  bool stored = false;
  auto longest = 0ms;
  auto turn = written_.begin();
  const auto started = std::chrono::steady_clock::now();
  // Until the converter has added the column that says a trace's form, the
  // file is as the earlier build left it.
  while (!done && std::chrono::steady_clock::now() - started < WAIT_LIMIT &&
         count(writer, "SELECT COUNT(*) FROM pragma_table_info('model_call_traces') "
                       "WHERE name = 'request_parts_json'") == 0) {
    std::this_thread::sleep_for(1ms);
  }
  while (!done && std::chrono::steady_clock::now() - started < WAIT_LIMIT) {
   try {
    const auto before = std::chrono::steady_clock::now();
    auto transaction = platform::sqlite::Transaction::begin(writer);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - before));
    if (!transaction) {
      failures.push_back(transaction.error().message);
      continue;
    }
    const std::int64_t now_chained = chained(writer);
    if (auto probe = writer.execute("INSERT OR REPLACE INTO meta (key, value_json) VALUES ('probe', ?1)",
                                    std::to_string(now_chained));
        !probe) {
      failures.push_back(probe.error().message);
    }
    if (auto committed = transaction->commit(); !committed) failures.push_back(committed.error().message);
    if (now_chained > 0 && now_chained < total_) {
      ++part_way;
      if (!stored) {
        stored = true;
        Json trace = {{"rawRequestBody", {{"messages", Json::array({{{"role", "user"}, {"content", "new"}}})}}}};
        if (auto upserted = workspace_brain::upsert_turn(
                db_path(), THREAD,
                Json{{"id", "new-turn"}, {"userMessage", "new"}, {"modelCallTraces", Json::array({trace})},
                     {"metadata", {{"status", "done"}}}});
            !upserted) {
          failures.push_back(upserted.error());
        }
        written_["new-turn"] = {trace.dump()};
      }
    }
    if (++turn == written_.end()) turn = written_.begin();
    if (turn->first != "new-turn") {
      try {
        EXPECT_EQ(read_back(reader, turn->first), turn->second) << turn->first;
      } catch (const std::exception& error) {
        failures.push_back(turn->first + ": " + error.what());
      }
    }
   } catch (const std::exception& error) {
    failures.push_back(error.what());
   }
    std::this_thread::sleep_for(2ms);
  }
  converter.join();
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(part_way, 0);
  // A writer waits for a batch, not for the conversion.
  EXPECT_LT(longest, took / 2);
  expect_every_trace_as_written();
}

// kill -9 part-way: what the finished transactions converted stays, the
// one cut off leaves nothing, and the next open finishes the rest.
TEST_F(TraceConversion, AKilledConversionIsFinishedByTheNextOpenWithEveryTraceAsWritten) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(workspace_brain::open(db_path()) ? 0 : 1);

  std::int64_t seen = 0;
  {
    auto watcher = raw(db_path());
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < WAIT_LIMIT) {
      auto now = watcher.query(
          "SELECT COUNT(*) FROM model_call_traces WHERE request_parts_json LIKE '%messageChain%'");
      if (now && now->step().value_or(false)) seen = now->column_int64(0).value_or(0);
      if (seen > 0) break;
      std::this_thread::sleep_for(1ms);
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion ended before it could be killed";
  ASSERT_GT(seen, 0) << "no part of the conversion was seen committed";
  {
    auto connection = raw(db_path());
    const std::int64_t left = chained(connection);
    EXPECT_GE(left, seen);
    EXPECT_LT(left, total_);
  }

  ASSERT_TRUE(workspace_brain::open(db_path()));
  expect_every_trace_as_written();
}

}  // namespace trace_conversion_test
