// The MCP client against the reference "everything" server: one echo round
// trip over stdio and over streamable HTTP (p50 and p99 in the counters), and
// the time from starting a stdio server to holding its tool list. The same
// numbers for the official Node SDK client come from mcp_echo_node.mjs
// (scripts/run-benchmarks runs both). Needs node and the servers that
// scripts/install-deps installs under tests/support/mcp_servers.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "mcp/session/registry.hpp"
#include "platform/process/child.hpp"
#include "platform/process/launch.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;
using Clock = std::chrono::steady_clock;

fs::path everything_script() {
  return fs::path(VV_SOURCE_DIR) / "tests" / "support" / "mcp_servers" / "node_modules" / "@modelcontextprotocol" /
         "server-everything" / "dist" / "index.js";
}

std::optional<std::string> node() {
  const char* path = std::getenv("PATH");
  // A missing PATH is passed on as nullopt, because building a std::string from a null pointer is
  // undefined.
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

// Sorts the caller's samples in place, so their order in time is lost. With no samples it adds no
// counters, which also keeps size() - 1 below from wrapping round.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // The index is q times the count, rounded down and capped at the last sample. For 10 samples p50
  // takes index 5, the sixth smallest, and p99 takes 9.9 cut to 9, the slowest.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// Shared by both transports. Connecting happens in ensure, before the loop, and the one registry
// lives through all iterations, so the samples hold calls only and no start-up.
void echo_loop(benchmark::State& state, const mcp::config::McpServerConfig& config) {
  mcp::session::Registry registry;
  if (auto tools = registry.ensure("everything", config); !tools) return state.SkipWithError(tools.error().c_str());
  const Json arguments{{"message", "ping"}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto text = registry.call("everything", config, "echo", arguments);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // A failed call ends the run before the percentiles are reported, so its sample never reaches
    // a counter.
    if (!text) return state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
  report_percentiles(state, micros);
}

void BM_McpEchoStdio(benchmark::State& state) {
  auto program = node();
  if (!program || !fs::exists(everything_script())) return state.SkipWithError("node or server-everything missing");
  echo_loop(state, mcp::config::Stdio{*program, {everything_script().string(), "stdio"}, {}});
}
BENCHMARK(BM_McpEchoStdio)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Binding to port 0 lets the kernel choose a port, getsockname reads the choice back, and closing
// the socket frees it for the server started next.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
  // machine would read as 36895 without ntohs.
  return ntohs(address.sin_port);
}

void BM_McpEchoHttp(benchmark::State& state) {
  auto program = node();
  if (!program || !fs::exists(everything_script())) return state.SkipWithError("node or server-everything missing");
  const int port = free_port();
  platform::process::Command command(*program);
  command.arg(everything_script().string()).arg("streamableHttp").env("PORT", std::to_string(port));
  // The child's output is discarded, which keeps it out of the benchmark's own report and leaves
  // no pipe that someone has to drain.
  command.stdout_to(platform::process::OutputMode::Null).stderr_to(platform::process::OutputMode::Null);
  auto child = platform::process::spawn(command);
  if (!child) return state.SkipWithError(child.error().c_str());
  const mcp::config::Http config{"http://127.0.0.1:" + std::to_string(port) + "/mcp"};
  // Until the server listens.
  for (int i = 0; i < 200; ++i) {
    // Each attempt gets a registry of its own, so nothing of a refused connection carries over.
    // The pauses add up to 10 s at most (200 times 50 ms), plus the attempts themselves. If none
    // succeeds, ensure in echo_loop reports the error.
    mcp::session::Registry probe;
    if (probe.ensure("probe", config)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  echo_loop(state, config);
}
BENCHMARK(BM_McpEchoHttp)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_McpSpawnToToolList(benchmark::State& state) {
  auto program = node();
  if (!program || !fs::exists(everything_script())) return state.SkipWithError("node or server-everything missing");
  const mcp::config::Stdio config{*program, {everything_script().string(), "stdio"}, {}};
  std::vector<double> micros;
  for (auto _ : state) {
    // A new registry per iteration makes ensure start the server again instead of finding the one
    // from the pass before.
    mcp::session::Registry registry;
    const auto start = Clock::now();
    auto tools = registry.ensure("everything", config);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!tools) return state.SkipWithError(tools.error().c_str());
    // Disconnecting is kept out of the benchmark's time; the sample for the percentiles has
    // already been taken.
    state.PauseTiming();
    registry.disconnect("everything");
    state.ResumeTiming();
  }
  report_percentiles(state, micros);
}
// With the count fixed at 10, p99 is simply the slowest start.
BENCHMARK(BM_McpSpawnToToolList)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
