// The index command's progress events: what the 100,001 reports of a
// 100,000-file build cost on their own (passed on from the build's thread at
// most one per spacing and delivered to a window by the headless shell's main
// loop; "events" counts what reached the window), next to what a real build
// costs per file with and without them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/headless_window_shell.hpp"
#include "app_shell/managed_state.hpp"
#include "app_shell/shell_config.hpp"
#include "code_index/store/build.hpp"
#include "workspace_commands/index/block_index_commands.hpp"

namespace {

namespace stdfs = std::filesystem;

class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern =
        (stdfs::temp_directory_path() / "vv-blocks-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  const stdfs::path &path() const { return path_; }

private:
  stdfs::path path_;
};

// One window showing the application's page, so every event is delivered.
struct ShellWithWindow {
  std::shared_ptr<support::HeadlessWindowShell> shell =
      std::make_shared<support::HeadlessWindowShell>();
  std::shared_ptr<app_shell::ManagedState> state =
      std::make_shared<app_shell::ManagedState>();
  ShellWithWindow() {
    auto created = app_shell::run_on_main(*shell, [&] {
      return shell->create_window(app_shell::main_window_spec());
    });
    if (!created || !*created)
      throw std::runtime_error("no window");
  }
  ~ShellWithWindow() { shell->stop_main_thread(); }
  // Waits until the main loop has delivered everything posted so far.
  void drain() {
    (void)app_shell::run_on_main(*shell, [] {});
  }
  std::size_t delivered() { return shell->window("main")->events.size(); }
};

void BM_ProgressEventsOfABuild(benchmark::State &state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  std::size_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ShellWithWindow app;
    auto report = workspace_commands::index::index_progress_reporter(
        app_shell::AppHandle(app.shell, app.state), "/bench");
    state.ResumeTiming();
    for (std::size_t i = 0; i <= files; ++i)
      report(i, files);
    app.drain();
    state.PauseTiming();
    delivered = app.delivered();
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(delivered);
  state.counters["per_event"] =
      benchmark::Counter(static_cast<double>(files + 1),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProgressEventsOfABuild)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

std::size_t corpus_files() {
  const char *named = std::getenv("VUDOVOVEVIZ_BENCH_INDEX_FILES");
  return named && *named
             ? static_cast<std::size_t>(std::strtoull(named, nullptr, 10))
             : 5000;
}

// A real build of small source files, with the events (1) or without (0).
void BM_BuildPerFile(benchmark::State &state) {
  const bool with_events = state.range(0) != 0;
  const std::size_t files = corpus_files();
  ScratchFolder workspace;
  for (std::size_t i = 0; i < files; ++i) {
    const auto folder = workspace.path() / ("d" + std::to_string(i / 500));
    stdfs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".ts"))
        << "export function f" << i << "(x: number) {\n  return x + " << i
        << ";\n}\n";
  }
  ScratchFolder cache;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    stdfs::remove(cache.path() / "workspace-blocks.sqlite", ignored);
    ShellWithWindow app;
    code_index::store::BuildProgress report;
    if (with_events)
      report = workspace_commands::index::index_progress_reporter(
          app_shell::AppHandle(app.shell, app.state), "/bench");
    state.ResumeTiming();
    auto built = code_index::store::build_workspace_index(
        workspace.path(), cache.path() / "workspace-blocks.sqlite", report);
    if (!built)
      throw std::runtime_error(built.error());
    app.drain();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(files),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildPerFile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
