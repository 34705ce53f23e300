// The workspace tools against what a user would otherwise run:
//  - reading 40 files through run_tool against `cat` of the same files
//    (whole process: `workspace_tools_bench --read ROOT` prints the record the
//    read returned, bodies included, so both sides do the same job end to
//    end);
//  - workspace.query latency, p50 and p99, through run_tool on a 50k-file
//    index;
//  - the workspace map mint of a 100k-file tree (whole process:
//    `workspace_tools_bench --mint ROOT`), against `find ROOT -type f`;
//  - the map a chat's next message mints once the index is built and the
//    first message's map was made (in process, each message new), on a
//    generated 100k-file tree and on the real trees under VV_BENCH_TREES.
// `workspace_tools_bench --make-tree ROOT N` writes the N-file fixture tree
// the whole-process runs use. The ratios matter, not the absolute times.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "code_index/map/mint.hpp"
#include "code_index/store/build.hpp"
#include "code_index/tools/run_tool.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/tree/generations.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* WORDS[] = {"render", "widget", "parse", "token", "socket", "buffer", "layout", "cache",
                                 "query",  "index",  "merge", "patch", "stream", "format", "scope",  "frame"};

// A function name that source_text(n) writes on its first line, so that a
// query for it has real hits (about one file in a thousand shares it).
std::string function_name(std::size_t n) {
  return std::string(WORDS[n % 16]) + "_" + WORDS[(n * 7) % 16] + std::to_string(n % 997);
}

std::string source_text(std::size_t n) {
  std::string text;
  for (std::size_t line = 0; line < 24; ++line) {
    const char* a = WORDS[(n + line) % 16];
    const char* b = WORDS[(n * 7 + line * 3) % 16];
    text += "export function " + std::string(a) + "_" + b + std::to_string(n % 997) + "(value) { return value + " +
            std::to_string(line) + "; }\n";
  }
  return text;
}

// N source files, 100 to a folder, two folder levels deep.
void make_tree(const stdfs::path& root, std::size_t files) {
  for (std::size_t i = 0; i < files; ++i) {
    const stdfs::path folder = root / ("pkg" + std::to_string(i / 10000)) / ("mod" + std::to_string(i / 100));
    if (i % 100 == 0) stdfs::create_directories(folder);
    std::ofstream(folder / ("file" + std::to_string(i) + ".ts")) << source_text(i);
  }
}

workspace_files::paths::ChatBinding binding_for(const stdfs::path& root) {
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "bench";
  binding.main.folder = root.string();
  return binding;
}

platform::Json first_forty(const stdfs::path& root) {
  platform::Json paths = platform::Json::array();
  for (std::size_t i = 0; i < 40; ++i) {
    paths.push_back("pkg0/mod" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".ts");
  }
  (void)root;
  return paths;
}

int read_forty(const stdfs::path& root) {
  auto result =
      code_index::tools::run_tool("workspace.read_files", {{"paths", first_forty(root)}}, {}, binding_for(root));
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  // The bodies travel in the observation's blocks, so the whole record is
  // what a caller receives.
  const std::string out = platform::dump_compact(result->to_json());
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int mint(const stdfs::path& root) {
  code_index::map::WorkspaceMapMintOpts opts;
  opts.include_recent = true;
  auto map = code_index::map::mint_workspace_map_result(root, "where is " + function_name(12) + " defined", "", opts);
  if (!map) {
    std::fprintf(stderr, "%s\n", map.error().c_str());
    return 1;
  }
  std::fwrite(map->workspace_file_tree.data(), 1, map->workspace_file_tree.size(), stdout);
  return 0;
}

struct BenchFolder {
  stdfs::path path;
  BenchFolder() {
    std::string pattern = (stdfs::temp_directory_path() / "vv-tools-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    ::setenv("XDG_CACHE_HOME", (path / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
  }
  ~BenchFolder() {
    std::error_code ignored;
    stdfs::remove_all(path, ignored);
  }
};

void BM_ReadFortyFiles(benchmark::State& state) {
  BenchFolder folder;
  const stdfs::path root = folder.path / "ws";
  make_tree(root, 200);
  const auto binding = binding_for(root);
  const platform::Json args{{"paths", first_forty(root)}};
  if (!code_index::tools::run_tool("workspace.read_files", args, {}, binding)) state.SkipWithError("read failed");
  for (auto _ : state) {
    auto result = code_index::tools::run_tool("workspace.read_files", args, {}, binding);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ReadFortyFiles)->Unit(benchmark::kMillisecond);

void BM_QueryFiftyThousand(benchmark::State& state) {
  BenchFolder folder;
  const stdfs::path root = folder.path / "ws";
  make_tree(root, static_cast<std::size_t>(state.range(0)));
  const auto binding = binding_for(root);
  if (!code_index::tools::folder_index_for_bound(root.string())) state.SkipWithError("index build failed");
  std::vector<double> millis;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string query = function_name(n * 131 + 7);
    ++n;
    const auto start = std::chrono::steady_clock::now();
    auto result = code_index::tools::run_tool("workspace.query", {{"query", query}}, {}, binding);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(result);
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}
BENCHMARK(BM_QueryFiftyThousand)->Arg(50000)->Iterations(40)->Unit(benchmark::kMillisecond);

// 0 git+git and 1 denoland+deno under VV_BENCH_TREES, else a generated
// tree of that many files.
void BM_MintNextMessage(benchmark::State& state) {
  BenchFolder folder;
  stdfs::path root = folder.path / "ws";
  if (state.range(0) < 10) {
    const char* trees = std::getenv("VV_BENCH_TREES");
    root = trees ? stdfs::path(trees) / (state.range(0) == 0 ? "git+git" : "denoland+deno") : stdfs::path();
    if (root.empty() || !stdfs::is_directory(root)) {
      state.SkipWithError("no tree (set VV_BENCH_TREES for the real ones)");
      return;
    }
  } else {
    make_tree(root, static_cast<std::size_t>(state.range(0)));
  }
  // Followed as the program's watcher follows an open folder, so that the
  // next message's map takes the tree the first one kept.
  struct QuietBacklog final : workspace_files::tree::TreeChangeBacklog {
    bool has_unreported_changes() const override { return false; }
  };
  static const QuietBacklog backlog;
  const stdfs::path watched = stdfs::canonical(root);
  workspace_files::tree::note_tree_watch_started(watched, backlog);
  struct StopWatch {
    stdfs::path root;
    ~StopWatch() { workspace_files::tree::note_tree_watch_stopped(root, backlog); }
  } stop{watched};
  code_index::map::WorkspaceMapMintOpts opts;
  opts.include_recent = true;
  if (!code_index::map::mint_workspace_map_result(root, "where does the parser keep its state", "", opts)) {
    state.SkipWithError("the first map failed");
    return;
  }
  std::vector<double> millis;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string text = "now make the " + std::string(WORDS[n % 16]) + " cache keep the " +
                             std::string(WORDS[(n * 5 + 3) % 16]) + " buffer of " + function_name(n * 37 + 5);
    ++n;
    const auto start = std::chrono::steady_clock::now();
    auto map = code_index::map::mint_workspace_map_result(root, text, "where does the parser keep its state", opts);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(map);
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_MintNextMessage)->Arg(0)->Arg(1)->Arg(100000)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-tree") == 0) {
    make_tree(argv[2], std::stoul(argv[3]));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return read_forty(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--mint") == 0) return mint(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
