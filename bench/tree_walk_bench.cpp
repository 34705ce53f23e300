// The file tree walk and line counting against the system's own tools over
// the same generated tree: `find` for the listing (bare, and printing size
// and time as the tree does), `wc -l` for the lines. Run with `make bench`;
// the ratios are what matter, not the absolute times. The tools run as child
// processes, so their CPU time is reported in the child_cpu_ms counter.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "workspace_files/tree/tree.hpp"
#include "workspace_files/tree/tree_level.hpp"
#include "platform/process/process.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr int FOLDERS = 1000;
constexpr int FILES_PER_FOLDER = 100;  // 100k files

class NoBrain : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<stdfs::path> data_dir_for_root(const stdfs::path&) const override {
    return platform::fail("no brain in the benchmark");
  }
};

class EveryFileIsCode : public workspace_files::tree::LargestCodeFileRules {
 public:
  bool is_largest_code_file_path(std::string_view) const override { return true; }
};

// 100,000 files are too many to leave in /tmp after every run.
class Corpus {
 public:
  Corpus() : root_(build()) {}
  ~Corpus() {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;
  const stdfs::path& root() const { return root_; }

 private:
  static stdfs::path build() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-tree-bench-XXXXXX").string();
    stdfs::path root = ::mkdtemp(pattern.data());
    std::ofstream(root / ".gitignore") << "*.tmp\nbuild/\n";
    std::string body;
    for (int line = 0; line < 40; ++line) body += "let value_" + std::to_string(line) + " = compute();\n";
    for (int folder = 0; folder < FOLDERS; ++folder) {
      stdfs::path dir = root / ("pkg" + std::to_string(folder / 50)) / ("mod" + std::to_string(folder));
      stdfs::create_directories(dir);
      for (int file = 0; file < FILES_PER_FOLDER; ++file) {
        std::ofstream(dir / ("f" + std::to_string(file) + ".rs")) << body;
      }
    }
    return root;
  }

  stdfs::path root_;
};

const stdfs::path& corpus() {
  static const Corpus CORPUS;
  return CORPUS.root();
}

double children_cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void shell(benchmark::State& state, const std::string& script) {
  (void)corpus();
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    auto run = platform::process::run(platform::process::Command("sh").arg("-c").arg(script));
    if (!run || !run->status.success()) state.SkipWithError("the reference tool failed");
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter(children_cpu_ms() - cpu_before, benchmark::Counter::kAvgIterations);
}

void BM_TreeWalkWithLineCounts(benchmark::State& state) {
  NoBrain brain;
  EveryFileIsCode code_files;
  workspace_files::tree::TreeBuildServices services{brain, code_files};
  (void)corpus();  // built once, outside the timing
  for (auto _ : state) {
    auto built = workspace_files::tree::build_tree_for_dir(corpus(), "", services);
    if (!built) state.SkipWithError(built.error().c_str());
    benchmark::DoNotOptimize(built);
  }
}

void BM_TreeWalkListingOnly(benchmark::State& state) {
  NoBrain brain;
  class NoCode : public workspace_files::tree::LargestCodeFileRules {
   public:
    bool is_largest_code_file_path(std::string_view) const override { return false; }
  } code_files;
  workspace_files::tree::TreeBuildServices services{brain, code_files};
  (void)corpus();  // built once, outside the timing
  for (auto _ : state) {
    auto built = workspace_files::tree::build_tree_for_dir(corpus(), "", services);
    benchmark::DoNotOptimize(built);
  }
}

void BM_Find(benchmark::State& state) { shell(state, "find '" + corpus().string() + "' > /dev/null"); }

void BM_FindPrintf(benchmark::State& state) {
  shell(state, "find '" + corpus().string() + "' -printf '%p %s %T@\\n' > /dev/null");
}

void BM_WcLines(benchmark::State& state) {
  shell(state, "find '" + corpus().string() + "' -name '*.rs' -print0 | xargs -0 wc -l > /dev/null");
}

// One folder holding 100,000 files, as a build output or a data folder
// does: the window asks for its first page when the folder is expanded.
class WideFolder {
 public:
  WideFolder() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-wide-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    stdfs::create_directories(root_ / "wide");
    for (int file = 0; file < 100'000; ++file) std::ofstream(root_ / "wide" / ("f" + std::to_string(file) + ".json")) << "{}";
  }
  ~WideFolder() {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  WideFolder(const WideFolder&) = delete;
  WideFolder& operator=(const WideFolder&) = delete;
  const stdfs::path& root() const { return root_; }

 private:
  stdfs::path root_;
};

const stdfs::path& wide_folder() {
  static const WideFolder WIDE;
  return WIDE.root();
}

void BM_WideFolderFirstPage(benchmark::State& state) {
  NoBrain brain;
  EveryFileIsCode code_files;
  workspace_files::tree::TreeBuildServices services{brain, code_files};
  (void)wide_folder();
  for (auto _ : state) {
    auto page = workspace_files::tree::list_tree_level(wide_folder(), "wide", 0, 48 * 1024, services);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
}

// The sorted listing with sizes and times a person would ask the shell for.
void BM_WideFolderLs(benchmark::State& state) { shell(state, "ls -l '" + (wide_folder() / "wide").string() + "' > /dev/null"); }

BENCHMARK(BM_WideFolderFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideFolderLs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeWalkListingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeWalkWithLineCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond);

}  // namespace
