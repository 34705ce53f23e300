// The files the preparation answer named, read before the first wake. The
// turn does not wait for the agent to ask for them: the loop reads them on
// its behalf as one "workspace_read_files" call, runs it through the same
// tool runner, upkeep and wire seating as a read the model asked for, so the
// first wake starts with their bodies already in the wire.

#include "host_chat_turn/loop/turn_loop.hpp"
#include "host_chat_turn/loop/wake_catalog.hpp"
#include "host_chat_turn/loop/window_context.hpp"
#include "host_chat_turn/side_calls/mise_agent/inspect_mint.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_round/round_fold.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/inspect/file_hang.hpp"

namespace host_chat_turn::loop {

using platform::Json;

namespace {

// The read is reported as part of the preparation, before any wake.
inline constexpr std::uint32_t PREPARATION_FEED_WAKE = 0;
inline constexpr std::uint32_t READ_WAKE = 1;

}  // namespace

platform::Result<bool> TurnLoop::run_mise_inspect_fast_forward(const std::vector<std::string>& files) {
  const std::vector<std::string> paths = house_tools::inspect::paths_needing_context_append(
      house_tools::inspect::paths_already_hanging(context_.messages, tables_.wire), files);
  // Without receipts the read could not be folded into the wire; the first
  // wake then asks for the files itself.
  if (paths.empty() || !map_texts_.has_source_files || !families_) return false;

  llm::ToolsCompletion completion = side_calls::mise_agent::inspect_completion(context_.model, paths, "");
  const house_tools::wire::AvailableActions available(context_.tool_names.begin(), context_.tool_names.end());
  const house_tools::wire::ExpandOutcome outcome =
      house_tools::wire::normalize_tool_calls(completion.tool_calls, available);
  const auto& calls = outcome.expanded;
  if (calls.empty()) return false;

  const Json transport = transport_tool_calls_json(completion.tool_calls);
  Json request = base_body(route_.address);
  request["assistantContent"] = "";
  request["sessionId"] = context_.coding_session_id;
  request["tools"] = expanded_calls_full_json(calls);
  request["transportToolCalls"] = transport;
  request["turnId"] = turn_id_;
  request["wakeIndex"] = READ_WAKE;
  auto executed = execute_wake_tools(calls, std::move(request), {}, /*paint_firing=*/false);
  if (!executed) {
    if (side_calls::is_cancelled_text(executed.error()) || in_.cancel.is_cancelled()) {
      return platform::fail(std::string(side_calls::CANCELLED_TEXT));
    }
    // A runner failure is answered on every call, so the agent sees why the
    // files are missing instead of the read vanishing.
    executed = house_tools::dispatch::HouseExecuteOut::reject_all(calls, executed.error()).into_execute_value();
  }
  if (in_.cancel.is_cancelled()) return platform::fail(std::string(side_calls::CANCELLED_TEXT));
  Json execute = std::move(*executed);

  turn_.tool_count = tool_round::saturating_add(turn_.tool_count, static_cast<std::uint32_t>(calls.size()));
  llm::LlmUsage side_usage;
  side_calls::absorb_execute_side_calls(turn_.model_call_traces, side_usage, execute);
  turn_.usage.add(side_usage);
  tool_round::append_round_results(results_, execute);
  route_.send(PREPARATION_FEED_WAKE,
              Json{{"kind", "mise_inspect"}, {"paths", paths}, {"transportToolCalls", transport}, {"triageMode", "mise"}});

  fold_round_upkeep(execute);
  seat_round(completion, calls, execute, "");
  tool_round::mark_round_confirmed(flags_);
  // The skills seat is left empty here; the remint after the read puts the
  // loaded skills back.
  const std::vector<Json> no_skills;
  tool_round::inject_host_turn_tool_wire(
      context_, flags_, research_, tables_,
      tool_round::InjectionInput{in_.tavrin_mode, deposit_, no_skills, mutation_rounds_, std::nullopt},
      round_services());
  return true;
}

void TurnLoop::remint_map_and_crumbs_after_inspect() {
  WorkspaceMapInput map{in_.chat_id,
                        model_text_.value_or(in_.text),
                        map_in_context_paths(in_.app, in_.tavrin_mode, deposit_, context_.messages, tables_.wire),
                        edited_paths_,
                        in_.workspace_root,
                        in_.tavrin_mode};
  apply_host_workspace_map(in_.app, map, context_, map_texts_);
  const bool early = mutation_rounds_ < tool_round::SKILLS_SEAT_FILE_ROUND_LIMIT;
  inject_prep_answer(2, early);
  const tool_round::SkillsSeat* skills = round_services().skills;
  if (skills == nullptr) return;
  turn_context::with_open_suffix(context_, [&](std::vector<llm::ChatMessage>& suffix) {
    skills->apply_host_skills_seat(suffix, early ? &loaded_skills_ : nullptr);
  });
}

}  // namespace host_chat_turn::loop
