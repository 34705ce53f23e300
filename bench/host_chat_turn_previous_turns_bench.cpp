// The previous-turns fit of a 500-turn chat, rendering its turns included
// (a turn renders them once): the plain scan over every skip against the
// binary search over the same (monotone) cost. Budgets put the answer
// early, in the middle and late.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "platform/json.hpp"

namespace {

using platform::Json;

Json long_chat(int turns) {
  Json stored = Json::array();
  for (int i = 0; i < turns; ++i) {
    const std::string n = std::to_string(i);
    Json rows = Json::array({{{"id", n + ":a"}, {"type", "message"}, {"role", "assistant"},
                              {"content", "Answer " + n + ": " + std::string(600, 'a')}}});
    if (i % 2 == 0) {
      rows.push_back({{"id", n + ":r"},
                      {"type", "tool_result"},
                      {"observation",
                       {{"completed_changes", Json::array({{{"path", "src/f" + n + ".ts"},
                                                            {"old_content", "line one\nold " + n + "\nline three\n"},
                                                            {"new_content", "line one\nnew " + n + "\nline three\n"}}})}}}});
    }
    stored.push_back({{"id", "turn_" + n},
                      {"userMessage", {{"content", "Question " + n + ": " + std::string(400, 'u')}}},
                      {"rawEvents", rows},
                      {"completedAt", "2026-12-17T10:00:00Z"}});
  }
  return Json{{"turns", stored}};
}

const Json& chat() {
  static const Json thread = long_chat(500);
  return thread;
}

// The whole history is about 150,000 estimated tokens; the budgets keep the
// newest 90 %, half and 10 % of it.
const std::vector<std::uint64_t> BUDGETS = {135'000, 75'000, 15'000};

template <std::uint64_t (*Fit)(const host_chat_turn::previous_turns::FitInput&)>
void fit(benchmark::State& state) {
  const std::vector<llm::ChatMessage> extra;
  const std::uint64_t budget = BUDGETS[static_cast<std::size_t>(state.range(0))];
  std::uint64_t skip = 0;
  for (auto _ : state) {
    const host_chat_turn::previous_turns::RenderedTurns turns(chat(), std::nullopt);
    skip = Fit(host_chat_turn::previous_turns::FitInput{turns, "system text", "user text", extra, budget});
    benchmark::DoNotOptimize(skip);
  }
  state.counters["skip"] = static_cast<double>(skip);
}

void BM_PreviousTurnsFitLinear(benchmark::State& state) { fit<host_chat_turn::previous_turns::fit_drop_oldest_linear>(state); }
void BM_PreviousTurnsFitSearch(benchmark::State& state) { fit<host_chat_turn::previous_turns::fit_drop_oldest>(state); }

BENCHMARK(BM_PreviousTurnsFitLinear)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousTurnsFitSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
