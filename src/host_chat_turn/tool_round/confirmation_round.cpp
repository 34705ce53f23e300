/*
 * Writes a finished round as one assistant message followed by its tool results, working on tables
 * the caller keeps across rounds. The receipts and tips gathered from the execute JSON feed both
 * halves: they decide how each call is rewritten and what text answers it. Wire reasoning is
 * attached before the assistant message is moved into the wire and aged once the round's messages
 * are in place. The side call's traces and usage go back to the caller as the result.
 */
#include "host_chat_turn/tool_round/confirmation_round.hpp"

#include "host_chat_turn/side_calls/reasoning_condense.hpp"
#include "host_chat_turn/tool_round/round_calls.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "host_chat_turn/tool_round/wire_upkeep.hpp"
#include "house_tools/inspect/seats.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/receipts/fire_receipts.hpp"
#include "house_tools/receipts/merge_render.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::tool_round {

namespace {

RoundResult from_ledger(side_calls::SideCallLedger&& ledger) {
  return RoundResult{std::move(ledger.traces), ledger.usage};
}

}  // namespace

RoundResult append_host_confirmation_tool_round(WireTables& tables, const ConfirmationRoundInput& input,
                                                const side_calls::SideCallContext& side_context,
                                                const platform::runtime::CancellationToken& turn_token,
                                                const RoundServices& services,
                                                const side_calls::SideCallTimings& timings) {
  const auto& calls = input.completion.tool_calls;
  if (calls.empty()) return {};
  // Runs before the ingest below, so the collapse works from receipts_by_call as earlier rounds
  // left it, without this round's tips.
  if (!tables.wire.empty()) {
    collapse_prior_tool_rounds_in_host_wire(tables.wire, tables.receipts_by_call, input.owned, input.research_queries,
                                            tables.collapsed_rounds, input.user_turn);
  }
  RoundIngest ingest = ingest_host_round_tips(calls, input.execute, tables.receipts_by_call, tables.tip_order,
                                              input.owned, input.user_turn, services.families);
  // Needs the ingest to have run, because it works on the tips already in receipts_by_call, this
  // round's included.
  house_tools::receipts::annotate_transport_truncation_recovery_tips(tables.receipts_by_call, input.expanded);
  const CallIdSet injected = injected_skill_transport_ids(input.execute);
  const auto fire_receipts = house_tools::receipts::mint_fire_receipts_by_transport(input.execute, services.families);
  std::vector<llm::ToolCall> confirmed = confirmed_round_calls(calls, injected, fire_receipts);

  // Calls were present but none is left, so each was a loaded skill without a fire receipt. Only
  // the speech can then be worth a message, and it is written without tool calls, since no result
  // would follow to answer them.
  if (confirmed.empty()) {
    if (platform::text::is_blank(input.tool_speech)) return {};
    llm::ChatMessage speech = llm::ChatMessage::assistant_tool_calls(input.tool_speech, std::nullopt);
    auto ledger =
        side_calls::attach_confirmation_wire_reasoning(speech, input.completion, side_context, turn_token, timings);
    tables.wire.push_back(std::move(speech));
    side_calls::age_wire_reasoning_retain_for_model(tables.wire, side_context.model);
    return from_ledger(std::move(ledger));
  }

  llm::ChatMessage assistant = llm::ChatMessage::assistant_tool_calls(input.tool_speech, confirmed);
  auto ledger =
      side_calls::attach_confirmation_wire_reasoning(assistant, input.completion, side_context, turn_token, timings);
  tables.wire.push_back(std::move(assistant));
  // The results follow the assistant message directly and in its call order, each tied to its call
  // by id; chat APIs with tool calls expect this pairing.
  for (const auto& call : confirmed) {
    std::string content;
    if (auto text = ingest.receipts.find(call.id); text != ingest.receipts.end()) {
      // The receipt text wins. Tips are rendered when a courier gave tips but no text, and also
      // for a skill call kept by its fire receipt, which the ingest skips. With neither, the
      // result is still pushed with empty content so that the call stays answered.
      content = text->second;
    } else if (auto tips = tables.receipts_by_call.find(call.id); tips != tables.receipts_by_call.end()) {
      content = house_tools::receipts::render_collapsed_receipts(tips->second, input.owned);
    }
    llm::ChatMessage result = llm::ChatMessage::tool_result(call.id, std::move(content));
    if (auto courier = ingest.results.find(call.id); courier != ingest.results.end()) {
      if (auto fingerprints = house_tools::inspect::result_seated_fingerprints(courier->second)) {
        result = std::move(result).with_seated_fingerprints(std::move(*fingerprints));
      }
    }
    tables.wire.push_back(std::move(result));
  }
  side_calls::age_wire_reasoning_retain_for_model(tables.wire, side_context.model);
  return from_ledger(std::move(ledger));
}

}  // namespace host_chat_turn::tool_round
