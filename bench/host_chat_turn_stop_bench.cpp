// Stop on a flooding stream (second benchmark): a 100 MB answer comes as
// fast as the socket allows and the person presses Stop while it still
// pours in. Reported: stop to seal in milliseconds (p50, p90 and worst), beside
// the 16 ms tick it should stay within.
//
// Stop against a long backlog: a reply of 20,000 characters comes from a model
// server on 127.0.0.1 all at once, far faster than the window is shown it
// (about 3,000 characters a second), and the person presses Stop while the
// answer is being revealed. Reported: the time from the stop command to the
// turn's seal reaching the window, as a ratio to one 16 ms tick of the feed
// lane (p50 and the worst of the runs), and the answer items the window was
// sent after the stop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/feed_lane/stream_heads.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using support::FakeModelServer;
using SteadyClock = std::chrono::steady_clock;

constexpr int RUNS = 10;
constexpr std::size_t BACKLOG_CHARS = 20'000;

FakeModelServer::Reply long_reply() {
  std::vector<Json> events;
  std::size_t chars = 0;
  for (int line = 0; chars < BACKLOG_CHARS; ++line) {
    const std::string piece = "line " + std::to_string(1000 + line) + std::string(91, '.') + "\n";
    chars += piece.size();
    events.push_back(support::chunk_event(support::content_delta(piece)));
  }
  events.push_back(support::chunk_event(Json::object(), "stop"));
  return FakeModelServer::Reply::sse(events);
}

std::string thread_id(int run) {
  char id[64];
  std::snprintf(id, sizeof(id), "thread-%032x", run + 1);
  return id;
}

// Reads the window's events as they come, from where the last look stopped;
// the seal is timed when the window got it, not when it was looked at.
class EventWatch {
 public:
  // Events already received (by earlier runs) are skipped.
  explicit EventWatch(support::RecordingWindowShell& shell) : shell_(shell), seen_(shell.events("main").size()) {}

  // Looks at the new events: counts answer items, notes the seal.
  void poll() {
    const auto events = shell_.events_since("main", seen_);
    seen_ += events.size();
    for (const auto& event : events) {
      if (event.name == turn_bus::FEED_EVENT && event.payload.value("delta", Json::object()).value("kind", "") == "assistant") {
        ++answer_items;
      }
      if (event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn" && !sealed) {
        sealed = event.received_at;
        seal_status = event.payload["body"].value("status", "");
      }
    }
  }

  std::size_t answer_items = 0;
  std::optional<SteadyClock::time_point> sealed;
  std::string seal_status;

 private:
  support::RecordingWindowShell& shell_;
  std::size_t seen_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_StopToSealWithBacklog(benchmark::State& state) {
  support::TempHome home("stop-bench");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);

  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto app = support::RecordingApp::start(table);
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

  const double tick_ms = std::chrono::duration<double, std::milli>(turn_bus::feed_lane::TICK_PERIOD).count();
  std::vector<double> ticks_to_seal;
  std::size_t items_after_stop = 0;
  std::size_t cancelled = 0;
  int run = 0;
  for (auto _ : state) {
    FakeModelServer server;
    // No tool route is bound here, so the wake offers no tools.
    server.on(FakeModelServer::any(), long_reply());
    const std::string thread = thread_id(run++);
    const Json request{{"threadId", thread},
                       {"text", "Write it all out"},
                       {"mode", "human"},
                       {"workspaceRoot", root.string()},
                       {"llm", Json{{"provider", "openai_compatible"},
                                    {"model", "bench/model"},
                                    {"apiKey", "k"},
                                    {"endpoint", server.endpoint()}}}};
    EventWatch watch(*app.shell);
    auto started = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    // Wait until the answer is being shown and the whole reply is in (it
    // comes at once; revealing it takes seconds).
    const auto shown_by = SteadyClock::now() + std::chrono::seconds(30);
    while (watch.answer_items == 0 && !watch.sealed && SteadyClock::now() < shown_by) {
      watch.poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (watch.answer_items == 0) {
      const auto events = app.shell->events("main");
      const std::string last = events.empty() ? std::string("no events") : events.back().payload.dump().substr(0, 400);
      state.SkipWithError(("the answer was never shown; last event: " + last).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.poll();
    const std::size_t items_at_stop = watch.answer_items;
    const auto stopped_at = SteadyClock::now();
    auto stopped = app.shell->invoke("main", "virelo_host_chat_turn_stop", Json{{"request", Json{{"threadId", thread}}}});
    if (!stopped) {
      state.SkipWithError(stopped.error().c_str());
      return;
    }
    const auto deadline = stopped_at + std::chrono::seconds(30);
    while (!watch.sealed && SteadyClock::now() < deadline) {
      watch.poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!watch.sealed) {
      state.SkipWithError("the stopped turn never sealed");
      return;
    }
    ticks_to_seal.push_back(std::chrono::duration<double, std::milli>(*watch.sealed - stopped_at).count() / tick_ms);
    cancelled += watch.seal_status == "cancelled" ? 1 : 0;
    // Let the lane show whatever it still would, then count it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch.poll();
    items_after_stop += watch.answer_items - items_at_stop;
  }
  state.counters["stop_to_seal_ticks_p50"] = percentile(ticks_to_seal, 0.5);
  state.counters["stop_to_seal_ticks_max"] = ticks_to_seal.empty() ? 0 : *std::max_element(ticks_to_seal.begin(), ticks_to_seal.end());
  state.counters["answer_items_after_stop"] = static_cast<double>(items_after_stop) / std::max<double>(1, run);
  state.counters["sealed_cancelled"] = static_cast<double>(cancelled) / std::max<double>(1, run);
}
BENCHMARK(BM_StopToSealWithBacklog)->Iterations(RUNS)->Unit(benchmark::kMillisecond);

constexpr int FLOOD_RUNS = 20;
constexpr std::size_t FLOOD_BYTES = 100u << 20;
constexpr std::size_t FLOOD_PIECE = 4096;

FakeModelServer::Reply flooding_reply() {
  std::vector<Json> events;
  events.reserve(FLOOD_BYTES / FLOOD_PIECE);
  const std::string piece(FLOOD_PIECE - 1, 'a');
  for (std::size_t sent = 0; sent < FLOOD_BYTES; sent += FLOOD_PIECE) {
    events.push_back(support::chunk_event(support::content_delta(piece + "\n")));
  }
  auto reply = FakeModelServer::Reply::sse(events, false);
  reply.then_hang();
  return reply;
}

void BM_StopToSealOnAFloodingStream(benchmark::State& state) {
  support::TempHome home("stop-flood-bench");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);
  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto app = support::RecordingApp::start(table);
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
  const FakeModelServer::Reply reply = flooding_reply();

  std::vector<double> ms_to_seal;
  std::size_t cancelled = 0;
  int run = 0;
  for (auto _ : state) {
    FakeModelServer server;
    server.on(FakeModelServer::any(), reply);
    const std::string thread = thread_id(1000 + run++);
    const Json request{{"threadId", thread},
                       {"text", "Write it all out"},
                       {"mode", "human"},
                       {"workspaceRoot", root.string()},
                       {"llm", Json{{"provider", "openai_compatible"},
                                    {"model", "bench/model"},
                                    {"apiKey", "k"},
                                    {"endpoint", server.endpoint()}}}};
    EventWatch watch(*app.shell);
    auto started = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    const auto shown_by = SteadyClock::now() + std::chrono::seconds(30);
    while (watch.answer_items == 0 && !watch.sealed && SteadyClock::now() < shown_by) {
      watch.poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (watch.answer_items == 0) {
      state.SkipWithError("the answer was never shown");
      return;
    }
    // Stopped while the answer still pours in, the given milliseconds after
    // it first showed: the stream keeps at most 4 MiB of an answer and ends
    // the turn there, so a later stop finds it complete (sealed_cancelled
    // says how many runs were still stopped).
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    watch.poll();
    const auto stopped_at = SteadyClock::now();
    auto stopped = app.shell->invoke("main", "virelo_host_chat_turn_stop", Json{{"request", Json{{"threadId", thread}}}});
    if (!stopped) {
      state.SkipWithError(stopped.error().c_str());
      return;
    }
    const auto deadline = stopped_at + std::chrono::seconds(60);
    while (!watch.sealed && SteadyClock::now() < deadline) {
      watch.poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!watch.sealed) {
      state.SkipWithError("the stopped turn never sealed");
      return;
    }
    ms_to_seal.push_back(std::chrono::duration<double, std::milli>(*watch.sealed - stopped_at).count());
    cancelled += watch.seal_status == "cancelled" ? 1 : 0;
    // The turn's store finishes before the next run starts.
    const auto released = SteadyClock::now() + std::chrono::seconds(60);
    while (lanes->is_generating(chat_lanes::identity::LaneId::chat(thread)) && SteadyClock::now() < released) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  state.counters["stop_to_seal_ms_p50"] = percentile(ms_to_seal, 0.5);
  state.counters["stop_to_seal_ms_p90"] = percentile(ms_to_seal, 0.9);
  state.counters["stop_to_seal_ms_max"] = ms_to_seal.empty() ? 0 : *std::max_element(ms_to_seal.begin(), ms_to_seal.end());
  state.counters["sealed_cancelled"] = static_cast<double>(cancelled) / std::max<double>(1, run);
}
BENCHMARK(BM_StopToSealOnAFloodingStream)
    ->Iterations(FLOOD_RUNS)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100);

}  // namespace
