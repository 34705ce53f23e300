// The host's own time per tool round in the program's real set-up: the
// application state that app::manage_desktop_state builds (the live tool
// routes, the code-index workspace map, the live receipt families), a window
// whose root is the workspace (so its file watcher runs), and a model server
// on 127.0.0.1 that answers at once. Each of the 50 wakes asks for one tool
// call; the time from one request reaching the server to the next is the
// host's (stream fold, tool round, upkeep, next world and workspace map).
//
// Workspaces of 1k, 10k and 100k generated TypeScript files. Two tools:
//   query: the real workspace query (the code index answers);
//   stub:  the workspace tools answer from a constant runner, everything
//          else as the program has it, so what grows is the host's own work.
// Counters: first round, p50 of rounds 2..50, mean of rounds 2..11 and
// 41..50; the per-round curve goes to stderr.
//
// Watched against unwatched: the same folder with a file watcher following
// it (as a window's does) and without one (the peer server's and the command
// line's turns), turn after turn in alternation, stub tools, 20 rounds each;
// the p50 of rounds 2..20 of each side, and the mean time to its first wake. Generated 1k, 10k and 100k files, and
// every folder named in ROUND_BENCH_TREES (separated by ":"), which is only
// read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "terminal/windows/window_cores.hpp"
#include "workspace_files/watcher/watcher.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace {

using platform::Json;
using support::FakeModelServer;
using SteadyClock = std::chrono::steady_clock;

constexpr int ROUNDS = 50;

class NoFolderChooser final : public desktop::FolderChooser {
 public:
  std::optional<std::string> choose_folder(std::string_view, std::string_view) override { return std::nullopt; }
};

class ConstantWorkspace : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  platform::Result<house_tools::dispatch::ToolResult> run_tool(
      std::string_view, const Json&, const house_tools::dispatch::RunContext&,
      const workspace_files::paths::ChatBinding&) const override {
    return house_tools::dispatch::ToolResult{"src/pkg_0/module_1.ts\nsrc/pkg_0/module_2.ts", Json::object(), false,
                                             std::nullopt};
  }
};

// Files of a few dozen lines in folders of 100, with names and words the
// queries can find.
void write_corpus(const std::filesystem::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const auto dir = root / "src" / ("pkg_" + std::to_string(i / 100));
    if (i % 100 == 0) std::filesystem::create_directories(dir);
    std::ofstream out(dir / ("module_" + std::to_string(i) + ".ts"));
    out << "import { helper" << (i + 1) % files << " } from './module_" << (i + 1) % files << "';\n";
    for (int line = 0; line < 30; ++line) {
      out << "export function topic" << i << "_" << line << "(value: number): number { return value * " << line
          << "; }\n";
    }
  }
}

FakeModelServer::Reply call_reply(int round) {
  const std::string id = "call_" + std::to_string(round);
  return FakeModelServer::Reply::sse(
      {support::chunk_event(support::tool_call_delta(
           0, id, "workspace_query", Json{{"query", "topic" + std::to_string(round * 37) + " value"}}.dump())),
       support::chunk_event(Json::object(), "tool_calls"), support::usage_event(1000, 20)});
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double mean_of(const std::vector<double>& values, std::size_t from, std::size_t to) {
  to = std::min(to, values.size());
  if (from >= to) return 0;
  return std::accumulate(values.begin() + static_cast<std::ptrdiff_t>(from),
                         values.begin() + static_cast<std::ptrdiff_t>(to), 0.0) /
         static_cast<double>(to - from);
}

void run_rounds(benchmark::State& state, bool stub_tools) {
  const int files = static_cast<int>(state.range(0));
  support::TempHome home("round-bench");
  const auto root = std::filesystem::canonical(home.root()) / "workspace";
  write_corpus(root, files);

  auto app = support::RecordingApp::start(*app::build_command_table());
  auto lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
  lanes->attach_app(app.handle());
  if (stub_tools) {
    // Before any turn reads them: the program's routes with the workspace
    // tools answered by the constant runner.
    app.state->get<house_tools::dispatch::DispatchRoutes>()->workspace = std::make_shared<ConstantWorkspace>();
  }
  {
    auto registry = app.state->get<app_shell::AppRegistry>();
    auto windows = registry->windows.lock();
    auto bound = workspace_files::watcher::set_workspace_root((**windows)["main"], root, app.handle());
    if (!bound) {
      state.SkipWithError(bound.error().c_str());
      return;
    }
  }

  for (auto _ : state) {
    FakeModelServer server;
    std::mutex mutex;
    std::vector<SteadyClock::time_point> arrivals;
    const auto stamp = [&](const FakeModelServer::Request&) {
      std::lock_guard lock(mutex);
      arrivals.push_back(SteadyClock::now());
      return false;
    };
    server.on(stamp, FakeModelServer::Reply::whole(500, "unused"));
    for (int round = 1; round <= ROUNDS; ++round) server.push(call_reply(round));
    server.push(FakeModelServer::Reply::sse(
        {support::chunk_event(support::content_delta("Done.")), support::chunk_event(Json::object(), "stop")}));
    const Json request{{"threadId", "thread-0123456789abcdef0123456789abcdef"},
                       {"text", "Survey the modules and their topic functions"},
                       {"mode", "human"},
                       {"workspaceRoot", root.string()},
                       {"llm", Json{{"provider", "openai_compatible"},
                                    {"model", "bench/model"},
                                    {"apiKey", "k"},
                                    {"endpoint", server.endpoint()}}}};
    const auto started_at = SteadyClock::now();
    auto started = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    const auto deadline = SteadyClock::now() + std::chrono::minutes(20);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (arrivals.size() >= static_cast<std::size_t>(ROUNDS + 1)) break;
      }
      if (SteadyClock::now() > deadline) {
        state.SkipWithError("the turn did not reach its last wake");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // round_ms[k] is the host's time of tool round k+1 (round 1 is the
    // first tool round, right after the first wake).
    std::vector<double> round_ms;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      round_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    const std::vector<double> later(round_ms.begin() + 1, round_ms.end());
    state.counters["first_wake_ms"] =
        std::chrono::duration<double, std::milli>(arrivals.front() - started_at).count();
    state.counters["round1_ms"] = round_ms.front();
    state.counters["round_p50_ms"] = percentile(later, 0.50);
    state.counters["rounds_2_11_ms"] = mean_of(round_ms, 1, 11);
    state.counters["rounds_41_50_ms"] = mean_of(round_ms, 40, 50);
    std::cerr << (stub_tools ? "stub" : "query") << " " << files << " files, ms per round:";
    for (std::size_t i = 0; i < round_ms.size(); ++i) {
      std::cerr << (i % 10 == 0 ? "\n  " : " ") << static_cast<long>(round_ms[i] + 0.5);
    }
    std::cerr << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the turn seal before the server goes
  }
  terminal::windows::stop_every_session();
}

struct TurnTimes {
  double first_wake_ms = 0;        // from the start command to the first request
  std::vector<double> round_ms;    // the host's time of each tool round
};

// One turn of `rounds` stub tool calls on `root`; no rounds when the turn did
// not get through.
TurnTimes turn_round_times(support::RecordingApp& app, const std::filesystem::path& root, int rounds) {
  FakeModelServer server;
  std::mutex mutex;
  std::vector<SteadyClock::time_point> arrivals;
  server.on(
      [&](const FakeModelServer::Request&) {
        std::lock_guard lock(mutex);
        arrivals.push_back(SteadyClock::now());
        return false;
      },
      FakeModelServer::Reply::whole(500, "unused"));
  for (int round = 1; round <= rounds; ++round) server.push(call_reply(round));
  server.push(FakeModelServer::Reply::sse(
      {support::chunk_event(support::content_delta("Done.")), support::chunk_event(Json::object(), "stop")}));
  const Json request{{"threadId", "thread-0123456789abcdef0123456789abcdef"},
                     {"text", "Survey the modules and their topic functions"},
                     {"mode", "human"},
                     {"workspaceRoot", root.string()},
                     {"llm", Json{{"provider", "openai_compatible"},
                                  {"model", "bench/model"},
                                  {"apiKey", "k"},
                                  {"endpoint", server.endpoint()}}}};
  const auto started_at = SteadyClock::now();
  if (!app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}})) return {};
  const auto deadline = SteadyClock::now() + std::chrono::minutes(20);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (arrivals.size() >= static_cast<std::size_t>(rounds + 1)) break;
    }
    if (SteadyClock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TurnTimes times;
  times.first_wake_ms = std::chrono::duration<double, std::milli>(arrivals.front() - started_at).count();
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    times.round_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the turn seal before the server goes
  return times;
}

constexpr int SIDE_BY_SIDE_ROUNDS = 20;
constexpr int SIDE_BY_SIDE_PAIRS = 2;

void watched_against_unwatched(benchmark::State& state, const std::filesystem::path& root, const std::string& name) {
  auto app = support::RecordingApp::start(*app::build_command_table());
  auto lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
  lanes->attach_app(app.handle());
  app.state->get<house_tools::dispatch::DispatchRoutes>()->workspace = std::make_shared<ConstantWorkspace>();
  workspace_files::watcher::WatcherServices services;
  if (auto registered = app.state->get<workspace_files::watcher::WindowWatcherServices>()) {
    services = registered->services;
  }
  // The first turn builds the folder's index; it is not measured.
  if (turn_round_times(app, root, 2).round_ms.empty()) {
    state.SkipWithError("the warm-up turn did not get through");
    return;
  }
  for (auto _ : state) {
    std::vector<double> unwatched;
    std::vector<double> watched;
    double unwatched_first = 0;
    double watched_first = 0;
    for (int pair = 0; pair < SIDE_BY_SIDE_PAIRS; ++pair) {
      const TurnTimes bare_turn = turn_round_times(app, root, SIDE_BY_SIDE_ROUNDS);
      const std::vector<double>& bare = bare_turn.round_ms;
      auto watcher = workspace_files::watcher::create_workspace_watcher(root, app.handle(), services);
      if (!watcher) {
        state.SkipWithError(watcher.error().c_str());
        return;
      }
      const TurnTimes followed_turn = turn_round_times(app, root, SIDE_BY_SIDE_ROUNDS);
      const std::vector<double>& followed = followed_turn.round_ms;
      watcher->reset();
      if (bare.empty() || followed.empty()) {
        state.SkipWithError("a turn did not get through");
        return;
      }
      unwatched_first += bare_turn.first_wake_ms / SIDE_BY_SIDE_PAIRS;
      watched_first += followed_turn.first_wake_ms / SIDE_BY_SIDE_PAIRS;
      unwatched.insert(unwatched.end(), bare.begin() + 1, bare.end());
      watched.insert(watched.end(), followed.begin() + 1, followed.end());
      std::cerr << name << " pair " << pair << " ms per round, unwatched:";
      for (double ms : bare) std::cerr << ' ' << static_cast<long>(ms + 0.5);
      std::cerr << "\n" << name << " pair " << pair << " ms per round, watched:";
      for (double ms : followed) std::cerr << ' ' << static_cast<long>(ms + 0.5);
      std::cerr << "\n";
    }
    const double bare_p50 = percentile(unwatched, 0.50);
    const double watched_p50 = percentile(watched, 0.50);
    state.counters["unwatched_p50_ms"] = bare_p50;
    state.counters["watched_p50_ms"] = watched_p50;
    state.counters["unwatched_over_watched"] = watched_p50 > 0 ? bare_p50 / watched_p50 : 0;
    state.counters["unwatched_first_wake_ms"] = unwatched_first;
    state.counters["watched_first_wake_ms"] = watched_first;
  }
  terminal::windows::stop_every_session();
}

void BM_WatchedAgainstUnwatchedGenerated(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  support::TempHome home("round-bench");
  const auto root = std::filesystem::canonical(home.root()) / "workspace";
  write_corpus(root, files);
  watched_against_unwatched(state, root, std::to_string(files) + " files");
}

// The real folders are only read; their index lives in a temporary home.
const bool REAL_TREES_REGISTERED = [] {
  const char* listed = std::getenv("ROUND_BENCH_TREES");
  if (!listed) return false;
  std::stringstream folders(listed);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    benchmark::RegisterBenchmark(("BM_WatchedAgainstUnwatchedTree/" + folder).c_str(),
                                 [folder](benchmark::State& state) {
                                   support::TempHome home("round-bench");
                                   std::error_code error;
                                   const auto root = std::filesystem::canonical(folder, error);
                                   if (error) {
                                     state.SkipWithError(error.message().c_str());
                                     return;
                                   }
                                   watched_against_unwatched(state, root, folder);
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

void BM_RoundsQuery(benchmark::State& state) { run_rounds(state, false); }
void BM_RoundsStub(benchmark::State& state) { run_rounds(state, true); }

BENCHMARK(BM_RoundsQuery)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundsStub)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchedAgainstUnwatchedGenerated)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
