// One streamed reply full of tool calls, from the network bytes to the cards
// the window is sent: the stream reader, the wake's delta handler and the
// live feed lane with the house tool cards, the lane's task ticking beside
// the reader as in a turn. Replies of one small call, of 256 and 1,024 calls,
// and of one call with 256 KB and 1 MB of arguments; each is also read with
// no painting at all (the reader alone, the floor). The counters give the
// whole stream against that floor in wall time ("x_reader") and in the CPU
// time of all threads ("x_reader_cpu"), and against the reply of one small
// call ("x_small"), and how long the lane still worked once the reader was
// done ("tail_ms"); linear cost shows as a fourfold step from 256 to 1,024
// calls and from 256 KB to 1 MB.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/loop/stream_delta.hpp"
#include "house_tools/wire/card_painter.hpp"
#include "llm/stream_reader.hpp"
#include "platform/json.hpp"
#include "turn_bus/feed_lane/stream_feed_lane.hpp"

namespace {

using platform::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t NETWORK_PIECE_BYTES = 16 * 1024;
constexpr std::size_t ARGUMENT_PIECE_BYTES = 32;  // about what a model streams per delta

std::string event_line(const Json& delta, const char* finish = nullptr) {
  Json choice = {{"index", 0}, {"delta", delta}, {"finish_reason", finish ? Json(finish) : Json()}};
  return "data: " + platform::dump_compact(Json{{"model", "vendor/model"}, {"choices", Json::array({choice})}}) +
         "\n\n";
}

std::string call_line(std::size_t index, const std::string& name, const std::string& arguments) {
  Json entry = {{"index", index}, {"function", {{"arguments", arguments}}}};
  if (!name.empty()) {
    entry["id"] = "call_" + std::to_string(index);
    entry["type"] = "function";
    entry["function"]["name"] = name;
  }
  return event_line(Json{{"tool_calls", Json::array({entry})}});
}

// The reply's calls, each streamed in argument pieces, then its end.
std::string reply_stream(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::string out = event_line(Json{{"role", "assistant"}, {"content", ""}});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& [name, arguments] = calls[i];
    for (std::size_t at = 0; at < arguments.size(); at += ARGUMENT_PIECE_BYTES) {
      out += call_line(i, at == 0 ? name : std::string(), arguments.substr(at, ARGUMENT_PIECE_BYTES));
    }
  }
  out += event_line(Json::object(), "tool_calls");
  out += "data: [DONE]\n\n";
  return out;
}

std::string queries_stream(std::size_t count) {
  std::vector<std::pair<std::string, std::string>> calls;
  for (std::size_t i = 0; i < count; ++i) {
    calls.emplace_back("workspace_query",
                       platform::dump_compact(Json{{"query", "where is the session token refreshed " +
                                                                 std::to_string(i)}}));
  }
  return reply_stream(calls);
}

std::string long_arguments_stream(std::size_t content_bytes) {
  std::string content;
  const std::string line = "export function render(node) { return { kind: \"box\", children: [node.a] }; }\n";
  while (content.size() < content_bytes) content += line;
  content.resize(content_bytes);
  return reply_stream(
      {{"files_create_new", platform::dump_compact(Json{{"path", "src/render/table.ts"}, {"content", content}})}});
}

// CPU time of the whole process, every thread's: a busy machine stretches
// the wall time of a two-thread run far more than its CPU time.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double feed(llm::StreamReader& reader, const std::string& stream) {
  const auto start = SteadyClock::now();
  for (std::size_t at = 0; at < stream.size(); at += NETWORK_PIECE_BYTES) {
    if (!reader.take(std::string_view(stream).substr(at, NETWORK_PIECE_BYTES), llm::MAX_STREAM_LINE_BYTES)) break;
  }
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

struct Timing {
  double seconds = 0;      // wall
  double cpu_seconds = 0;  // every thread's
};

// The reader alone: every event parsed and folded, nothing painted.
Timing reader_timing(const std::string& stream) {
  Timing best{1e9, 1e9};
  for (int run = 0; run < 3; ++run) {
    const llm::ToolsDeltaSink sink = [](const llm::ToolsStreamDelta&) {};
    llm::StreamReader reader("Bench", "vendor/model", sink);
    const double cpu_start = process_cpu_seconds();
    best.seconds = std::min(best.seconds, feed(reader, stream));
    benchmark::DoNotOptimize(reader.completion(Json::object()));
    best.cpu_seconds = std::min(best.cpu_seconds, process_cpu_seconds() - cpu_start);
  }
  return best;
}

// The house tool cards, counting how often a call is painted.
class CountedCards : public turn_bus::feed_lane::ToolCardPainter {
 public:
  std::vector<Json> attach_paint_faces(Json message) const override {
    paints.fetch_add(1, std::memory_order_relaxed);
    return cards.attach_paint_faces(std::move(message));
  }
  std::vector<Json> attach_call_faces(turn_bus::feed_lane::CallFields call) const override {
    paints.fetch_add(1, std::memory_order_relaxed);
    return cards.attach_call_faces(std::move(call));
  }
  std::string paint_face_identity(const Json& face) const override { return cards.paint_face_identity(face); }
  Json fold_mutation_paint_face(std::optional<std::string>& open, Json face) const override {
    return cards.fold_mutation_paint_face(open, std::move(face));
  }
  house_tools::wire::HouseToolCardPainter cards;
  mutable std::atomic<std::uint64_t> paints{0};
};

struct WholeRun {
  double seconds = 0;
  double cpu_seconds = 0;
  double tail_seconds = 0;  // from the reader's last byte to the lane's finish
  std::uint64_t emitted = 0;
  std::uint64_t paints = 0;
};

// The reader feeding the wake's handler and a live lane painting house tool
// cards, timed until the lane has finished the wake.
WholeRun whole_stream(const std::string& stream) {
  host_chat_turn::side_calls::BailoutBudget budget;
  auto emitted = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto painter = std::make_shared<CountedCards>();
  auto lane = turn_bus::feed_lane::StreamFeedLane::start_with(
      [emitted](const Json&) { emitted->fetch_add(1, std::memory_order_relaxed); }, painter,
      platform::runtime::CancellationToken(), std::nullopt);
  host_chat_turn::loop::DeltaHandlerSetup setup;
  setup.job_id = "job-bench";
  setup.thread_id = "thread-bench";
  setup.turn_id = "turn-bench";
  setup.mode = "human";
  setup.cells = std::make_shared<host_chat_turn::loop::WakeCells>(budget);
  setup.push = [lane](Json item) { lane.push(std::move(item)); };
  setup.push_tool_piece = [lane](const turn_bus::feed_lane::ToolCallPiece& piece) { lane.push_tool_piece(piece); };
  host_chat_turn::loop::StreamDeltaHandler handler(std::move(setup));
  const llm::ToolsDeltaSink sink = [&handler](const llm::ToolsStreamDelta& delta) { handler(delta); };
  llm::StreamReader reader("Bench", "vendor/model", sink);
  const double cpu_start = process_cpu_seconds();
  const auto start = SteadyClock::now();
  feed(reader, stream);
  benchmark::DoNotOptimize(reader.completion(Json::object()));
  const auto read = SteadyClock::now();
  std::move(lane).finish();
  const auto end = SteadyClock::now();
  return WholeRun{std::chrono::duration<double>(end - start).count(), process_cpu_seconds() - cpu_start,
                  std::chrono::duration<double>(end - read).count(), emitted->load(), painter->paints.load()};
}

const std::string& small_stream() {
  static const std::string stream = queries_stream(1);
  return stream;
}

double small_whole_seconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int run = 0; run < 20; ++run) best = std::min(best, whole_stream(small_stream()).seconds);
    return best;
  }();
  return seconds;
}

void report(benchmark::State& state, const std::string& stream) {
  const Timing reader = reader_timing(stream);
  // The best of the runs, as for the reader: the first run of a process
  // also pays for its heap growing.
  WholeRun run{1e9, 1e9, 1e9, 0, 0};
  for (auto _ : state) {
    const WholeRun once = whole_stream(stream);
    state.SetIterationTime(once.seconds);
    run.seconds = std::min(run.seconds, once.seconds);
    run.cpu_seconds = std::min(run.cpu_seconds, once.cpu_seconds);
    run.tail_seconds = std::min(run.tail_seconds, once.tail_seconds);
    run.emitted = once.emitted;
    run.paints = once.paints;
  }
  state.counters["whole_ms"] = run.seconds * 1e3;
  state.counters["reader_ms"] = reader.seconds * 1e3;
  state.counters["tail_ms"] = run.tail_seconds * 1e3;
  state.counters["x_reader"] = run.seconds / reader.seconds;
  state.counters["x_reader_cpu"] = run.cpu_seconds / reader.cpu_seconds;
  state.counters["x_small"] = run.seconds / small_whole_seconds();
  state.counters["emits"] = static_cast<double>(run.emitted);
  state.counters["paints"] = static_cast<double>(run.paints);
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}

void BM_OneSmallCall(benchmark::State& state) { report(state, small_stream()); }
BENCHMARK(BM_OneSmallCall)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ManyCalls(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  report(state, queries_stream(count));
}
BENCHMARK(BM_ManyCalls)->Arg(256)->Arg(1024)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LongArguments(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  report(state, long_arguments_stream(bytes));
}
BENCHMARK(BM_LongArguments)
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
