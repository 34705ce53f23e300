// The terminal core against the system's own tools. Throughput: 500 MB of
// `yes` through a session (pseudo-terminal and pipes) against `script`
// relaying the same through its own pseudo-terminal. Latency: from start to
// the final packet of `true` against running `bash -c true`. Idle cost: the
// CPU that 50 sessions waiting on nothing take (watchers on running pipe
// sessions, and pseudo-terminal sessions blocked at a prompt). Run with
// `make bench`; the ratios matter, not the absolute times.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.hpp"
#include "terminal/core/core.hpp"
#include "terminal/session/login_path.hpp"

namespace {

using namespace std::chrono_literals;

std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vv-term-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// The login PATH is probed once per process, before anything is measured.
const std::string& folder() {
  static const std::string dir = [] {
    (void)terminal::session::user_login_path();
    return temp_folder();
  }();
  return dir;
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts `command` and waits for its final packet.
void run_to_completion(terminal::core::NativeTerminalCore& core, const std::string& command,
                       const terminal::session::StartOptions& options, benchmark::State& state) {
  auto ack = core.start_and_watch(command, folder(), options, {});
  if (!ack) {
    state.SkipWithError(ack.error().c_str());
    return;
  }
  auto session = core.session(ack->session_id);
  if (!session || !session->cells->completion_signal.wait_for(600s)) state.SkipWithError("no completion");
  (void)core.read(ack->session_id);
}

void run_tool(const std::vector<std::string>& argv, benchmark::State& state) {
  platform::process::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end()))
      .stdout_to(platform::process::OutputMode::Null)
      .stderr_to(platform::process::OutputMode::Null);
  auto output = platform::process::run(command);
  if (!output) state.SkipWithError(output.error().c_str());
}

constexpr const char* YES_500M = "yes | head -c 500M";
constexpr double BYTES_500M = 500.0 * 1024 * 1024;

void BM_YesThroughPtySession(benchmark::State& state) {
  terminal::core::NativeTerminalCore core;
  terminal::session::StartOptions options;
  options.spawn_modality = true;
  options.stdin_policy = false;
  for (auto _ : state) run_to_completion(core, YES_500M, options, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES_500M * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_YesThroughPtySession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_YesThroughPipeSession(benchmark::State& state) {
  terminal::core::NativeTerminalCore core;
  terminal::session::StartOptions options;
  options.spawn_modality = false;
  for (auto _ : state) run_to_completion(core, YES_500M, options, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES_500M * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_YesThroughPipeSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// `yes` written into `script`'s pseudo-terminal and read back from `cat` on
// it. Its terminal is in line mode, so `cat` takes two bytes a read: 500 MB
// would take half an hour, so it gets 20 MB and its rate is compared.
void BM_YesThroughScriptCat(benchmark::State& state) {
  for (auto _ : state) {
    run_tool({"bash", "-c", "yes | head -c 20M | script -qc cat /dev/null > /dev/null"}, state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(20.0 * 1024 * 1024 * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_YesThroughScriptCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// `yes` itself on `script`'s pseudo-terminal, as a session runs it.
void BM_YesOnScriptPty(benchmark::State& state) {
  for (auto _ : state) run_tool({"script", "-qc", YES_500M, "/dev/null"}, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES_500M * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_YesOnScriptPty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TrueToFinalPacket(benchmark::State& state) {
  (void)folder();
  terminal::core::NativeTerminalCore core;
  for (auto _ : state) run_to_completion(core, "true", {}, state);
}
BENCHMARK(BM_TrueToFinalPacket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);


void BM_BashTrue(benchmark::State& state) {
  for (auto _ : state) run_tool({"bash", "-c", "true"}, state);
}
BENCHMARK(BM_BashTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// CPU per wall second of 50 sessions that do nothing; `cpu_percent` is of one
// core, for this process (watchers and readers), not the children.
void idle_sessions(benchmark::State& state, const std::string& command, terminal::session::StartOptions options) {
  for (auto _ : state) {
    state.PauseTiming();
    terminal::core::NativeTerminalCore core;
    for (int i = 0; i < 50; ++i) {
      if (auto ack = core.start_and_watch(command, folder(), options, {}); !ack) state.SkipWithError(ack.error().c_str());
    }
    std::this_thread::sleep_for(1500ms);  // past every first boundary
    state.ResumeTiming();
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
  }
}

void BM_FiftyIdlePipeSessions(benchmark::State& state) { idle_sessions(state, "sleep 60", {}); }
BENCHMARK(BM_FiftyIdlePipeSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FiftyPtySessionsAtAPrompt(benchmark::State& state) {
  terminal::session::StartOptions options;
  options.spawn_modality = true;
  idle_sessions(state, "read -p 'Name? ' name", options);
}
BENCHMARK(BM_FiftyPtySessionsAtAPrompt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
