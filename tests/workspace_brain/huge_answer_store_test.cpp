#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/brain_fixture.hpp"
#include "support/peak_memory.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using namespace brain_test;
using namespace std::chrono_literals;

// As large as a streamed answer may grow before it is cut.
constexpr std::size_t ANSWER_BYTES = 4 * support::MIB;

class HugeAnswerStore : public BrainTest {};

// A turn whose answer is as large as a stream lets it grow, shaped as the
// turn records it: the answer's row, and its call's trace repeating the
// answer three times. Storing it copies the answer a few times at most:
// some 28 MiB in all, where copying the trace's long texts into its frame
// and each statement keeping its own copy of the last texts bound made it
// some 45 MiB.
TEST_F(HugeAnswerStore, StoringAHugeAnswerCopiesItAFewTimesAtMost) {
  const std::string answer(ANSWER_BYTES, 'a');
  const Json response = {{"model", "bench/model"}, {"content", answer}, {"messageToUserForChat", answer},
                         {"hadToolCalls", false}, {"toolCalls", Json::array()}};
  const Json trace = {{"actor", "coding"},
                      {"iteration", 1},
                      {"response", response},
                      {"content", answer},
                      {"rawRequestBody", {{"model", "bench/model"}, {"messages", Json::array({{{"role", "user"},
                                                                                               {"content", "go"}}})}}}};
  const Json turn = {
      {"id", "turn-1"},
      {"userMessage", {{"id", "turn-1:user"}, {"content", "go"}}},
      {"rawEvents", Json::array({{{"id", "turn-1:user"}, {"type", "message"}, {"role", "user"}, {"content", "go"}},
                                 {{"id", "assistant_turn-1"}, {"type", "message"}, {"role", "assistant"},
                                  {"content", answer}}})},
      {"modelCallTraces", Json::array({trace})},
      {"metadata", {{"status", "complete"}}}};
  const auto database = db_path();

  const support::PeakRun run = support::measure_in_child([&] {
    auto stored = workspace_brain::upsert_turn(database, "thread-1", turn);
    return stored ? std::string("stored") : "error " + stored.error();
  });
  ASSERT_TRUE(run.finished);
  std::printf("[ figures ] a %zu MiB answer stored: peak +%zu MiB in %lld ms\n", ANSWER_BYTES / support::MIB,
              run.growth_bytes / support::MIB, static_cast<long long>(run.took.count()));
  ASSERT_EQ(run.report, "stored");

  // What the child stored reads back whole.
  auto connection = raw(database);
  auto rows = connection.query("SELECT length(content) FROM raw_events WHERE role = 'assistant'").value();
  std::int64_t length = 0;
  (void)rows.for_each_row([&](const platform::sqlite::Statement& row) { length = row.column_int64(0).value(); });
  EXPECT_EQ(length, static_cast<std::int64_t>(ANSWER_BYTES));

  if (support::MEMORY_FIGURES_HOLD) {
    EXPECT_LT(run.growth_bytes, 38 * support::MIB);
  }
  EXPECT_LT(run.took, 60s);
}

}  // namespace
