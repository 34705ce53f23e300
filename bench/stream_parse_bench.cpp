// The streamed completion's reader on a recorded OpenAI-style stream of small
// deltas: line splitting, JSON per event, folding and the visible-speech
// updates, fed in network-sized pieces. Next to it, a plain line splitter on
// the same bytes, and answers of 10 KB, 100 KB and 1 MB to show that the cost
// per byte stays flat as the answer grows.
//
// The 1 MB recording is also written next to this executable
// ("sse_recorded_stream.txt") so that bench/sse_parse_node.sh can time the
// eventsource-parser npm package on exactly the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "llm/stream_reader.hpp"

namespace {

using platform::Json;
using llm::StreamReader;
using llm::ToolsDeltaSink;
using llm::ToolsStreamDelta;

constexpr std::size_t NETWORK_PIECE_BYTES = 1400;
constexpr std::size_t KIB = 1024;

// Token-sized pieces of prose with a little markdown, code indentation and
// non-ASCII text, as a model writes them.
constexpr std::string_view WORDS[] = {"The ",  "stream ", "parser ", "folds ",  "each ",  "delta", ", ",
                                      "then ", "shows ",  "it",      ".\n",     "    ",   "if ",   "(x",
                                      ") {",   "\n",      "café ",   "naïve ",  "— ",     "**ok**", " <b>"};

std::string chunk_line(const Json& delta, const char* finish = nullptr) {
  Json choice = {{"index", 0}, {"delta", delta}, {"finish_reason", finish ? Json(finish) : Json()}};
  Json event = {{"id", "gen-1748-abc"},
                {"object", "chat.completion.chunk"},
                {"created", 1748000000},
                {"model", "vendor/model-large"},
                {"provider", "Example"},
                {"choices", Json::array({choice})}};
  return "data: " + platform::dump_compact(event) + "\n\n";
}

// A whole recorded stream whose visible answer is about `answer_bytes` long:
// a processing comment, a few reasoning deltas, the content in token-sized
// deltas, one tool call whose arguments arrive in pieces, usage and [DONE].
std::string recorded_stream(std::size_t answer_bytes, bool early_markup = false) {
  std::string out = ": OPENROUTER PROCESSING\n\n";
  out += chunk_line({{"role", "assistant"}, {"content", ""}});
  if (early_markup) out += chunk_line({{"content", "<tool_call>x</tool_call>\n"}});
  for (int i = 0; i < 20; ++i) out += chunk_line({{"reasoning", "thinking about it "}});
  std::size_t written = 0;
  for (std::size_t i = 0; written < answer_bytes; ++i) {
    const std::string_view word = WORDS[i % std::size(WORDS)];
    out += chunk_line({{"content", word}});
    written += word.size();
  }
  out += chunk_line({{"tool_calls", Json::array({{{"index", 0},
                                                  {"id", "call_1"},
                                                  {"type", "function"},
                                                  {"function", {{"name", "terminal_run"}, {"arguments", ""}}}}})}});
  for (const char* piece : {"{\"comm", "and\":\"ls", " -la\",\"cwd\"", ":\"src\"}"}) {
    out += chunk_line({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"arguments", piece}}}}})}});
  }
  out += chunk_line(Json::object(), "tool_calls");
  out += "data: " +
         platform::dump_compact(Json{{"id", "gen-1748-abc"},
                                     {"choices", Json::array()},
                                     {"usage", {{"prompt_tokens", 1200}, {"completion_tokens", 900}}}}) +
         "\n\n";
  out += "data: [DONE]\n\n";
  return out;
}

const std::string& stream_for(std::size_t answer_bytes) {
  static std::map<std::size_t, std::string> cache;
  auto it = cache.find(answer_bytes);
  if (it == cache.end()) it = cache.emplace(answer_bytes, recorded_stream(answer_bytes)).first;
  return it->second;
}

void write_recording_for_node() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  std::ofstream file(exe.parent_path() / "sse_recorded_stream.txt", std::ios::binary);
  const std::string& bytes = stream_for(KIB * KIB);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void StreamReaderFoldsRecordedStream(benchmark::State& state) {
  const std::string& bytes = stream_for(static_cast<std::size_t>(state.range(0)));
  std::size_t deltas = 0;
  const ToolsDeltaSink sink = [&deltas](const ToolsStreamDelta&) { ++deltas; };
  const Json body = Json::object();
  for (auto _ : state) {
    StreamReader reader("OpenRouter", "vendor/model-large", sink);
    for (std::size_t at = 0; at < bytes.size(); at += NETWORK_PIECE_BYTES) {
      reader.take(std::string_view(bytes).substr(at, NETWORK_PIECE_BYTES), 16 * KIB * KIB);
    }
    if (!reader.ended()) throw std::logic_error("recorded stream did not end");
    auto completion = reader.completion(body);
    benchmark::DoNotOptimize(completion);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["stream_bytes"] = static_cast<double>(bytes.size());
  state.counters["answer_bytes_per_second"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(StreamReaderFoldsRecordedStream)
    ->Arg(10 * KIB)
    ->Arg(100 * KIB)
    ->Arg(KIB * KIB)
    ->Unit(benchmark::kMillisecond);

// The floor: split the same pieces into lines and pick out the data
// payloads, carrying a partial line between pieces, with no JSON at all.
void PlainLineSplittingBaseline(benchmark::State& state) {
  const std::string& bytes = stream_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string buffer;
    std::size_t payload_bytes = 0;
    for (std::size_t at = 0; at < bytes.size(); at += NETWORK_PIECE_BYTES) {
      buffer.append(std::string_view(bytes).substr(at, NETWORK_PIECE_BYTES));
      std::size_t start = 0;
      for (std::size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
        const std::string_view line(buffer.data() + start, lf - start);
        if (line.starts_with("data:")) payload_bytes += line.size() - 5;
        start = lf + 1;
      }
      buffer.erase(0, start);
    }
    benchmark::DoNotOptimize(payload_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// Tool markup early in the answer turns on the whole-text strip after every
// later delta: this is the case that is not linear in the answer length.
void StreamReaderWithEarlyMarkup(benchmark::State& state) {
  const std::string bytes = recorded_stream(static_cast<std::size_t>(state.range(0)), true);
  const ToolsDeltaSink sink = [](const ToolsStreamDelta&) {};
  for (auto _ : state) {
    StreamReader reader("OpenRouter", "vendor/model-large", sink);
    for (std::size_t at = 0; at < bytes.size(); at += NETWORK_PIECE_BYTES) {
      reader.take(std::string_view(bytes).substr(at, NETWORK_PIECE_BYTES), 16 * KIB * KIB);
    }
    benchmark::DoNotOptimize(reader.ended());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(StreamReaderWithEarlyMarkup)
    ->Arg(10 * KIB)
    ->Arg(20 * KIB)
    ->Arg(40 * KIB)
    ->Arg(100 * KIB)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(PlainLineSplittingBaseline)->Arg(KIB * KIB)->Unit(benchmark::kMillisecond);

// Splitting plus one JSON parse per event: what is left once folding and the
// visible-speech updates are taken away.
void LineSplittingWithJsonParse(benchmark::State& state) {
  const std::string& bytes = stream_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string buffer;
    std::size_t events = 0;
    for (std::size_t at = 0; at < bytes.size(); at += NETWORK_PIECE_BYTES) {
      buffer.append(std::string_view(bytes).substr(at, NETWORK_PIECE_BYTES));
      std::size_t start = 0;
      for (std::size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
        const std::string_view line(buffer.data() + start, lf - start);
        if (line.starts_with("data: {") && platform::parse_json(line.substr(6))) ++events;
        start = lf + 1;
      }
      buffer.erase(0, start);
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(LineSplittingWithJsonParse)->Arg(KIB * KIB)->Unit(benchmark::kMillisecond);

const bool RECORDING_WRITTEN = (write_recording_for_node(), true);

}  // namespace
