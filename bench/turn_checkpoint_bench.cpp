// The turn's checkpoint after every wake, as the turn loop stores it: a
// 50-wake turn whose every wake trace carries a 300 KB request body. The
// cost of one checkpoint must not grow with the wakes before it, so the
// figure to read is `ratio`, the mean of the last ten checkpoints over the
// mean of the first ten (wall and thread CPU time).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_chat_turn/turn_record/turn_state.hpp"
#include "platform/json.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

// Owns one uniquely named folder under the system's temporary directory, from construction until
// the destructor deletes it with everything inside.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "checkpoint-bench-XXXXXX").string();
    // mkdtemp replaces the X's in this very buffer, so `pattern` holds the real folder name only
    // after the call succeeds.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Counts the calling thread alone: time spent waiting, or work done on another thread, shows up in
// the wall figures but not here.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A request body of about `bytes`: the wire of a coding wake, a system
// message and file reads, different for every wake.
Json request_body(int wake, std::size_t bytes) {
  Json messages = Json::array();
  messages.push_back({{"role", "system"}, {"content", std::string(8 * 1024, 's')}});
  std::size_t size = 8 * 1024;
  int n = 0;
  // Stops at the first message that reaches `bytes`, so the body overshoots by less than one
  // message. Asked for 300 KB, it adds 19 reads to the system message; asked for 16 KB, it adds
  // one and comes to about 24 KB.
  while (size < bytes) {
    std::string content = "wake " + std::to_string(wake) + " read " + std::to_string(n++) + "\n";
    // `n` has already moved on, so the read numbered 0 is filled with 'b' and gets the role
    // "user".
    content.append(16 * 1024, static_cast<char>('a' + n % 26));
    size += content.size();
    messages.push_back({{"role", n % 2 ? "user" : "assistant"}, {"content", std::move(content)}});
  }
  return Json{{"model", "bench-model"}, {"messages", std::move(messages)}, {"stream", true}};
}

void BM_CheckpointPerWake(benchmark::State& state) {
  const int wakes = static_cast<int>(state.range(0));
  const std::size_t body_bytes = static_cast<std::size_t>(state.range(1)) * 1024;
  std::vector<Json> bodies;
  // Built ahead of the timed loop; wake w finds its body at index w - 1.
  for (int w = 1; w <= wakes; ++w) bodies.push_back(request_body(w, body_bytes));
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
    fs::create_directories(folder.path() / "workspace");
    auto turn = host_chat_turn::turn_record::TurnState::create((folder.path() / "workspace").string(), "thread-1",
                                                                "fix the parser", std::nullopt, std::nullopt,
                                                                "bench-model", "turn-1");
    state.ResumeTiming();
    // Kept out of `wall_ms`, so whatever the first store costs does not raise the first-ten mean.
    if (!turn.checkpoint()) throw std::runtime_error("first checkpoint failed");
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
    for (int w = 1; w <= wakes; ++w) {
      const std::string call = "call-" + std::to_string(w);
      host_chat_turn::turn_record::WakeRecord wake{"reading " + std::to_string(w), "", {}};
      wake.tool_events.push_back({{"id", call}, {"toolCallId", call}, {"type", "tool_call"}, {"name", "read_file"},
                                  {"status", "done"}, {"args", {{"path", "src/f" + std::to_string(w) + ".cpp"}}},
                                  {"result", std::string(2000, 'r')}});
      turn.wakes.push_back(std::move(wake));
      turn.model_call_traces.push_back({{"actor", "coding"},
                                        {"iteration", w},
                                        {"messageCount", bodies[w - 1]["messages"].size()},
                                        {"rawRequestBody", bodies[w - 1]},
                                        {"response", {{"model", "bench-model"}, {"hadToolCalls", true}}}});
      turn.wake_counter = static_cast<std::uint32_t>(w);
      // Both clocks start after the wake and its trace are in place, so copying the large body
      // into the turn is not charged to the checkpoint.
      const double cpu_started = thread_cpu_ms();
      const auto started = std::chrono::steady_clock::now();
      if (!turn.checkpoint()) throw std::runtime_error("checkpoint failed");
      wall_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      cpu_ms.push_back(thread_cpu_ms() - cpu_started);
    }
    // Takes the mean of up to ten entries from either end: with 50 wakes, indexes 0 to 9 and 40 to
    // 49. Below 20 wakes the two ranges overlap, and at ten or fewer they are the same, which
    // makes the ratio 1.
    const auto mean_of = [](const std::vector<double>& ms, bool last) {
      const std::size_t n = std::min<std::size_t>(10, ms.size());
      const std::size_t from = last ? ms.size() - n : 0;
      double sum = 0;
      for (std::size_t i = from; i < from + n; ++i) sum += ms[i];
      return n == 0 ? 0.0 : sum / static_cast<double>(n);
    };
    double total = 0;
    for (double ms : wall_ms) total += ms;
    state.counters["first10_ms"] = mean_of(wall_ms, false);
    state.counters["last10_ms"] = mean_of(wall_ms, true);
    state.counters["ratio"] = mean_of(wall_ms, true) / mean_of(wall_ms, false);
    state.counters["first10_cpu_ms"] = mean_of(cpu_ms, false);
    state.counters["last10_cpu_ms"] = mean_of(cpu_ms, true);
    state.counters["cpu_ratio"] = mean_of(cpu_ms, true) / mean_of(cpu_ms, false);
    // The sum of the per-wake checkpoints only, without the first store or the building of
    // records.
    state.counters["all_ms"] = total;
  }
}
// The arguments are wakes and KB per body: few wakes with large bodies, then many with small ones.
// One iteration is enough, as each pass samples every wake and the counters are assigned, not
// added up.
BENCHMARK(BM_CheckpointPerWake)->Args({50, 300})->Args({400, 16})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
