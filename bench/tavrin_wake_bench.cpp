// The orchestrator wake's own cost, against a model server on 127.0.0.1 that
// answers at once and a coding backend in memory: what remains is the
// host's share (prompt assembly, ordering, request bodies, the stream fold
// and feed, the tool batch and the events).
//
// - BM_TavrinWakeHostTime: one wake of three rounds (two lookups, then a
//   handoff) per iteration.
// - BM_TavrinWakeLedger/wakes:N/interned:I: N wakes (50, 100, 200) of one
//   job whose conversation grows by one coding exchange per wake, as a job's
//   does, every event kept as a host keeps its ledger; interned:1 through the
//   session runner's sharing sink, interned:0 with a copy of every message per
//   event, for comparison. Reported: the bytes of the events'
//   JSON texts (what the windows receive, which does grow with the square of
//   the wakes), the bytes of the last event, the message text the kept
//   events hold in memory, in all and per wake, and the messages they quote
//   (one shared pointer each).

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/fake_model_server.hpp"
#include "support/scripted_coding_backend.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/wake/wake.hpp"

namespace {

using platform::Json;
using support::FakeModelServer;

FakeModelServer::Reply bench_tool_reply(const std::string& id, const std::string& name, const Json& arguments) {
  return FakeModelServer::Reply::sse({support::chunk_event(support::tool_call_delta(0, id, name, arguments.dump())),
                                      support::chunk_event(Json::object(), "tool_calls"),
                                      support::usage_event(1000, 20)});
}

// The bytes of message text the kept events hold: a message shared by several
// events counts once.
std::size_t held_message_bytes(const std::vector<tavrin::ledger::AutopilotWakeEvent>& events) {
  std::unordered_set<const llm::ChatMessage*> seen;
  std::size_t bytes = 0;
  for (const auto& event : events) {
    for (const llm::ChatMessage& message : event.messages) {
      if (seen.insert(&message).second) bytes += message.role.size() + message.content.size();
    }
  }
  return bytes;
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
  std::vector<tavrin::ledger::AutopilotWakeEvent> kept;

  WakeStand() {
    brief.outcome_intent = "A checkout page with a cart and a payment form.";
    session.coding_thread_id = "thread-a";
    prep.workspace_had_source_files = true;
    driver = tavrin::brief::DriverLlm::virelo_host("sk-bench", "orch/model", server.endpoint());
  }

  // The session runner's sink shares the messages common to its events;
  // without it every event holds a copy of each message it quotes.
  explicit WakeStand(bool interned) : WakeStand() {
    if (interned) sink = tavrin::events::interning_sink(std::move(sink));
  }

  tavrin::events::WakeSink sink = [this](tavrin::ledger::AutopilotWakeEvent event) {
    last_event_bytes = event.to_json().dump().size();
    ledger_bytes += last_event_bytes;
    kept.push_back(std::move(event));
  };

  bool wake(std::uint32_t number) {
    return tavrin::wake::wake_tavrin(backend, driver, brief, session, prep, sink, cancel, "job-bench", number)
        .has_value();
  }
};

void BM_TavrinWakeHostTime(benchmark::State& state) {
  WakeStand stand(true);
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

void BM_TavrinWakeLedger(benchmark::State& state) {
  const auto wakes = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    WakeStand stand(state.range(1) != 0);
    for (std::uint32_t number = 1; number <= wakes; ++number) {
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
    const std::size_t held = held_message_bytes(stand.kept);
    state.counters["wire_bytes"] = static_cast<double>(stand.ledger_bytes);
    state.counters["last_event_bytes"] = static_cast<double>(stand.last_event_bytes);
    state.counters["held_message_bytes"] = static_cast<double>(held);
    state.counters["held_bytes_per_wake"] = static_cast<double>(held) / wakes;
    std::size_t quoted = 0;
    for (const auto& event : stand.kept) quoted += event.messages.size();
    state.counters["message_refs"] = static_cast<double>(quoted);
  }
}
BENCHMARK(BM_TavrinWakeLedger)
    ->ArgNames({"wakes", "interned"})
    ->ArgsProduct({{50, 100, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
