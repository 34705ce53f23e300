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
//   event, for comparison. Reported: the bytes of the events' JSON texts
//   written in full (which grow with the square of the wakes; the windows get
//   the form BM_TavrinJobLedgerFlat measures), the bytes of the last event, the message text the kept
//   events hold in memory, in all and per wake, and the messages they quote
//   (one shared pointer each).
// - BM_TavrinJobLedgerFlat: one job of 50 rounds whose coding agent reports
//   1.5 KB a round, each wake's event written in the form the windows and the
//   finished receipt get (each message carried once across the job's wakes).
//   Reported, first 10 wakes against last 10: the host's time per wake (the
//   wake and writing its event), the share of it spent writing the event, the
//   bytes each wake added to the receipt, and beside them the prompt each
//   wake sent (the whole conversation: the wake's own time follows it) and
//   the bytes a wake's event written in full would add.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/fake_model_server.hpp"
#include "support/scripted_coding_backend.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/ledger/wake_ledger_json.hpp"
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

void BM_TavrinJobLedgerFlat(benchmark::State& state) {
  constexpr std::uint32_t wakes = 50;
  constexpr std::uint32_t window = 10;
  for (auto _ : state) {
    WakeStand stand;
    // The runner's sharing sink, keeping each event as the host does and
    // nothing more.
    stand.sink = tavrin::events::interning_sink(
        [&stand](tavrin::ledger::AutopilotWakeEvent event) { stand.kept.push_back(std::move(event)); });
    tavrin::ledger::WakeLedgerWriter writer;
    std::vector<double> seconds(wakes + 1, 0.0);
    std::vector<std::size_t> receipt_bytes(wakes + 1, 0);
    std::vector<std::size_t> full_bytes(wakes + 1, 0);
    std::vector<double> ledger_seconds(wakes + 1, 0.0);
    std::vector<std::size_t> prompt_bytes(wakes + 1, 0);
    for (std::uint32_t number = 1; number <= wakes; ++number) {
      stand.server.push(bench_tool_reply(
          "c" + std::to_string(number), "files_to_pass_coding_agent_this_turn",
          Json{{"instructions_to_coding_agent_this_turn", "Step " + std::to_string(number) + " of the cart."}}));
      const std::size_t before = stand.kept.size();
      const auto start = std::chrono::steady_clock::now();
      if (!stand.wake(number)) {
        state.SkipWithError("wake failed");
        return;
      }
      const auto woke = std::chrono::steady_clock::now();
      for (std::size_t at = before; at < stand.kept.size(); ++at) {
        receipt_bytes[number] += writer.write(stand.kept[at]).dump().size();
      }
      const auto written = std::chrono::steady_clock::now();
      seconds[number] = std::chrono::duration<double>(written - start).count();
      ledger_seconds[number] = std::chrono::duration<double>(written - woke).count();
      prompt_bytes[number] = stand.server.requests().back().raw.body.size();
      for (std::size_t at = before; at < stand.kept.size(); ++at) {
        full_bytes[number] += stand.kept[at].to_json().dump().size();
      }
      stand.session.push_user_slot("Step " + std::to_string(number) + " of the cart.", std::string("a"));
      stand.session.record_agent_turn_slot("Done with step " + std::to_string(number) + ". " +
                                               std::string(1500, 'x'),
                                           {}, std::nullopt, std::nullopt, std::string("a"));
    }
    const auto mean = [&](const auto& values, std::uint32_t from) {
      double sum = 0;
      for (std::uint32_t number = from; number < from + window; ++number) sum += static_cast<double>(values[number]);
      return sum / window;
    };
    state.counters["first10_ms_per_wake"] = 1000 * mean(seconds, 1);
    state.counters["last10_ms_per_wake"] = 1000 * mean(seconds, wakes - window + 1);
    state.counters["first10_ledger_us_per_wake"] = 1e6 * mean(ledger_seconds, 1);
    state.counters["last10_ledger_us_per_wake"] = 1e6 * mean(ledger_seconds, wakes - window + 1);
    state.counters["first10_prompt_bytes"] = mean(prompt_bytes, 1);
    state.counters["last10_prompt_bytes"] = mean(prompt_bytes, wakes - window + 1);
    state.counters["first10_receipt_bytes_per_wake"] = mean(receipt_bytes, 1);
    state.counters["last10_receipt_bytes_per_wake"] = mean(receipt_bytes, wakes - window + 1);
    state.counters["first10_full_event_bytes_per_wake"] = mean(full_bytes, 1);
    state.counters["last10_full_event_bytes_per_wake"] = mean(full_bytes, wakes - window + 1);
    state.counters["receipt_bytes"] = static_cast<double>(tavrin::ledger::wake_ledger_json(stand.kept).dump().size());
  }
}
BENCHMARK(BM_TavrinJobLedgerFlat)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
