// The chat turn loop's own cost per tool round: 50 rounds of one workspace
// query each against a model server on 127.0.0.1 that answers at once, in a
// 5,000-file workspace. Reported: the host's time per round (from the moment
// one wake's request reaches the model server to the next one, which with a
// zero-latency model is the stream's fold, the feed lane's finish, the tool
// round and the next world) as p50 and p95, and the request bytes per wake
// (first, last and the largest), whose curve goes to stderr.
//
// The workspace tools answer from a constant runner (the code index is not
// what is measured here); receipts come from the test stand-in families.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using support::FakeModelServer;
using SteadyClock = std::chrono::steady_clock;

constexpr int ROUNDS = 50;
constexpr int WORKSPACE_FILES = 5'000;

class ConstantWorkspace : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  platform::Result<house_tools::dispatch::ToolResult> run_tool(
      std::string_view, const Json&, const house_tools::dispatch::RunContext&,
      const workspace_files::paths::ChatBinding&) const override {
    return house_tools::dispatch::ToolResult{"src/module_0001.ts\nsrc/module_0002.ts", Json::object(), false,
                                             std::nullopt};
  }
};

FakeModelServer::Reply query_reply(int round) {
  const std::string id = "call_" + std::to_string(round);
  return FakeModelServer::Reply::sse(
      {support::chunk_event(support::tool_call_delta(0, id, "workspace_query",
                                                     Json{{"query", "topic " + std::to_string(round)}}.dump())),
       support::chunk_event(Json::object(), "tool_calls"), support::usage_event(1000, 20)});
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_LoopToolRounds(benchmark::State& state) {
  support::TempHome home("loop-bench");
  const auto root = home.root() / "workspace";
  for (int i = 0; i < WORKSPACE_FILES; ++i) {
    const auto dir = root / "src" / ("pkg_" + std::to_string(i / 100));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ("module_" + std::to_string(i) + ".ts")) << "export const v" << i << " = " << i << ";\n";
  }

  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto app = support::RecordingApp::start(table);
  host_chat_turn::manage_house_tool_seating(*app.state);
  host_chat_turn::manage_provider_seat(*app.state);
  app.state->manage(std::make_shared<turn_bus::HostTurnDispatch>());
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::dispatch::DispatchRoutes{.workspace = std::make_shared<ConstantWorkspace>()};
  services.families = std::shared_ptr<const house_tools::receipts::ReceiptFamilies>(
      std::shared_ptr<void>(), &house_tools::receipts::testing::FAMILIES);
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  for (auto _ : state) {
    FakeModelServer server;
    std::mutex mutex;
    std::vector<SteadyClock::time_point> arrivals;
    std::vector<std::size_t> bytes;
    const auto stamp = [&](const FakeModelServer::Request& request) {
      std::lock_guard lock(mutex);
      arrivals.push_back(SteadyClock::now());
      bytes.push_back(request.raw.body.size());
      return false;  // only watches; the pushed replies answer
    };
    server.on(stamp, FakeModelServer::Reply::whole(500, "unused"));
    for (int round = 1; round <= ROUNDS; ++round) server.push(query_reply(round));
    server.push(FakeModelServer::Reply::sse(
        {support::chunk_event(support::content_delta("Done.")), support::chunk_event(Json::object(), "stop")}));
    const Json request{{"threadId", "thread-0123456789abcdef0123456789abcdef"},
                       {"text", "Survey the modules"},
                       {"mode", "human"},
                       {"workspaceRoot", root.string()},
                       {"llm", Json{{"provider", "openai_compatible"},
                                    {"model", "bench/model"},
                                    {"apiKey", "k"},
                                    {"endpoint", server.endpoint()}}}};
    auto started = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    const auto deadline = SteadyClock::now() + std::chrono::minutes(2);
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
    std::vector<double> round_ms;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      round_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    state.counters["round_p50_ms"] = percentile(round_ms, 0.50);
    state.counters["round_p95_ms"] = percentile(round_ms, 0.95);
    state.counters["bytes_wake1"] = static_cast<double>(bytes.front());
    state.counters["bytes_wake51"] = static_cast<double>(bytes.back());
    state.counters["bytes_max"] = static_cast<double>(*std::max_element(bytes.begin(), bytes.end()));
    std::cerr << "request bytes per wake:";
    for (std::size_t i = 0; i < bytes.size(); ++i) std::cerr << (i % 10 == 0 ? "\n  " : " ") << bytes[i];
    std::cerr << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the turn seal before the server goes
  }
}
BENCHMARK(BM_LoopToolRounds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
