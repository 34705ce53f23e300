// A job's disk pulse against `git status --porcelain` on the same generated
// tree: 100,000 files in a git repository with everything committed, then a
// few files created, edited and deleted. The pulse reads and compares every
// text file (it keeps whole texts, git compares stat data with its index),
// so git is expected to be faster; the ratio says by how much. Run with
// `make bench` and note the machine's load (`uptime`) beside the figures.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/process.hpp"
#include "tavrin_host/disk_pulse/run_disk_pulse.hpp"

namespace {

namespace stdfs = std::filesystem;
using tavrin_host::disk_pulse::capture_baseline;
using tavrin_host::disk_pulse::diff_against_baseline;
using tavrin_host::disk_pulse::DiskBaseline;

constexpr int PULSE_FOLDERS = 1000;
constexpr int PULSE_FILES_PER_FOLDER = 100;  // 100k files

bool git(const stdfs::path& root, std::initializer_list<std::string> args) {
  platform::process::Command command("git");
  command.arg("-C").arg(root.string()).arg("-c").arg("user.name=bench").arg("-c").arg("user.email=bench@localhost");
  for (const auto& one : args) command.arg(one);
  auto run = platform::process::run(command);
  return run && run->status.success();
}

class PulseCorpus {
 public:
  PulseCorpus() : root_(build()) {}
  ~PulseCorpus() {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  PulseCorpus(const PulseCorpus&) = delete;
  PulseCorpus& operator=(const PulseCorpus&) = delete;
  const stdfs::path& root() const { return root_; }
  // Taken before the few changes, as a job's start would.
  const DiskBaseline& baseline() const { return baseline_; }

 private:
  stdfs::path build() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-pulse-bench-XXXXXX").string();
    stdfs::path root = ::mkdtemp(pattern.data());
    std::ofstream(root / ".gitignore") << "*.tmp\nbuild/\n";
    std::string body;
    for (int line = 0; line < 20; ++line) body += "let value_" + std::to_string(line) + " = compute();\n";
    for (int folder = 0; folder < PULSE_FOLDERS; ++folder) {
      stdfs::path dir = root / ("pkg" + std::to_string(folder / 50)) / ("mod" + std::to_string(folder));
      stdfs::create_directories(dir);
      for (int file = 0; file < PULSE_FILES_PER_FOLDER; ++file) {
        std::ofstream(dir / ("f" + std::to_string(file) + ".rs")) << body;
      }
    }
    if (!git(root, {"init", "-q"}) || !git(root, {"add", "-A"}) || !git(root, {"commit", "-q", "-m", "tree"})) {
      std::fprintf(stderr, "git could not commit the bench tree\n");
    }
    baseline_ = capture_baseline(root.string());
    for (int i = 0; i < 5; ++i) {
      std::ofstream(root / "pkg0" / ("mod" + std::to_string(i)) / "f0.rs", std::ios::app) << "let edited = 1;\n";
    }
    for (int i = 0; i < 3; ++i) std::ofstream(root / ("new" + std::to_string(i) + ".rs")) << "fn added() {}\n";
    stdfs::remove(root / "pkg1" / "mod50" / "f1.rs");
    stdfs::remove(root / "pkg1" / "mod51" / "f1.rs");
    return root;
  }

  DiskBaseline baseline_;
  stdfs::path root_;
};

const PulseCorpus& pulse_corpus() {
  static const PulseCorpus CORPUS;
  return CORPUS;
}

double pulse_children_cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_DiskPulseCapture(benchmark::State& state) {
  const auto& corpus = pulse_corpus();  // built once, outside the timing
  for (auto _ : state) {
    auto baseline = capture_baseline(corpus.root().string());
    benchmark::DoNotOptimize(baseline);
  }
}

void BM_DiskPulseDiff(benchmark::State& state) {
  const auto& corpus = pulse_corpus();
  for (auto _ : state) {
    const auto pulse = diff_against_baseline(corpus.root().string(), corpus.baseline());
    if (pulse.files != 10) state.SkipWithError("the pulse missed the changes");
    benchmark::DoNotOptimize(pulse);
  }
}

void BM_GitStatusPorcelain(benchmark::State& state) {
  const auto& corpus = pulse_corpus();
  (void)git(corpus.root(), {"status", "--porcelain"});  // refreshes git's index once, as any earlier status would
  const double cpu_before = pulse_children_cpu_ms();
  for (auto _ : state) {
    if (!git(corpus.root(), {"status", "--porcelain"})) state.SkipWithError("git status failed");
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter(pulse_children_cpu_ms() - cpu_before, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DiskPulseCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskPulseDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitStatusPorcelain)->Unit(benchmark::kMillisecond);

}  // namespace
