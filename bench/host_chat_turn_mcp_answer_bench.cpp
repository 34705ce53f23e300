// A whole chat turn whose model calls an MCP tool that answers big: a
// caption and a PNG of 20 MB or 48 MB (its base64 near the 64 MiB message),
// 1, 2, 4 or 8 such calls in one round, or 60 MB of text. The MCP server is
// the tests' node fixture, the model a scripted stream on 127.0.0.1, and the
// routes, receipt families, server reader and registry the ones the program
// binds. Each run is a forked child that starts everything itself.
// Reported: how far the child's resident memory rose above where it started
// (the window here only measures its events, keeping none), the resident
// size at the seal and once the turn and its last store have ended, the
// time to the seal, and the window events' count and bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "mcp/session/registry.hpp"
#include "platform/process/launch.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peak_memory.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using SteadyClock = std::chrono::steady_clock;

// The allocator as the program sets it at start-up (app/run.cpp), so the
// figures are the program's.
[[maybe_unused]] const bool allocator_tuned = [] { return mallopt(M_MMAP_THRESHOLD, 1024 * 1024) == 1; }();

// A window that keeps no event, only their sizes as the page would be sent
// them, and when the turn sealed.
class MeasuringShell : public support::RecordingWindowShell {
 public:
  platform::Result<void> emit(std::string_view event, const Json& payload) override {
    note(event, payload);
    return {};
  }
  platform::Result<void> emit_to(std::string_view, std::string_view event, const Json& payload) override {
    note(event, payload);
    return {};
  }

  std::atomic<bool> sealed{false};
  std::mutex mutex;  // the figures below
  std::string seal_status;
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::size_t largest = 0;

 private:
  void note(std::string_view event, const Json& payload) {
    const std::size_t size = platform::dump_compact(payload).size() + event.size();
    std::lock_guard lock(mutex);
    ++count;
    bytes += size;
    largest = std::max(largest, size);
    if (event == turn_bus::NOTIFY_EVENT && payload.value("action", "") == "seal_host_turn" && !sealed) {
      seal_status = payload.value("body", Json::object()).value("status", "");
      sealed = true;
    }
  }
};

std::string sse(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

std::string node_program() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? *found : std::string();
}

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// `calls` calls of the tool in the first round; `png` the image each
// answers with, or empty for a text answer of `text_bytes`.
std::string run_turn(int calls, const std::filesystem::path& png, std::size_t text_bytes) {
  const std::string node = node_program();
  if (node.empty()) return "error node is not installed";
  std::atomic<int> streamed{0};
  support::LoopbackHttpServer server([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    const bool stream = request.body.find("\"stream\":true") != std::string::npos;
    if (!stream) {
      out.respond(200, R"({"choices":[{"message":{"role":"assistant","content":"Shots"}}]})",
                  {{"Content-Type", "application/json"}});
      return;
    }
    out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    if (streamed++ > 0) {
      out.write(sse({{"choices", {{{"delta", {{"content", "done"}}}}}}}) +
                sse({{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}) + "data: [DONE]\n\n");
      return out.finish();
    }
    Json tool_calls = Json::array();
    for (int i = 0; i < calls; ++i) {
      const Json arguments = png.empty() ? Json{{"server", "fx"}, {"tool", "big"}, {"arguments", {{"bytes", text_bytes}}}}
                                         : Json{{"server", "fx"},
                                                {"tool", "shot"},
                                                {"arguments", {{"text", "Screenshot " + std::to_string(i)}, {"path", png.string()}}}};
      tool_calls.push_back({{"index", i},
                            {"id", "call_" + std::to_string(i)},
                            {"type", "function"},
                            {"function", {{"name", "mcp_call"}, {"arguments", arguments.dump()}}}});
    }
    out.write(sse({{"choices", {{{"delta", {{"tool_calls", tool_calls}}}}}}}) +
              sse({{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}) + "data: [DONE]\n\n");
    out.finish();
  });

  support::TempHome home("mcp-answer-bench");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);
  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto shell = std::make_shared<MeasuringShell>();
  support::RecordingApp app(shell, std::make_shared<app_shell::ManagedState>());
  app_shell::register_managed_state(*app.state);
  app.shell->set_hooks(app_shell::make_shell_hooks(app.shell, app.state,
                                                   std::make_shared<const app_shell::Router>(std::move(table))));
  auto ready = app_shell::run_on_main(*app.shell, [&]() -> platform::Result<void> {
    if (auto created = app.shell->create_window(app_shell::main_window_spec()); !created) return created;
    return app_shell::run_setup_step(app.handle());
  });
  if (!ready || !*ready) return "error the app did not start";
  host_chat_turn::manage_house_tool_seating(*app.state);
  host_chat_turn::manage_provider_seat(*app.state);
  app.state->manage(std::make_shared<turn_bus::HostTurnDispatch>());
  app.state->manage<mcp::session::Registry>(mcp::session::new_shared_registry());
  app.state->manage<host_chat_turn::turn_context::McpServerReader>(
      std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  const std::string script = std::string(VV_SOURCE_DIR) + "/tests/mcp/fixtures/fixture_server.mjs";
  const Json servers = Json::array({{{"id", "fx"}, {"name", "Fixture"}, {"command", node}, {"args", {script, "plain"}}}});
  const std::string thread = "thread-00000000000000000000000000000001";
  const Json request{{"threadId", thread},
                     {"text", "Take the shots"},
                     {"mode", "human"},
                     {"workspaceRoot", root.string()},
                     {"wakeToolPrefs", {{"mcpServers", servers}}},
                     {"llm", Json{{"provider", "openai_compatible"},
                                  {"model", "bench/model"},
                                  {"apiKey", "k"},
                                  {"endpoint", server.url("") + "/v1"}}}};
  const auto started = SteadyClock::now();
  auto begun = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
  if (!begun) return "error " + begun.error();
  const auto deadline = started + std::chrono::minutes(4);
  while (!shell->sealed && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!shell->sealed) return "error the turn never sealed";
  const auto sealed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  const auto released = SteadyClock::now() + std::chrono::seconds(60);
  while (lanes->is_generating(chat_lanes::identity::LaneId::chat(thread)) && SteadyClock::now() < released) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::size_t resident_at_seal = resident_bytes();
  // The lane ends at the seal; the turn's last store, and the turn with it,
  // may end after. What it leaves behind is what the process holds then.
  (void)lanes->wait_for_stored_turns(thread, platform::runtime::CancellationToken(), chat_lanes::registry::EVERY_TURN,
                                     std::chrono::seconds(60));
  std::lock_guard lock(shell->mutex);
  return std::to_string(sealed_ms) + " " + std::to_string(shell->count) + " " + std::to_string(shell->bytes) + " " +
         std::to_string(shell->largest) + " " + std::to_string(resident_bytes()) + " " + shell->seal_status + " " +
         std::to_string(resident_at_seal);
}

// range(0): calls in the round; range(1): the PNG's MB, or 0 for 60 MB of text.
void BM_TurnWithBigMcpAnswers(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  const std::size_t png_bytes = static_cast<std::size_t>(state.range(1)) * 1000 * 1000;
  support::TempDir folder("mcp-answer-bench-png");
  std::filesystem::path png;
  if (png_bytes > 0) {
    png = folder.path() / "shot.png";
    std::mt19937_64 random(png_bytes);
    std::string bytes(png_bytes, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    std::ofstream(png, std::ios::binary) << bytes;
  }
  for (auto _ : state) {
    const support::PeakRun run =
        std::getenv("MCP_BENCH_IN_PROCESS") != nullptr
            ? support::PeakRun{.finished = true, .report = run_turn(calls, png, 60'000'000)}
            : support::measure_in_child([&] { return run_turn(calls, png, 60'000'000); }, std::chrono::minutes(5));
    if (!run.finished || run.report.starts_with("error")) {
      state.SkipWithError(run.finished ? run.report.c_str() : "the run did not finish");
      return;
    }
    std::istringstream fields(run.report);
    double sealed_ms = 0, count = 0, bytes = 0, largest = 0, resident = 0, resident_at_seal = 0;
    std::string status;
    fields >> sealed_ms >> count >> bytes >> largest >> resident >> status >> resident_at_seal;
    const double mib = 1024.0 * 1024.0;
    state.counters["peak_rise_mib"] = static_cast<double>(run.growth_bytes) / mib;
    state.counters["resident_after_mib"] = resident / mib;
    state.counters["resident_at_seal_mib"] = resident_at_seal / mib;
    state.counters["start_to_seal_ms"] = sealed_ms;
    state.counters["window_events"] = count;
    state.counters["window_mib"] = bytes / mib;
    state.counters["largest_event_mib"] = largest / mib;
    state.SetLabel("sealed " + status);
  }
}
BENCHMARK(BM_TurnWithBigMcpAnswers)
    ->ArgNames({"calls", "png_mb"})
    ->Args({1, 20})
    ->Args({1, 48})
    ->Args({2, 20})
    ->Args({4, 20})
    ->Args({8, 20})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
