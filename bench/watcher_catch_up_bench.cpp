// How long the watcher takes to bring the code index and the tree up to date
// after a large change on disk, beside a full index build of the same folder
// in the same run: a checkout between two distant commits and back, a burst
// of creates and deletes, and a run of moves. Needs a git work tree in
// VV_BENCH_GIT_REPO (git/git), checked out from its HEAD to
// VV_BENCH_CHECKOUT_TO (default v2.30.0); skipped without it. The work tree is
// checked out back and forth and left where it started.
//
// "reopen_current_s" is the look at the disk a watch starts with, over the
// index it left current; "reopen_checkout_s" the same after a checkout made
// while no watch was there (the program closed, or killed during the
// checkout's rebuild), until the index holds what a fresh build gives
// ("reopen_checkout_rows_off"); BM_ReopenMadeUpTree gives the first on a
// made-up tree of 100,000 files.
//
// "in_place_build_s" is the build the watcher runs for a checkout (every row
// written again in the index its readers keep reading), timed alone.
//
// "caught_up_s" is from the end of the change until no change is left
// unreported and the index was written; "found_s" from the end of the burst
// until a file made just after it has its row; "rows_off" how many paths the
// watched index holds beyond or short of a fresh build of the folder then
// (the first few are printed).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_shell/managed_state.hpp"
#include "app_shell/shell_config.hpp"
#include "code_index/commands/watcher_index.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "platform/sqlite/connection.hpp"
#include "generated_code_tree.hpp"
#include "support/headless_window_shell.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/watcher/watcher.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ShellWithWindow {
  std::shared_ptr<support::HeadlessWindowShell> shell = std::make_shared<support::HeadlessWindowShell>();
  std::shared_ptr<app_shell::ManagedState> state = std::make_shared<app_shell::ManagedState>();
  ShellWithWindow() {
    auto created = app_shell::run_on_main(*shell, [&] { return shell->create_window(app_shell::main_window_spec()); });
    if (!created || !*created) throw std::runtime_error("no window");
  }
  ~ShellWithWindow() { shell->stop_main_thread(); }
};

// The program's index, kept in a folder of the benchmark's own.
class BenchIndex final : public workspace_files::watcher::WorkspaceCodeIndex {
 public:
  explicit BenchIndex(stdfs::path database) : database_(std::move(database)) {}
  platform::Result<stdfs::path> database_path(const stdfs::path&) const override { return database_; }
  platform::Result<void> index_workspace_path_inner(const stdfs::path& root, const stdfs::path& database,
                                                    std::string_view relative, bool skip_ignore) const override {
    return index_.index_workspace_path_inner(root, database, relative, skip_ignore);
  }
  platform::Result<void> remove_workspace_path(const stdfs::path& root, const stdfs::path& database,
                                               std::string_view relative) const override {
    return index_.remove_workspace_path(root, database, relative);
  }
  platform::Result<std::vector<workspace_files::watcher::ChangeFailure>> apply_changes(
      const stdfs::path& root, const stdfs::path& database,
      std::span<const workspace_files::watcher::PathChange> changes) const override {
    return index_.apply_changes(root, database, changes);
  }
  platform::Result<bool> rebuild_for_changes(const stdfs::path& root, const stdfs::path& database,
                                             std::span<const workspace_files::watcher::PathChange> changes) const override {
    return index_.rebuild_for_changes(root, database, changes);
  }
  platform::Result<std::optional<std::vector<workspace_files::watcher::PathChange>>> changes_since_index(
      const stdfs::path& root, const stdfs::path& database) const override {
    return index_.changes_since_index(root, database);
  }

 private:
  stdfs::path database_;
  code_index::commands::WatcherCodeIndex index_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::size_t row_count(const stdfs::path& database) {
  auto count = code_index::store::indexed_file_count(database);
  return count ? *count : 0;
}

bool has_row(const stdfs::path& database, const std::string& key) {
  auto connection = code_index::store::open_database(database);
  if (!connection) return false;
  auto statement = connection->prepare("SELECT 1 FROM workspace_source_files WHERE path = ?1");
  if (!statement || !statement->bind_all(key)) return false;
  auto row = statement->step();
  return row && *row;
}

std::vector<std::string> paths_of(const stdfs::path& database) {
  std::vector<std::string> out;
  auto connection = code_index::store::open_database(database);
  if (!connection) return out;
  auto statement = connection->prepare("SELECT path FROM workspace_source_files ORDER BY path");
  if (!statement) return out;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) {
    if (auto path = row.column_text(0)) out.push_back(std::move(*path));
  });
  return out;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Waits (at most ten minutes) until the watcher has reported everything.
double caught_up(const stdfs::path& root, Clock::time_point since) {
  const auto give_up = Clock::now() + std::chrono::minutes(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (!workspace_files::tree::watched_tree_stamp(root) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seconds_since(since);
}

// Rows beyond or short of a fresh build of the folder as it is now.
double rows_off(const stdfs::path& root, const stdfs::path& watched, const stdfs::path& scratch) {
  const stdfs::path fresh = scratch / "fresh.sqlite";
  std::error_code ignored;
  for (const char* tail : {"", "-wal", "-shm"}) stdfs::remove(fresh.string() + tail, ignored);
  if (!code_index::store::run_full_build(root, fresh)) return -1;
  const auto in_watched = paths_of(watched);
  const auto in_fresh = paths_of(fresh);
  std::vector<std::string> off;
  std::set_symmetric_difference(in_watched.begin(), in_watched.end(), in_fresh.begin(), in_fresh.end(),
                                std::back_inserter(off));
  for (std::size_t i = 0; i < off.size() && i < 5; ++i) std::fprintf(stderr, "row off: %s\n", off[i].c_str());
  return static_cast<double>(off.size());
}

// How long the look at the disk takes that a watch starts with, and how
// many changes it found.
double reopen_look(const stdfs::path& root, const stdfs::path& database, double& found) {
  code_index::commands::WatcherCodeIndex index;
  const auto start = Clock::now();
  auto changes = index.changes_since_index(root, database);
  const double took = seconds_since(start);
  found = changes && *changes ? static_cast<double>((*changes)->size()) : -1;
  return took;
}

// A watch started over an index the disk moved past: the time until the
// index holds what a fresh build of the folder gives.
double reopen_caught_up(const stdfs::path& root, const stdfs::path& database, const std::vector<std::string>& fresh) {
  ShellWithWindow app;
  workspace_files::watcher::WatcherServices services;
  services.code_index = std::make_shared<BenchIndex>(database);
  const auto start = Clock::now();
  auto watcher = workspace_files::watcher::create_workspace_watcher(
      root, app_shell::AppHandle(app.shell, app.state), services);
  if (!watcher) throw std::runtime_error(watcher.error());
  while (paths_of(database) != fresh && seconds_since(start) < 600) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seconds_since(start);
}

void BM_WatcherCatchUp(benchmark::State& state) {
  const char* repo_text = std::getenv("VV_BENCH_GIT_REPO");
  if (!repo_text) {
    state.SkipWithError("VV_BENCH_GIT_REPO is not set");
    return;
  }
  const stdfs::path root = repo_text;
  const char* to_env = std::getenv("VV_BENCH_CHECKOUT_TO");
  const std::string to = to_env ? to_env : "v2.30.0";
  const std::string git = "git -C '" + root.string() + "' ";
  const stdfs::path scratch = stdfs::temp_directory_path() / ("vv-watch-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(scratch);
  const stdfs::path database = scratch / "workspace-blocks.sqlite";
  run(git + "checkout -q --detach");
  for (auto _ : state) {
    const double cpu_before = cpu_seconds();
    const auto build_start = Clock::now();
    if (!code_index::store::run_full_build(root, database)) throw std::runtime_error("build failed");
    state.counters["full_build_s"] = seconds_since(build_start);
    state.counters["full_build_cpu_s"] = cpu_seconds() - cpu_before;
    state.counters["index_mib"] = static_cast<double>(stdfs::file_size(database)) / (1024.0 * 1024.0);
    double found = 0;
    state.counters["reopen_current_s"] = reopen_look(root, database, found);
    state.counters["reopen_current_found"] = found;

    // A checkout while no watch was there, then the folder opened again.
    {
      const stdfs::path fresh_database = scratch / "fresh-closed.sqlite";
      run(git + "checkout -q " + to);
      const auto fresh_start = Clock::now();
      if (!code_index::store::run_full_build(root, fresh_database)) throw std::runtime_error("build failed");
      state.counters["full_build_after_checkout_s"] = seconds_since(fresh_start);
      state.counters["reopen_checkout_s"] = reopen_caught_up(root, database, paths_of(fresh_database));
      state.counters["reopen_checkout_rows_off"] = rows_off(root, database, scratch);
      run(git + "checkout -q -");
      std::error_code ignored;
      for (const char* tail : {"", "-wal", "-shm"}) stdfs::remove(fresh_database.string() + tail, ignored);
      if (!code_index::store::run_full_build(root, database)) throw std::runtime_error("build failed");
    }

    ShellWithWindow app;
    workspace_files::watcher::WatcherServices services;
    services.code_index = std::make_shared<BenchIndex>(database);
    auto watcher = workspace_files::watcher::create_workspace_watcher(
        root, app_shell::AppHandle(app.shell, app.state), services);
    if (!watcher) throw std::runtime_error(watcher.error());
    workspace_files::tree::reset_workspace_tree_generation(root);

    run(git + "checkout -q " + to);
    state.counters["checkout_caught_up_s"] = caught_up(root, Clock::now());
    state.counters["checkout_rows_off"] = rows_off(root, database, scratch);
    {
      // The build the watcher runs for a checkout, into the index queries
      // read meanwhile, timed alone on the same tree.
      const auto in_place_start = Clock::now();
      auto rebuilt = workspace_files::watcher::with_desktop_block_index_lock(
          root, [&] { return code_index::store::rebuild_workspace_index_in_place(root, database); });
      if (!rebuilt) throw std::runtime_error(rebuilt.error());
      state.counters["in_place_build_s"] = seconds_since(in_place_start);
    }
    run(git + "checkout -q -");
    state.counters["back_caught_up_s"] = caught_up(root, Clock::now());
    state.counters["back_rows_off"] = rows_off(root, database, scratch);

    // 30,000 creates and deletes over about 3 s, in a folder no rule leaves out.
    const stdfs::path burst = root / "burst-out";
    stdfs::create_directories(burst);
    const auto burst_start = Clock::now();
    // Each file made and the one before it deleted: 15,000 of each.
    const auto burst_file = [&](int i) { return burst / ("o" + std::to_string(i) + ".c"); };
    for (int i = 0; i < 15000; ++i) {
      std::ofstream(burst_file(i)) << "int o" << i << ";\n";
      if (i > 0) stdfs::remove(burst_file(i - 1));
      if (i % 500 == 0) std::this_thread::sleep_until(burst_start + std::chrono::milliseconds(i / 5));
    }
    stdfs::remove(burst_file(14999));
    std::ofstream(root / "made-after-burst.c") << "int made_after_burst;\n";
    const auto burst_end = Clock::now();
    while (!has_row(database, "/made-after-burst.c") && seconds_since(burst_end) < 600) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.counters["burst_found_s"] = seconds_since(burst_end);
    state.counters["burst_caught_up_s"] = caught_up(root, burst_end);
    stdfs::remove_all(burst);
    stdfs::remove(root / "made-after-burst.c");
    (void)caught_up(root, Clock::now());
    state.counters["burst_rows_off"] = rows_off(root, database, scratch);

    // 10,000 moves: files renamed one after another inside the workspace.
    const stdfs::path moves = root / "moves-out";
    stdfs::create_directories(moves);
    for (int i = 0; i < 1000; ++i) std::ofstream(moves / ("m" + std::to_string(i) + ".c")) << "int m" << i << ";\n";
    (void)caught_up(root, Clock::now());
    for (int round = 0; round < 10; ++round) {
      for (int i = 0; i < 1000; ++i) {
        stdfs::rename(moves / ("m" + std::to_string(i) + (round ? "-" + std::to_string(round - 1) : "") + ".c"),
                      moves / ("m" + std::to_string(i) + "-" + std::to_string(round) + ".c"));
      }
    }
    state.counters["moves_caught_up_s"] = caught_up(root, Clock::now());
    state.counters["moves_rows_off"] = rows_off(root, database, scratch);
    stdfs::remove_all(moves);
    (void)caught_up(root, Clock::now());
    watcher->reset();
  }
  state.counters["load_1min"] = load_average();
  std::error_code ignored;
  stdfs::remove_all(scratch, ignored);
}
BENCHMARK(BM_WatcherCatchUp)->Iterations(1)->Unit(benchmark::kSecond);

// The look a watch starts with over a current index of 100,000 made-up
// files, beside the full build of the same tree.
void BM_ReopenMadeUpTree(benchmark::State& state) {
  const stdfs::path scratch = stdfs::temp_directory_path() / ("vv-reopen-bench-" + std::to_string(::getpid()));
  const stdfs::path root = scratch / "tree";
  const stdfs::path database = scratch / "workspace-blocks.sqlite";
  bench::write_generated_tree(root, 100000);
  for (auto _ : state) {
    const auto build_start = Clock::now();
    if (!code_index::store::run_full_build(root, database)) throw std::runtime_error("build failed");
    state.counters["full_build_s"] = seconds_since(build_start);
    double found = 0;
    (void)reopen_look(root, database, found);  // the folder's listing in the cache, as after the build
    state.counters["reopen_current_s"] = reopen_look(root, database, found);
    state.counters["reopen_current_found"] = found;
  }
  state.counters["load_1min"] = load_average();
  std::error_code ignored;
  stdfs::remove_all(scratch, ignored);
}
BENCHMARK(BM_ReopenMadeUpTree)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
