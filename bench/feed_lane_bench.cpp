// The live feed lane against its 16 ms period: how long a pushed control item
// takes to leave the lane (push to emit), how evenly revealed text leaves on
// ticks (interval jitter), and what one text push costs as the answer grows
// (it must stay flat: a long answer arrives in tens of thousands of pieces).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "turn_bus/feed_lane/stream_feed_lane.hpp"
#include "turn_bus/feed_lane/stream_heads.hpp"

namespace {

using turn_bus::feed_lane::StreamFeedLane;
using platform::Json;
using SteadyClock = std::chrono::steady_clock;

void BM_FeedLanePushToEmit(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t emitted = 0;
  SteadyClock::time_point emitted_at;
  auto lane = StreamFeedLane::start_with(
      [&](const Json&) {
        std::lock_guard lock(mutex);
        ++emitted;
        emitted_at = SteadyClock::now();
        cv.notify_all();
      },
      nullptr, platform::runtime::CancellationToken(), std::nullopt);
  std::uint64_t sent = 0;
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto pushed_at = SteadyClock::now();
    lane.push(Json{{"threadId", "thread-b"}, {"delta", {{"kind", "status"}, {"n", sent}}}});
    ++sent;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return emitted >= sent; });
    const double us = std::chrono::duration<double, std::micro>(emitted_at - pushed_at).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["max_us"] = latencies_us.back();
  }
  std::move(lane).finish();
}
BENCHMARK(BM_FeedLanePushToEmit)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_FeedLaneTickJitter(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<SteadyClock::time_point> ticks;
    auto lane = StreamFeedLane::start_with(
        [&](const Json& item) {
          if (item["delta"].value("kind", std::string()) != "assistant") return;
          std::lock_guard lock(mutex);
          ticks.push_back(SteadyClock::now());
        },
        nullptr, platform::runtime::CancellationToken(), std::nullopt);
    // Text streamed in small pieces while the lane reveals it: about a
    // second of ticks at the assistant's top pace.
    const std::string piece(23, 'x');
    const auto start = SteadyClock::now();
    while (SteadyClock::now() - start < std::chrono::milliseconds(1000)) {
      lane.push(Json{{"threadId", "thread-b"}, {"delta", {{"kind", "assistant"}, {"content", piece}, {"fragment", true}}}});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::move(lane).finish();

    std::vector<double> deviation_ms;
    double worst = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      const double gap = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count();
      if (gap < 1.0) continue;  // the finishing flush follows its last pass at once
      deviation_ms.push_back(std::abs(gap - 16.0));
      worst = std::max(worst, std::abs(gap - 16.0));
    }
    double mean = 0;
    for (double d : deviation_ms) mean += d;
    if (!deviation_ms.empty()) mean /= static_cast<double>(deviation_ms.size());
    std::sort(deviation_ms.begin(), deviation_ms.end());
    state.counters["tick_emits"] = static_cast<double>(ticks.size());
    state.counters["mean_jitter_ms"] = mean;
    state.counters["p99_jitter_ms"] = deviation_ms.empty() ? 0 : deviation_ms[deviation_ms.size() * 99 / 100];
    state.counters["max_jitter_ms"] = worst;
  }
}
BENCHMARK(BM_FeedLaneTickJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

// Answer text in 8-byte pieces, about one in four carrying a two-byte
// character, some of them split across two pieces as a stream may cut them.
std::vector<std::string> answer_pieces(std::size_t count) {
  const std::string sample = "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 text ";
  std::string stream;
  while (stream.size() < count * 8) stream += sample;
  std::vector<std::string> pieces;
  pieces.reserve(count);
  for (std::size_t i = 0; i < count; ++i) pieces.push_back(stream.substr(i * 8, 8));
  return pieces;
}

Json answer_push(const std::string& piece) {
  return Json{{"threadId", "thread-b"}, {"delta", {{"kind", "assistant"}, {"content", piece}, {"fragment", true}}}};
}

// The heads alone, one thread: every push folded, and a tick every 32 pushes
// (a producer at full speed between two 16 ms ticks) revealing and taking.
void BM_FeedHeadsTextPushes(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto pieces = answer_pieces(count);
  for (auto _ : state) {
    turn_bus::feed_lane::StreamHeads heads(nullptr);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
      heads.apply(answer_push(pieces[i]));
      if (i % 32 == 31) {
        heads.advance_reveal(turn_bus::feed_lane::TICK_PERIOD);
        taken += heads.take_progressive().size();
      }
    }
    benchmark::DoNotOptimize(taken);
  }
  // Seconds of CPU per push, printed with an SI prefix ("250n" is 250 ns).
  state.counters["per_push"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedHeadsTextPushes)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The whole lane: pushes from this thread while the lane task wakes, ticks
// and emits; timed from the first push to the last. The lane is dropped
// unfinished (revealing 40,000 pieces at reading pace would take minutes).
void BM_FeedLaneTextPushes(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto pieces = answer_pieces(count);
  for (auto _ : state) {
    // The task of a dropped lane may still be emitting after this loop turn.
    auto emitted = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto lane = StreamFeedLane::start_with(
        [emitted](const Json&) { emitted->fetch_add(1, std::memory_order_relaxed); }, nullptr,
        platform::runtime::CancellationToken(), std::nullopt);
    const auto start = SteadyClock::now();
    for (const auto& piece : pieces) lane.push(answer_push(piece));
    const auto end = SteadyClock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    state.counters["ns_per_push"] = seconds * 1e9 / static_cast<double>(count);
    state.counters["emits"] = static_cast<double>(emitted->load());
  }
}
BENCHMARK(BM_FeedLaneTextPushes)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
