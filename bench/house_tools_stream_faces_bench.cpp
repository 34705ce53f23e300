// A 200 KB brace-heavy files_create_new streamed in 4 KB deltas: what the
// live card of the call costs on each feed tick (salvage of the text so far,
// the card faces, the card identity), in total over the stream, and against
// one plain JSON parse of the finished text. The per-tick cost must grow with
// the text only, never with the number of braces in it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "house_tools/wire/salvage.hpp"
#include "house_tools/wire/stream_faces.hpp"
#include "platform/json.hpp"

namespace {

using platform::Json;

constexpr std::size_t FILE_BYTES = 200 * 1024;
constexpr std::size_t DELTA_BYTES = 4 * 1024;

std::string brace_heavy_source() {
  const std::string block =
      "export function render(node) { if (node) { return { kind: \"box\", children: [node.a, { y: 1 }] }; } "
      "return {}; }\nconst table = { a: { b: { c: { d: \"{\" } } }, e: [{}, {}, { f: \"}\" }] };\n";
  std::string source;
  while (source.size() < FILE_BYTES) source += block;
  source.resize(FILE_BYTES);
  return source;
}

const std::string& finished_arguments() {
  static const std::string text =
      platform::dump_compact(Json{{"path", "src/render/table.ts"}, {"content", brace_heavy_source()}});
  return text;
}

// What the feed lane holds for the call on each tick: all text so far.
const std::vector<Json>& tick_envelopes() {
  static const std::vector<Json> envelopes = [] {
    std::vector<Json> out;
    const std::string& text = finished_arguments();
    for (std::size_t end = DELTA_BYTES;; end += DELTA_BYTES) {
      const std::size_t cut = std::min(end, text.size());
      out.push_back(Json{{"threadId", "thread-bench"},
                         {"delta",
                          {{"kind", "tool_call_delta"},
                           {"id", "call_1"},
                           {"name", "files_create_new"},
                           {"index", 0},
                           {"arguments", text.substr(0, cut)}}}});
      if (cut == text.size()) break;
    }
    return out;
  }();
  return envelopes;
}

void BM_CreateCardTicks(benchmark::State& state) {
  const auto& envelopes = tick_envelopes();
  std::size_t faces = 0;
  for (auto _ : state) {
    for (const auto& envelope : envelopes) {
      for (const auto& card : house_tools::wire::attach_paint_faces(Json(envelope))) {
        benchmark::DoNotOptimize(house_tools::wire::paint_face_identity(card["delta"]["face"]));
        ++faces;
      }
    }
  }
  state.counters["ticks"] = static_cast<double>(envelopes.size());
  state.counters["us_per_tick"] = benchmark::Counter(static_cast<double>(envelopes.size()) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["faces"] = static_cast<double>(faces) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(finished_arguments().size()) * state.iterations());
}
BENCHMARK(BM_CreateCardTicks)->Unit(benchmark::kMillisecond);

// The general salvage (the normaliser's) over the same growing text.
void BM_SalvageEveryTick(benchmark::State& state) {
  const std::string& text = finished_arguments();
  std::size_t ticks = 0;
  for (auto _ : state) {
    ticks = 0;
    for (std::size_t end = DELTA_BYTES;; end += DELTA_BYTES) {
      const std::size_t cut = std::min(end, text.size());
      benchmark::DoNotOptimize(house_tools::wire::salvage_truncated_json_object(std::string_view(text).substr(0, cut)));
      ++ticks;
      if (cut == text.size()) break;
    }
  }
  state.counters["ticks"] = static_cast<double>(ticks);
  state.counters["us_per_tick"] = benchmark::Counter(static_cast<double>(ticks) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SalvageEveryTick)->Unit(benchmark::kMillisecond);

void BM_FinishedTextPlainParse(benchmark::State& state) {
  const std::string& text = finished_arguments();
  for (auto _ : state) benchmark::DoNotOptimize(platform::parse_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_FinishedTextPlainParse)->Unit(benchmark::kMillisecond);

}  // namespace
