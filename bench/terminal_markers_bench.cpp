// The compiler-marker scan over 10 MB of build output against `grep -oE` with
// the path:line:column pattern over the same file. The scan runs four
// patterns and keeps one marker per place; grep runs one. Run with
// `make bench`; the ratio matters, not the absolute times.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/process.hpp"
#include "terminal/markers/markers.hpp"

namespace {

constexpr std::size_t TEN_MB = 10 * 1024 * 1024;

// Mostly log lines, one in eight a diagnostic in one of the four forms.
std::string build_output() {
  std::string text;
  text.reserve(TEN_MB + 256);
  for (std::size_t i = 0; text.size() < TEN_MB; ++i) {
    const std::string file = "src/module" + std::to_string(i % 400) + "/file" + std::to_string(i % 97);
    switch (i % 32) {
      case 0: text += file + ".ts:" + std::to_string(i % 5000 + 1) + ":7 - error TS2304: Cannot find name 'x'.\n"; break;
      case 8: text += " --> " + file + ".rs:" + std::to_string(i % 3000 + 1) + ":5\n"; break;
      case 16: text += file + ".tsx(" + std::to_string(i % 2000 + 1) + ",3): error TS1005: ';' expected.\n"; break;
      case 24: text += "  \u256D\u2500[ " + file + ".js:" + std::to_string(i % 1000 + 1) + ":1 ]\n"; break;
      default: text += "[vite] page reload " + file + ".css (x" + std::to_string(i) + ") transformed 1234 modules\n";
    }
  }
  return text;
}

const std::string& output() {
  static const std::string text = build_output();
  return text;
}

const std::string& output_file() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vv-markers-bench-XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    std::ofstream(dir + "/out.log") << output();
    return dir + "/out.log";
  }();
  return path;
}

void BM_MarkerScan10MB(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto markers = terminal::markers::detect_compiler_markers(output());
    found = markers.size();
    benchmark::DoNotOptimize(markers);
  }
  state.counters["markers"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(output().size() * state.iterations()));
}
BENCHMARK(BM_MarkerScan10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GrepOE10MB(benchmark::State& state) {
  const std::string& file = output_file();
  for (auto _ : state) {
    platform::process::Command command("grep");
    command.args({"-oE", "([-A-Za-z0-9_./]+\\.[A-Za-z0-9]+):([0-9]+):([0-9]+)", file})
        .stdout_to(platform::process::OutputMode::Null);
    auto ran = platform::process::run(command);
    if (!ran) state.SkipWithError(ran.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(output().size() * state.iterations()));
}
BENCHMARK(BM_GrepOE10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
