// A whole chat turn whose model floods its stream: 200 MB of answer, of
// reasoning (reasoning_content, or encrypted reasoning details), or 20 MB and
// 200 MB of one tool call's arguments, as fast as the socket allows, from a model server on
// 127.0.0.1. Each run is a forked child that starts everything itself.
// Reported: how far the child's resident memory rose above where it started
// (window events included: the window here only measures them, keeping
// none), the time from the start to the turn's seal reaching the window, the
// window events' count, their bytes and the largest one (as the window is
// sent them, serialised), and how much of the flood the server got out
// before the program stopped reading. FLOOD_BENCH_EVENTS=1 lists every
// window event and its size on stderr.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peak_memory.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t PIECE_BYTES = 64 * 1024;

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
  SteadyClock::time_point sealed_at;
  std::string seal_status;
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::size_t largest = 0;
  std::string largest_kind;

 private:
  void note(std::string_view event, const Json& payload) {
    const std::size_t size = platform::dump_compact(payload).size() + event.size();
    std::lock_guard lock(mutex);
    ++count;
    bytes += size;
    if (size > largest) {
      largest = size;
      largest_kind = std::string(event) + ":" + payload.value("action", "") +
                     payload.value("delta", Json::object()).value("kind", "");
    }
    if (std::getenv("FLOOD_BENCH_EVENTS") != nullptr) {
      std::fprintf(stderr, "%s %s%s %zu\n", std::string(event).c_str(), payload.value("action", "").c_str(),
                   payload.value("delta", Json::object()).value("kind", "").c_str(), size);
    }
    if (event == turn_bus::NOTIFY_EVENT && payload.value("action", "") == "seal_host_turn" && !sealed) {
      sealed_at = SteadyClock::now();
      seal_status = payload.value("body", Json::object()).value("status", "");
      sealed = true;
    }
  }
};

std::string delta_line(const std::string& delta_json) { return "data: {\"choices\":[{\"delta\":" + delta_json + "}]}\n\n"; }

// Two pieces in turn, so that no piece repeats all that came before it.
std::vector<std::string> flood_lines(int kind) {
  std::vector<std::string> lines;
  for (char fill : {'a', 'b'}) {
    const std::string text(PIECE_BYTES, fill);
    if (kind == 0) lines.push_back(delta_line("{\"content\":\"" + text + "\"}"));
    if (kind == 1) lines.push_back(delta_line("{\"reasoning_content\":\"" + text + "\"}"));
    if (kind == 3) {
      lines.push_back(delta_line("{\"reasoning_details\":[{\"type\":\"reasoning.encrypted\",\"index\":0,"
                                 "\"data\":\"" + text + "\"}]}"));
    }
    if (kind == 2) {
      lines.push_back(delta_line("{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"write\","
                                 "\"arguments\":\"" + text + "\"}}]}"));
    }
  }
  return lines;
}

// The first streamed call floods; every later one (the round after a
// refused call) and the title's whole reply answer briefly.
std::string run_turn(int kind, std::size_t flood_bytes) {
  std::atomic<std::size_t> sent{0};
  std::atomic<int> streamed{0};
  std::atomic<int> requests{0};
  const std::vector<std::string> lines = flood_lines(kind);
  support::LoopbackHttpServer server([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    ++requests;
    const bool stream = request.body.find("\"stream\":true") != std::string::npos;
    if (!stream) {
      out.respond(200, R"({"choices":[{"message":{"role":"assistant","content":"Flood"}}]})",
                  {{"Content-Type", "application/json"}});
      return;
    }
    out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    // FLOOD_BENCH_EVERY_WAKE floods every streamed call, as a model that
    // answers each refusal with the same flood.
    if (streamed++ > 0 && (std::getenv("FLOOD_BENCH_EVERY_WAKE") == nullptr || streamed > 40)) {
      out.write(delta_line(R"({"content":"done"})") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                "data: [DONE]\n\n");
      out.finish();
      return;
    }
    std::size_t total = 0;
    for (std::size_t turn = 0; out.ok() && total < flood_bytes; ++turn) {
      const std::string& line = lines[turn % lines.size()];
      out.write(line);
      total += line.size();
      sent.store(total);
    }
    if (out.ok()) out.write("data: [DONE]\n\n");
    out.finish();
  });

  support::TempHome home("flood-bench");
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
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.families = std::shared_ptr<const house_tools::receipts::ReceiptFamilies>(
      std::shared_ptr<void>(), &house_tools::receipts::testing::FAMILIES);
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  const Json request{{"threadId", "thread-00000000000000000000000000000001"},
                     {"text", "Write it all out"},
                     {"mode", "human"},
                     {"workspaceRoot", root.string()},
                     {"llm", Json{{"provider", "openai_compatible"},
                                  {"model", "bench/model"},
                                  {"apiKey", "k"},
                                  {"endpoint", server.url("") + "/v1"}}}};
  const auto started = SteadyClock::now();
  auto begun = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
  if (!begun) return "error " + begun.error();
  const auto deadline = started + std::chrono::minutes(3);
  while (!shell->sealed && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!shell->sealed) return "error the turn never sealed";
  // The turn's store finishes before the figures are taken.
  const auto released = SteadyClock::now() + std::chrono::seconds(60);
  while (lanes->is_generating(chat_lanes::identity::LaneId::chat("thread-00000000000000000000000000000001")) &&
         SteadyClock::now() < released) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(shell->mutex);
  const auto sealed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(shell->sealed_at - started).count();
  return std::to_string(sealed_ms) + " " + std::to_string(shell->count) + " " + std::to_string(shell->bytes) + " " +
         std::to_string(shell->largest) + " " + std::to_string(sent.load()) + " " + std::to_string(requests.load()) +
         " " + shell->seal_status + " " + shell->largest_kind;
}

// range(0): 0 answer, 1 reasoning, 2 one tool call's arguments, 3 reasoning
// in its encrypted form only; range(1): MB.
void BM_TurnOnAFloodingStream(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::size_t flood = static_cast<std::size_t>(state.range(1)) * 1000 * 1000;
  for (auto _ : state) {
    // FLOOD_BENCH_IN_PROCESS runs the turn in this process, for a heap profiler.
    const support::PeakRun run =
        std::getenv("FLOOD_BENCH_IN_PROCESS") != nullptr
            ? support::PeakRun{.finished = true, .report = run_turn(kind, flood)}
            : support::measure_in_child([&] { return run_turn(kind, flood); }, std::chrono::minutes(5));
    if (!run.finished || run.report.starts_with("error")) {
      state.SkipWithError(run.finished ? run.report.c_str() : "the run did not finish");
      return;
    }
    std::istringstream fields(run.report);
    double sealed_ms = 0, count = 0, bytes = 0, largest = 0, sent = 0, requests = 0;
    std::string status, largest_kind;
    fields >> sealed_ms >> count >> bytes >> largest >> sent >> requests >> status >> largest_kind;
    const double mib = 1024.0 * 1024.0;
    state.counters["peak_rise_mib"] = static_cast<double>(run.growth_bytes) / mib;
    state.counters["start_to_seal_ms"] = sealed_ms;
    state.counters["window_events"] = count;
    state.counters["window_mib"] = bytes / mib;
    state.counters["largest_event_kib"] = largest / 1024;
    state.counters["flood_read_mib"] = sent / mib;
    state.counters["model_requests"] = requests;
    state.SetLabel("sealed " + status + ", largest event " + largest_kind);
  }
}
BENCHMARK(BM_TurnOnAFloodingStream)
    ->ArgNames({"kind", "mb"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({2, 20})
    ->Args({2, 200})
    ->Args({3, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
