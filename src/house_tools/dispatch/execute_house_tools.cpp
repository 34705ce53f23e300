#include "house_tools/dispatch/execute_house_tools.hpp"

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/inspect.hpp"
#include "house_tools/dispatch/query_batch.hpp"
#include "house_tools/dispatch/repeated_request.hpp"
#include "house_tools/dispatch/terminal_run.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace house_tools::dispatch {

namespace {

using wire::SameRequestStreak;

bool is_repeat(const SameRequestStreak& streak, const ExpandedToolCall& call) {
  return streak.fingerprint && streak.count >= REPEAT_LIMIT &&
         *streak.fingerprint == wire::request_fingerprint(call.name, call.arguments);
}

bool needs_folder_bind(ToolKind family) {
  switch (family) {
    case ToolKind::FileMutation:
    case ToolKind::ReadFiles:
    case ToolKind::TerminalRun:
    case ToolKind::WorkspaceQuery:
    case ToolKind::CodebaseResearch:
    case ToolKind::QuorvexAnalyze:
    case ToolKind::Skill:
      return true;
    default:
      return false;
  }
}

// The end of the run of calls of `family` that starts at `start`.
std::size_t family_run_end(const std::vector<ExpandedToolCall>& calls, std::size_t start, ToolKind family) {
  std::size_t end = start + 1;
  while (end < calls.size() && family_of(calls[end]) == family) ++end;
  return end;
}

void refuse_not_available(const ExpandedToolCall& call, HouseExecuteOut& out) {
  const std::string message = route_not_available_text(call);
  out.results.push_back(reject_courier(call, message));
  out.tool_events.push_back(reject_event(call, message));
}

void terminal_control_without_route(const ExpandedToolCall& call, HouseExecuteOut& out) {
  Json courier = courier_identity(call);
  courier["wireKind"] = "terminal_control";
  courier["error"] = std::string(NO_TERMINAL_CORE_TEXT);
  push_error(out, call, std::move(courier), NO_TERMINAL_CORE_TEXT);
}

void merge_ledger(const side_calls::SharedSideCallLedger& ledger, HouseExecuteOut& out) {
  auto guard = ledger->lock();
  if (!guard) return;
  side_calls::add_usage(out.side_usage, (*guard)->usage);
  out.side_traces.insert(out.side_traces.end(), (*guard)->traces.begin(), (*guard)->traces.end());
}

bool skip_approval_for(const HouseToolRound& round) { return round.hand_off || round.orchestrated; }

}  // namespace

HouseExecuteOut execute_house_tools(const HouseToolRound& round, const DispatchRoutes& routes,
                                    SameRequestStreak& streak) {
  const bool skip_approval = skip_approval_for(round);
  const std::vector<ExpandedToolCall>& calls = round.calls;
  if (calls.empty()) return {};

  const std::shared_ptr<chat_lanes::ChatLaneHost> lanes = round.app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return HouseExecuteOut::reject_all(calls, NO_LANE_HOST_TEXT);

  // Either lookup error means "no folder bind"; its text is not shown.
  std::optional<workspace_files::paths::ChatBinding> binding;
  if (auto found = workspace_files::paths::lane_bindings(*lanes->supervisor(), round.turn.thread_id)) {
    binding = std::move(*found);
  }
  const RunContext run_context{.run_id = round.turn.thread_id + ":" + round.turn.turn_id,
                               .thread_id = round.turn.thread_id,
                               .turn_id = round.turn.turn_id,
                               .item_id = Json(),
                               .workspace_root = {},
                               .workspace_root_path = {},
                               .attached_paths = round.turn.attached_paths};
  const side_calls::SharedSideCallLedger ledger = side_calls::make_shared_ledger();
  const RoundScope scope{.app = round.app,
                         .turn = round.turn,
                         .turn_context = round.turn_context,
                         .cancel = round.cancel,
                         .bus = round.bus,
                         .lanes = lanes,
                         .binding = binding,
                         .run_context = run_context,
                         .messages = round.messages};
  const std::shared_ptr<TerminalRunner> terminal_runner =
      routes.terminal ? routes.terminal->runner_for_round(scope, round.window_label, ledger) : nullptr;

  HouseExecuteOut out;
  std::size_t cursor = 0;
  while (cursor < calls.size()) {
    const ExpandedToolCall& call = calls[cursor];

    if (round.cancel.is_cancelled()) {
      for (; cursor < calls.size(); ++cursor) {
        out.results.push_back(stopped_courier(calls[cursor], stopped_call_text()));
        out.tool_events.push_back(stopped_event(calls[cursor], stopped_call_text()));
      }
      break;
    }

    if (is_repeat(streak, call)) {
      emit_repeated_request(call, streak, out);
      ++cursor;
      continue;
    }

    const ToolKind family = family_of(call);
    if (family == ToolKind::Unresolved) {
      const std::string message = "Unknown desktop tool: " + call.name;
      out.results.push_back(reject_courier(call, message));
      out.tool_events.push_back(reject_event(call, message));
      ++cursor;
      continue;
    }

    if (needs_folder_bind(family) && !binding) {
      const std::size_t end = family == ToolKind::WorkspaceQuery ? family_run_end(calls, cursor, family) : cursor + 1;
      for (; cursor < end; ++cursor) reject_unbound_folder_io(calls[cursor], round.turn.thread_id, out);
      continue;
    }

    if (family == ToolKind::FileMutation) {
      const std::size_t end = family_run_end(calls, cursor, family);
      const std::vector<ExpandedToolCall> batch(calls.begin() + cursor, calls.begin() + end);
      if (routes.mutation) {
        routes.mutation->execute_mutation_batch(batch, skip_approval, scope, out);
      } else {
        for (const ExpandedToolCall& each : batch) refuse_not_available(each, out);
      }
      for (const ExpandedToolCall& each : batch) streak.record(each.name, each.arguments);
      cursor = end;
      continue;
    }

    if (family == ToolKind::WorkspaceQuery) {
      // A working copy decides where the run stops, so that a call the real
      // streak would refuse is cut from the run and refused on its own.
      SameRequestStreak working = streak;
      working.record(call.name, call.arguments);
      std::size_t end = cursor + 1;
      while (end < calls.size() && family_of(calls[end]) == ToolKind::WorkspaceQuery && !is_repeat(working, calls[end])) {
        working.record(calls[end].name, calls[end].arguments);
        ++end;
      }
      const std::vector<ExpandedToolCall> batch(calls.begin() + cursor, calls.begin() + end);
      execute_query_batch(batch, routes.workspace.get(), run_context, *binding, out);
      for (const ExpandedToolCall& each : batch) streak.record(each.name, each.arguments);
      cursor = end;
      continue;
    }

    switch (family) {
      case ToolKind::ReadFiles:
        execute_inspect(call, routes.workspace.get(), run_context, *binding, out);
        break;
      case ToolKind::TerminalRun:
        execute_terminal_run(call, scope, terminal_runner.get(), out);
        break;
      case ToolKind::TerminalControl:
        if (routes.terminal) {
          routes.terminal->execute_terminal_control(call, terminal_runner.get(), out);
        } else {
          terminal_control_without_route(call, out);
        }
        break;
      default:
        if (CallRoute* route = routes.call_route(family)) {
          route->execute(call, family, scope, out);
        } else {
          refuse_not_available(call, out);
        }
        break;
    }
    streak.record(call.name, call.arguments);
    ++cursor;
  }

  // Also after a stop: the side calls that did run were paid for and traced.
  merge_ledger(ledger, out);
  return out;
}

}  // namespace house_tools::dispatch
