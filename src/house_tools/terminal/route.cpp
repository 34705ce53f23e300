#include "house_tools/terminal/route.hpp"

#include <utility>

#include "house_tools/terminal/control.hpp"
#include "house_tools/terminal/native_stamp.hpp"
#include "house_tools/terminal/run_tool.hpp"

namespace house_tools::terminal {
namespace {

// One round's runner on the window's core, with the round's side-call hook.
class RoundTerminalRunner final : public dispatch::TerminalRunner {
 public:
  RoundTerminalRunner(NativeTerminalCoreRunner native, SideCallHook side_calls)
      : native_(std::move(native)), side_calls_(std::move(side_calls)) {}

  platform::Result<dispatch::TerminalRunOutcome> execute_terminal(
      const dispatch::TerminalRunRequest& request) override {
    const TerminalExecuteRequest run{request.call_id, request.command, request.cwd, request.main_folder};
    auto ran = terminal::execute_terminal(run, native_, side_calls_);
    if (!ran) return platform::fail(std::move(ran.error()));
    dispatch::TerminalRunOutcome outcome;
    outcome.courier = ran->courier.to_value();
    outcome.observation = terminal_run_observation(ran->courier);
    // terminal.run reports a failed command inside its courier; the call
    // itself did what it was asked, so its card is not an error card.
    outcome.failed = false;
    outcome.new_cwd = std::move(ran->settled_cwd);
    outcome.stopped_by_person = ran->stopped_by_person;
    return outcome;
  }

  NativeTerminalCoreRunner& native() { return native_; }

 private:
  NativeTerminalCoreRunner native_;
  SideCallHook side_calls_;
};

platform::Json side_call_feed_item(std::string_view thread_id, std::string_view turn_id, platform::Json trace);

// Every issued side call leaves its trace and usage in the round's ledger
// and shows on the chat's live feed.
TerminalSideCallRecorder round_side_call_recorder(side_calls::StructuredTraceMinter mint,
                                                  side_calls::SharedSideCallLedger ledger,
                                                  const dispatch::RoundScope& scope) {
  return [mint = std::move(mint), ledger = std::move(ledger), app = scope.app, bus = scope.bus,
          thread_id = scope.turn.thread_id, turn_id = scope.turn.turn_id](const TerminalSideCallRecord& record) {
    if (!mint || record.kind == nullptr) return;
    platform::Json trace = mint(record.kind->trace_title, record.kind->schema_name, record.model, record.messages,
                                record.started_at, record.usage, record.content, record.error);
    // A poisoned ledger loses this trace; the feed still shows it.
    if (auto guard = ledger->lock()) (*guard)->record(trace, record.usage);
    if (bus) bus->emit_feed_push(app, side_call_feed_item(thread_id, turn_id, std::move(trace)));
  };
}

// {"threadId", "chatId" (the thread id again), "turnId", "modelCallTraces":
// [trace], "delta": {"kind": "side_call"}}.
platform::Json side_call_feed_item(std::string_view thread_id, std::string_view turn_id, platform::Json trace) {
  platform::Json item = platform::Json::object();
  item["threadId"] = std::string(thread_id);
  item["chatId"] = std::string(thread_id);
  item["turnId"] = std::string(turn_id);
  item["modelCallTraces"] = platform::Json::array({std::move(trace)});
  item["delta"] = platform::Json{{"kind", std::string(SIDE_CALL_FEED_KIND)}};
  return item;
}

}  // namespace

AgentTerminalRoute::AgentTerminalRoute(side_calls::StructuredTraceMinter mint_trace)
    : mint_trace_(std::move(mint_trace)) {}

std::shared_ptr<dispatch::TerminalRunner> AgentTerminalRoute::runner_for_round(
    const dispatch::RoundScope& scope, const std::optional<std::string>& window_label,
    const side_calls::SharedSideCallLedger& ledger) {
  auto native = NativeTerminalCoreRunner::from_app(scope.app, window_label, scope.turn.thread_id, scope.cancel);
  if (!native) return nullptr;
  // The side calls ask the turn's own model; they keep their time limit.
  TerminalSideCallSettings settings;
  settings.api_key = scope.turn.model.api_key;
  settings.model = scope.turn.model.model;
  settings.thread_id = scope.turn.thread_id;
  settings.endpoint = scope.turn.model.endpoint;
  SideCallHook hook =
      model_wake_dispatcher(std::move(settings), scope.cancel, round_side_call_recorder(mint_trace_, ledger, scope));
  return std::make_shared<RoundTerminalRunner>(std::move(*native), std::move(hook));
}

void AgentTerminalRoute::execute_terminal_control(const dispatch::ExpandedToolCall& call,
                                                  dispatch::TerminalRunner* runner, dispatch::HouseExecuteOut& out) {
  auto* mine = dynamic_cast<RoundTerminalRunner*>(runner);
  terminal::execute_terminal_control(call, mine != nullptr ? &mine->native() : nullptr, out);
}

}  // namespace house_tools::terminal
