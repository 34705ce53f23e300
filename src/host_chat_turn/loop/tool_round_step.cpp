// The tool round of a wake whose calls expanded: the calls run as house
// tools, the round folds into the turn record and the wire, and the turn
// either seals or prepares its next wake.

#include <algorithm>
#include <array>
#include <iterator>

#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/loop/turn_loop.hpp"
#include "host_chat_turn/loop/wake_catalog.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_round/confirmation_round.hpp"
#include "host_chat_turn/tool_round/round_calls.hpp"
#include "host_chat_turn/tool_round/round_fold.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "host_chat_turn/tool_round/skills_seat.hpp"
#include "host_chat_turn/wake_hangs/last_wake_hangs.hpp"
#include "house_tools/browser/live_mint.hpp"
#include "house_tools/dispatch/execute_house_tools.hpp"
#include "house_tools/inspect/ageing.hpp"
#include "house_tools/inspect/hold.hpp"
#include "house_tools/inspect/seat_paths.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/research/held_research.hpp"
#include "house_tools/terminal/native_stamp.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "tavrin/current_versions/deposit.hpp"
#include "tavrin/current_versions/render.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using platform::text::is_blank;

namespace {

inline constexpr std::array<std::string_view, 2> CHANGE_KINDS{"create", "edit"};
inline constexpr std::array<std::string_view, 1> EDIT_KIND{"edit"};

void append_new_paths(std::vector<std::string>& into, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (std::find(into.begin(), into.end(), path) == into.end()) into.push_back(path);
  }
}

// Stubs the older bodies of the paths in the first `count` messages.
bool touch_leading_messages(std::vector<llm::ChatMessage>& messages, std::size_t count,
                            const std::vector<std::string>& paths) {
  count = std::min(count, messages.size());
  std::vector<llm::ChatMessage> head(std::make_move_iterator(messages.begin()),
                                     std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(count)));
  const bool changed = wake_hangs::path_touch_messages(head, paths);
  std::move(head.begin(), head.end(), messages.begin());
  return changed;
}

// The seating of file bodies from the chat's folders, and the deposit
// operations the program installs. The seating reads files, so it runs on
// the blocking pool rather than on the turn's own thread.
struct BodySeating {
  house_tools::inspect::SeatInspectPaths seat;
  std::shared_ptr<current_versions::CurrentVersionsDeposits> deposits;
  bool bound() const { return seat && deposits; }
};

BodySeating body_seating_of(const app_shell::AppHandle& app, const std::string& chat_id) {
  BodySeating seating{{}, app.get<current_versions::CurrentVersionsDeposits>()};
  seating.seat = [seat = house_tools::inspect::seat_inspect_paths_for(app, chat_id)](
                     const std::vector<std::string>& paths, const std::optional<Json>& coverage)
      -> platform::Result<house_tools::inspect::InspectSeatBatch> {
    auto outcome = platform::runtime::run_blocking([&] { return seat(paths, coverage); });
    if (!outcome) return platform::fail(std::move(outcome.error()));
    return std::move(*outcome);
  };
  return seating;
}

std::size_t before_last_user(const std::vector<llm::ChatMessage>& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == "user") return i;
  }
  return messages.size();
}

}  // namespace

// Re-reads written files into the deposit, so the chat's CURRENT VERSIONS
// show them as they now are. Skipped without a deposit, or while the
// program has not bound the seating service and the deposit operations.
void TurnLoop::promote_written_paths(const std::vector<std::string>& written) {
  const BodySeating seating = body_seating_of(in_.app, in_.chat_id);
  if (!deposit_ || !seating.bound()) return;
  house_tools::inspect::promote_written_paths_into_cv(seating.seat, *seating.deposits, *deposit_, written,
                                                      tavrin::current_versions::path_coverage_from_deposit(*deposit_));
}

// Re-seats the round's read and written files and keeps the deposit in step,
// under the same services; without them the results keep what the tools
// returned.
void TurnLoop::hold_round_bodies(Json& execute, const std::vector<std::string>& edited_before) {
  promote_written_paths(edited_before);
  if (deposit_) tavrin::current_versions::absorb_execute_deposit_blocks(*deposit_, execute);
  const BodySeating seating = body_seating_of(in_.app, in_.chat_id);
  if (!seating.bound()) return;
  std::optional<Json> coverage;
  if (deposit_) coverage = tavrin::current_versions::path_coverage_from_deposit(*deposit_);
  house_tools::inspect::hold_inspect_confirmation_bodies(seating.seat, *seating.deposits, execute, deposit_, coverage,
                                                         !in_.tavrin_mode);
}

// Whether this round's superseded or released paths stubbed a file body that
// hangs in the context or in the turn's hanging rounds, for an edit.
bool TurnLoop::touch_hanging_files(const Json& execute, const tool_round::PathList& superseded) {
  if (in_.tavrin_mode || context_.sealed_len == 0) return false;
  std::vector<std::string> touched = superseded;
  append_new_paths(touched, house_tools::inspect::previous_file_reads_no_longer_needed_from_execute(execute));
  bool changed = false;
  if (!touched.empty()) {
    changed = touch_leading_messages(context_.messages, static_cast<std::size_t>(context_.sealed_len), touched);
    changed = touch_leading_messages(context_.messages, before_last_user(context_.messages), touched) || changed;
  }
  changed = wake_hangs::path_touch_messages(hangs_, touched) || changed;
  return changed && house_tools::receipts::execute_has_completed_file_kind(execute, EDIT_KIND);
}

platform::Result<Json> TurnLoop::execute_wake_tools(const std::vector<house_tools::wire::ExpandedToolCall>& calls,
                                                    Json execute_request,
                                                    std::span<const house_tools::wire::ExpandFailure> failures,
                                                    bool paint_firing) {
  if (calls.empty()) return tool_round::empty_execute_json();
  // Stopped before the first call ran: the dispatcher answers every call as
  // stopped, and nothing starts.
  const bool stopped_before = in_.cancel.is_cancelled();
  if (paint_firing && !stopped_before) project_host_tools_firing(route_, wake_index_, calls);
  house_tools::dispatch::HouseExecuteOut out;
  if (!families_) {
    // Without receipts a round could not be folded back into the wire; the
    // calls are refused so the window and the model both see why.
    out = house_tools::dispatch::HouseExecuteOut::reject_all(calls, NO_RECEIPTS_TEXT);
  } else {
    house_tools::dispatch::HouseToolRound round{
        in_.app,
        house_tools::dispatch::DispatchTurn{in_.chat_id, turn_id_, in_.attached_paths, dispatch_model(),
                                            context_.mcp_servers, map_texts_.folders_text,
                                            context_.quorvex_id_token},
        std::move(execute_request),
        in_.cancel,
        calls,
        in_.bus,
        in_.window_label,
        // Approval is handed off only on the orchestrator's own typed say. A
        // start request's "mode" is JSON that a window, the peer server or the
        // gateway sent, so the loop's mode does not decide it.
        /*hand_off=*/false,
        in_.via_tavrin,
        // The mutation batch takes an omitted path from the file bodies that
        // already hang in the conversation.
        &context_.messages};
    out = house_tools::dispatch::execute_house_tools(round, routes_, streak_);
  }
  // A stop during the round still hands it back: the calls that finished
  // keep their results and the stopped one says it was stopped, so the turn
  // keeps the round and its cards close under their stopped titles.
  // A call beside these that did not expand (one cut off by the output
  // limit, say) is answered with why, and its card closes as failed.
  house_tools::dispatch::HouseExecuteOut refused = tool_round::failed_expand_records(failures);
  std::move(refused.results.begin(), refused.results.end(), std::back_inserter(out.results));
  std::move(refused.tool_events.begin(), refused.tool_events.end(), std::back_inserter(out.tool_events));
  if (!out.tool_events.empty()) {
    route_.send(wake_index_, Json{{"kind", "tool_results"}, {"events", out.tool_events}});
  }
  return std::move(out).into_execute_value();
}

// What every tool round leaves behind once its results are in: the edited
// paths, held research, the file-change count and the deposit, the re-seated
// file bodies, and the wire's superseded and aged file rounds.
void TurnLoop::fold_round_upkeep(Json& execute) {
  const std::vector<std::string> round_edited = house_tools::inspect::edited_paths_from_execute(execute);
  house_tools::research::flush_pending_research(research_.seated, research_.pending);
  if (house_tools::receipts::execute_has_completed_file_kind(execute, CHANGE_KINDS)) {
    if (!in_.tavrin_mode) mutation_rounds_ = tool_round::saturating_add(mutation_rounds_, 1);
    // Files the agent stops touching leave the deposit after a few wakes
    // that changed files.
    if (deposit_) tavrin::current_versions::age_host_deposit(*deposit_);
  }
  hold_round_bodies(execute, edited_paths_);
  append_new_paths(edited_paths_, round_edited);

  const tool_round::RoundServices services = round_services();
  const bool user_turn = !in_.tavrin_mode;
  const tool_round::PathList superseded = house_tools::inspect::superseded_file_paths_from_execute(execute);
  tool_round::evict_superseded_wire_rounds(execute, tables_.wire, tables_.receipts_by_call, tables_.collapsed_rounds,
                                           superseded, deposit_, user_turn, services);
  const bool touched = touch_hanging_files(execute, superseded);
  const bool aged = tool_round::apply_path_a_file_hang_age(
      tool_round::FileHangInputs{hang_ages_, deposit_, context_.messages, &hangs_}, execute, tables_, user_turn,
      services);
  if ((touched || aged) && user_turn) wake_hangs::fold_dead_above_live_user(context_, hangs_);
}

// Appends the round to the wire: the assistant message with its calls, then
// their results; the side calls that made it count toward the turn.
void TurnLoop::seat_round(const llm::ToolsCompletion& completion,
                          const std::vector<house_tools::wire::ExpandedToolCall>& calls, const Json& execute,
                          std::string speech) {
  const tool_round::RoundServices services = round_services();
  const auto owned = tool_round::owned_paths_for(in_.tavrin_mode, deposit_, services);
  const auto queries = house_tools::research::research_owned_queries(research_.seated);
  tool_round::RoundResult confirmed = tool_round::append_host_confirmation_tool_round(
      tables_,
      tool_round::ConfirmationRoundInput{completion, execute, calls, owned, queries, std::move(speech),
                                         !in_.tavrin_mode},
      side_context(), in_.cancel, services, services_.side_timings);
  for (Json& trace : confirmed.traces) turn_.model_call_traces.push_back(std::move(trace));
  turn_.usage.add(confirmed.usage);
}

// The round a stop cut short goes into the turn record as far as it got:
// the model's words, every call with its result as it stood, the edits it
// made. The turn then ends stopped, and the stored turn is what the window
// shows after a restart and what the next request recalls.
StepEnd TurnLoop::keep_stopped_round(const llm::ToolsCompletion& completion,
                                     const std::vector<house_tools::wire::ExpandedToolCall>& calls,
                                     const Json& execute, std::string_view started_at) {
  record_round(completion, calls, execute, started_at);
  append_new_paths(edited_paths_, house_tools::inspect::edited_paths_from_execute(execute));
  return cancel_exit(true);
}

void TurnLoop::record_round(const llm::ToolsCompletion& completion,
                            const std::vector<house_tools::wire::ExpandedToolCall>& calls, const Json& execute,
                            std::string_view started_at) {
  turn_.tool_count = tool_round::saturating_add(turn_.tool_count, static_cast<std::uint32_t>(calls.size()));
  llm::LlmUsage side_usage;
  side_calls::absorb_execute_side_calls(turn_.model_call_traces, side_usage, execute);
  turn_.usage.add(side_usage);
  tool_round::append_round_results(results_, execute);
  close_open_paints(turn_.running_tool_card_ids, execute);
  turn_.model_call_traces.push_back(turn_record::build_wake_trace(completion, wake_index_, context_.messages.size(),
                                                                  context_.tool_names, context_.model, started_at,
                                                                  *turn_.clock));
  turn_.wakes.push_back(tool_round::wake_record_of_round(completion, execute));
}

StepEnd TurnLoop::tool_round(const llm::ToolsCompletion& completion, const house_tools::wire::ExpandOutcome& outcome,
                             Json execute_request, std::string_view started_at) {
  const auto& calls = outcome.expanded;
  auto executed = execute_wake_tools(calls, std::move(execute_request), outcome.failures);
  if (executed && in_.cancel.is_cancelled() && families_) {
    return keep_stopped_round(completion, calls, *executed, started_at);
  }
  if (tool_round::round_ends_cancelled(executed, in_.cancel)) return cancel_exit(executed.has_value());
  // The refused round cannot be folded into the wire without receipts, and
  // re-waking the model on a wire that lacks it would repeat the calls.
  if (!families_) return fail_exit(std::string(NO_RECEIPTS_TEXT));
  Json execute = std::move(*executed);
  {
    // The chat's browser tab goes once other tools have taken over from it.
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.name);
    if (house_tools::browser_tool::note_round_browser_calls(in_.chat_id, names)) browser_touched_ = true;
  }

  record_round(completion, calls, execute, started_at);
  // Skills loaded this round stay seated for the rest of the turn.
  tool_round::absorb_loaded_skills(execute, loaded_skills_);
  fold_round_upkeep(execute);
  // A command that kept running after its tool returned (a dev server, a
  // background job) is shown to the model as its session stands now.
  house_tools::terminal::stamp_execute_terminals_from_native_host(in_.app, in_.window_label, in_.chat_id, execute);

  const bool prep_flag = is_blank(context_.prior_assistant_reply) && !context_.prior_turn_interrupted;
  seat_round(completion, calls, execute,
             tool_round::resolve_host_assistant_tool_speech(wake_index_, completion.content, calls, prep_flag));
  note_unrun_calls(completion);
  tool_round::mark_round_confirmed(flags_);
  (void)turn_.checkpoint();

  if (auto sealed = tool_round::seal_after_tools(execute, completion.content, turn_.wakes)) {
    return complete_end(std::move(*sealed), completion.reasoning, completion.usage);
  }

  wake_index_ = tool_round::saturating_add(wake_index_, 1);
  prepare_world_steps(true, true, true);
  apply_coding_tool_hide(context_, in_.tavrin_mode, wake_index_, turn_.tool_count);
  stamp_minted_wake_request(route_, context_, wake_index_, false);
  return std::nullopt;
}

}  // namespace host_chat_turn::loop
