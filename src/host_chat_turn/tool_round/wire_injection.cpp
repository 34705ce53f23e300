/*
 * Brings the tool-round tables up to date and then replaces the suffix's copy of them. The wire in
 * the tables is the master: it is edited first and copied onto seat 7 afterwards, so repeated
 * injections replace messages instead of piling them up. The flags carry the collapse decision
 * from one injection to the next.
 */
#include "host_chat_turn/tool_round/wire_injection.hpp"

#include "host_chat_turn/prompt/base_system.hpp"
#include "host_chat_turn/side_calls/reasoning_condense.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "host_chat_turn/tool_round/wire_upkeep.hpp"

namespace host_chat_turn::tool_round {

house_tools::receipts::OwnedPaths owned_paths_for(bool tavrin_mode, const std::optional<platform::Json>& deposit,
                                                 const RoundServices& services) {
  if (!tavrin_mode) return {};
  return deposit_paths_of(deposit, services);
}

void inject_host_turn_tool_wire(turn_context::CodingTurnContext& context, InjectionFlags& flags,
                                HeldResearch& research, WireTables& tables, const InjectionInput& input,
                                const RoundServices& services) {
  const bool user_turn = !input.tavrin_mode;
  turn_context::with_open_suffix(context, [&](std::vector<llm::ChatMessage>& suffix) {
    // Runs before the queries are read from `research.seated`, so that they reflect the flush.
    if (flags.collapse_on_injection) house_tools::research::flush_pending_research(research.seated, research.pending);
    const auto owned = owned_paths_for(input.tavrin_mode, input.deposit, services);
    const auto research_queries = house_tools::research::research_owned_queries(research.seated);

    // Re-minting comes before collapsing: a round collapsed below is recorded too late to be
    // re-minted now, so it does not spend a countdown in the same injection that first shows its
    // tips.
    remint_collapsed_wire_tips(tables.wire, tables.receipts_by_call, owned, research_queries, tables.collapsed_rounds,
                               user_turn);
    if (flags.collapse_on_injection) {
      collapse_prior_tool_rounds_in_host_wire(tables.wire, tables.receipts_by_call, owned, research_queries,
                                              tables.collapsed_rounds, user_turn);
    }
    side_calls::age_wire_reasoning_retain_for_model(tables.wire, context.model);

    // The previous injection's copy of the wire sits on seat 7.
    std::erase_if(suffix, [](const llm::ChatMessage& m) { return m.seat == llm::WorldSeat::Seat7; });
    if (services.skills != nullptr) {
      // Rounds 0 and 1 pass the list and 2 or more pass null; the call is made either way, because
      // it also removes the message seated earlier.
      services.skills->apply_host_skills_seat(
          suffix, input.file_change_rounds < SKILLS_SEAT_FILE_ROUND_LIMIT ? &input.loaded_skills : nullptr);
    }
    for (const auto& message : tables.wire) {
      llm::ChatMessage copy = message;
      copy.seat = llm::WorldSeat::Seat7;
      suffix.push_back(std::move(copy));
    }
    deposit_host_actions_taken_from_tips(
        suffix, input.datetime_line ? *input.datetime_line : prompt::user_current_datetime_line());
  });
  // The collapse flag is not cleared here, so later injections collapse again until the caller
  // clears it; rounds already recorded are then passed over.
  if (flags.after_tools) {
    flags.after_tools = false;
    flags.collapse_on_injection = true;
  }
}

}  // namespace host_chat_turn::tool_round
