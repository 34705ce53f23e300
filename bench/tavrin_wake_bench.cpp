// The orchestrator wake's own cost, against a model server on 127.0.0.1 that
// answers at once and a coding backend in memory: what remains is the
// host's share (prompt assembly, ordering, request bodies, the stream fold
// and feed, the tool batch and the events).
//
// - BM_TavrinWakeHostTime: one wake of three rounds (two lookups, then a
//   handoff) per iteration.
// - BM_TavrinWakeLedgerOf200Wakes: 200 wakes of one job whose conversation
//   grows by one coding exchange per wake, as a job's does. Reported: the
//   bytes of the wake events the sink received (the ledger a host keeps),
//   the bytes of the last event, and the ledger's bytes per wake.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/fake_model_server.hpp"
#include "support/scripted_coding_backend.hpp"
#include "tavrin/wake/wake.hpp"

namespace {

using platform::Json;
using support::FakeModelServer;

FakeModelServer::Reply bench_tool_reply(const std::string& id, const std::string& name, const Json& arguments) {
  return FakeModelServer::Reply::sse({support::chunk_event(support::tool_call_delta(0, id, name, arguments.dump())),
                                      support::chunk_event(Json::object(), "tool_calls"),
                                      support::usage_event(1000, 20)});
}

struct WakeStand {
  FakeModelServer server;
  support::ScriptedCodingBackend backend;
  tavrin::brief::TavrinBrief brief;
  tavrin::session::TavrinSession session;
  tavrin::prep::PrepReceipt prep;
  tavrin::brief::DriverLlm driver;
  platform::runtime::CancellationToken cancel;
  std::size_t ledger_bytes = 0;
  std::size_t last_event_bytes = 0;

  WakeStand() {
    brief.outcome_intent = "A checkout page with a cart and a payment form.";
    session.coding_thread_id = "thread-a";
    prep.workspace_had_source_files = true;
    driver = tavrin::brief::DriverLlm::virelo_host("sk-bench", "orch/model", server.endpoint());
  }

  bool wake(std::uint32_t number) {
    const auto sink = [this](tavrin::ledger::AutopilotWakeEvent event) {
      last_event_bytes = event.to_json().dump().size();
      ledger_bytes += last_event_bytes;
    };
    return tavrin::wake::wake_tavrin(backend, driver, brief, session, prep, sink, cancel, "job-bench", number)
        .has_value();
  }
};

void BM_TavrinWakeHostTime(benchmark::State& state) {
  WakeStand stand;
  std::uint32_t number = 0;
  for (auto _ : state) {
    stand.server.push(bench_tool_reply("c1", "search_repo", Json{{"query", "cart"}}));
    stand.server.push(bench_tool_reply("c2", "inspect_file", Json{{"path", "/src/cart.ts"}}));
    stand.server.push(bench_tool_reply("c3", "files_to_pass_coding_agent_this_turn",
                                       Json{{"instructions_to_coding_agent_this_turn", "Add the cart total."}}));
    if (!stand.wake(++number)) state.SkipWithError("wake failed");
  }
  state.counters["rounds_per_wake"] = 3;
}
BENCHMARK(BM_TavrinWakeHostTime)->Unit(benchmark::kMillisecond);

void BM_TavrinWakeLedgerOf200Wakes(benchmark::State& state) {
  constexpr std::uint32_t WAKES = 200;
  for (auto _ : state) {
    WakeStand stand;
    for (std::uint32_t number = 1; number <= WAKES; ++number) {
      stand.server.push(bench_tool_reply(
          "c" + std::to_string(number), "files_to_pass_coding_agent_this_turn",
          Json{{"instructions_to_coding_agent_this_turn", "Step " + std::to_string(number) + " of the cart."}}));
      if (!stand.wake(number)) {
        state.SkipWithError("wake failed");
        return;
      }
      stand.session.push_user_slot("Step " + std::to_string(number) + " of the cart.", std::string("a"));
      stand.session.record_agent_turn_slot("Done with step " + std::to_string(number) + ".", {}, std::nullopt,
                                           std::nullopt, std::string("a"));
    }
    state.counters["ledger_bytes"] = static_cast<double>(stand.ledger_bytes);
    state.counters["last_event_bytes"] = static_cast<double>(stand.last_event_bytes);
    state.counters["ledger_bytes_per_wake"] = static_cast<double>(stand.ledger_bytes) / WAKES;
  }
}
BENCHMARK(BM_TavrinWakeLedgerOf200Wakes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
