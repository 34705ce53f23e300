// The three ends of a turn as the loop reaches them: complete (speech, or a
// tool round that sealed the turn), stopped and failed.

#include <utility>

#include "host_chat_turn/automatic_verification/automatic_verification.hpp"
#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/loop/turn_loop.hpp"
#include "host_chat_turn/world/one_shot_world.hpp"
#include "house_tools/browser/live_mint.hpp"
#include "house_tools/mutations/receipts.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/current_versions/deposit.hpp"

namespace host_chat_turn::loop {

using platform::Json;

namespace {

std::optional<std::string> current_versions_text_of(const app_shell::AppHandle& app,
                                                    const std::optional<Json>& deposit) {
  if (!deposit) return std::nullopt;
  auto ops = app.get<current_versions::CurrentVersionsDeposits>();
  std::optional<std::string> text = ops ? ops->mint_current_versions_from_deposit(*deposit) : std::nullopt;
  return text.value_or("");
}

// The result couriers name a change only in their "completedChanges"; the
// tool events carry the same changes as their "observation", which is what
// the receipts are read from. Reading the couriers alone would always give
// none.
std::vector<Json> mutation_receipts_of(const std::vector<Json>& results,
                                       const std::vector<turn_record::WakeRecord>& wakes) {
  std::vector<Json> couriers = results;
  for (const auto& wake : wakes) couriers.insert(couriers.end(), wake.tool_events.begin(), wake.tool_events.end());
  return house_tools::mutations::derive_mutation_receipts(couriers);
}

std::optional<std::string> id_or_none(const std::string& id) {
  if (platform::text::is_blank(id)) return std::nullopt;
  return id;
}

}  // namespace

platform::Result<TurnResult> TurnLoop::complete_end(std::string text, std::string reasoning, llm::LlmUsage usage) {
  house_tools::browser_tool::release_tab_at_turn_end(in_.chat_id, browser_touched_);
  house_tools::research::flush_pending_research(research_.seated, research_.pending);
  promote_written_paths(edited_paths_);
  // The next turn inherits only the files this turn changed (all of them
  // when it changed none).
  if (deposit_) tavrin::current_versions::prune_deposit_to_edited_paths(*deposit_, edited_paths_);
  const llm::LlmUsage aggregate = usage_of(turn_.usage);
  Json payload = base_body(route_.address);
  payload["sessionId"] = context_.coding_session_id;
  payload["turnId"] = context_.turn_id;
  payload["assistantLiveId"] = world::wake_assistant_feed_id(assistant_live_id_, turn_id_, wake_index_);
  payload["status"] = std::string(turn_record::STATUS_COMPLETE);
  payload["usage"] = usage_json(usage);
  payload["aggregateUsage"] = usage_json(aggregate);
  // An orchestrated turn that changed files checks its build before it
  // seals; the records travel in the turn receipt.
  const std::vector<Json> mutations = mutation_receipts_of(results_, turn_.wakes);
  std::vector<Json> verification;
  if (in_.tavrin_mode && !mutations.empty()) {
    verification = automatic_verification::run_automatic_verification(in_.app, in_.window_label, in_.chat_id,
                                                                      mutations, results_);
  }
  payload["turnReceipt"] = Json{{"mutationReceipts", mutations},
                                {"verificationReceipts", verification},
                                {"usage", usage_json(aggregate)},
                                {"stepBudgetExhausted", budget_mark_}};
  turn_.wake_counter = wake_index_;
  // A turn whose record could not be stored did not complete: the window
  // and the caller are told it failed, with the store's reason. A huge
  // answer's store does not hold the seal past SEAL_STORE_WAIT, nor at all
  // from SEAL_WAITS_UNDER_BYTES; when such a store fails after the seal, the
  // turn is sealed again as failed, without the words the window already has.
  bool sealed = false;
  const auto seal = [&](const platform::Result<void>* stored) {
    if (stored != nullptr && !*stored) {
      payload["status"] = std::string(turn_record::STATUS_FAILED);
      payload["error"] = stored->error();
    }
    if (std::exchange(sealed, true)) {
      dispatch_notify(in_.app, *in_.bus, SEAL_KIND, std::move(payload), overlay_);
      return;
    }
    // Copied in only now, into the event's own body: while the store runs,
    // a huge answer is not held once more for an event still waiting to go.
    Json sent = payload;
    sent["assistantText"] = text;
    sent["reasoning"] = reasoning;
    if (in_.lanes) in_.lanes->finish_turn(in_.lane_key, in_.turn_seq);
    dispatch_notify(in_.app, *in_.bus, SEAL_KIND, std::move(sent), overlay_);
  };
  // The turn asks the model nothing more, so its own copy of the wire and
  // the receipts beside it (each tool's answer among them, an MCP
  // screenshot's base64 too) go before the store builds the record's.
  std::vector<llm::ChatMessage>().swap(context_.messages);
  tables_ = tool_round::WireTables{};
  const platform::Result<void> stored =
      store_beside_seal(turn_, turn_id_, turn_record::STATUS_COMPLETE, std::nullopt, {}, seal,
                        text.size() + reasoning.size());
  std::optional<std::string> unsaved;
  if (!stored) unsaved = stored.error();

  TurnResult result;
  result.status = unsaved ? TurnStatus::failed : TurnStatus::complete;
  result.message = unsaved;
  result.thread_id = in_.chat_id;
  result.turn_id = id_or_none(turn_id_);
  result.assistant_text = std::move(text);
  result.current_versions_text = current_versions_text_of(in_.app, deposit_).value_or("");
  result.current_versions_deposit = deposit_;
  result.receipt.mutation_receipts = mutations;
  result.receipt.verification_receipts = std::move(verification);
  result.receipt.usage = aggregate;
  result.receipt.step_budget_exhausted = budget_mark_;
  return result;
}

platform::Result<TurnResult> TurnLoop::cancel_exit(bool with_turn_id, const RecordFold& fold,
                                                   std::size_t words_bytes) {
  Json body = body_with_session();
  if (with_turn_id) body["turnId"] = turn_id_;
  body["status"] = "cancelled";
  turn_.wake_counter = wake_index_;
  const std::optional<std::string> note = stop_note();
  const auto unsaved = persist_then_seal(in_.app, *in_.bus, turn_, turn_id_, turn_record::STATUS_CANCELLED, note,
                                         std::move(body), overlay_, fold, words_bytes);
  promote_written_paths(edited_paths_);
  house_tools::research::flush_pending_research(research_.seated, research_.pending);
  if (unsaved) return failed_turn(in_.chat_id, id_or_none(turn_id_), *unsaved);
  return cancelled_turn(in_.chat_id, id_or_none(turn_id_), deposit_, current_versions_text_of(in_.app, deposit_),
                        note);
}

platform::Result<TurnResult> TurnLoop::fail_exit(const std::string& error) {
  Json body = body_with_session();
  body["status"] = "failed";
  body["error"] = error;
  turn_.wake_counter = wake_index_;
  const auto unsaved =
      persist_then_seal(in_.app, *in_.bus, turn_, turn_id_, turn_record::STATUS_FAILED, error, std::move(body), overlay_);
  return failed_turn(in_.chat_id, id_or_none(turn_id_), unsaved.value_or(error));
}

}  // namespace host_chat_turn::loop
