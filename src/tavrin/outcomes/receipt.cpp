/*
 * Builds the cancelled and paused receipts from a session and its round count, and turns a
 * finished receipt into the completion record for the ledger. The status stays an enum until
 * completion_from_receipt writes it as text through tavrin_status_name. Nothing here writes a file
 * or changes the session.
 */
#include "tavrin/outcomes/receipt.hpp"

#include <utility>

#include "platform/text/trim.hpp"

namespace tavrin::outcomes {

std::string_view tavrin_status_name(TavrinStatus status) {
  switch (status) {
    case TavrinStatus::Done: return "done";
    case TavrinStatus::Blocked: return "blocked";
    case TavrinStatus::Failed: return "failed";
    case TavrinStatus::Cancelled: return "cancelled";
    case TavrinStatus::Paused: return "paused";
  }
  // Reached only by a value outside the enum, which then reads as failed.
  return "failed";
}

namespace {

// What a paused receipt says for each reason.
std::string_view pause_reason_text(PauseReason reason) {
  switch (reason) {
    case PauseReason::User: return "Paused by you.";
    case PauseReason::Tokens: return "Paused. Provider credits or token limit.";
    case PauseReason::Provider: return "Paused. Model provider error.";
    case PauseReason::Disconnect: return "Paused. Virelo disconnected.";
    case PauseReason::Error: return "Paused. Recoverable error.";
  }
  return "Paused. Recoverable error.";
}

}  // namespace

bool has_slot_a_thread(const session::TavrinSession& session) {
  return session.coding_thread_id && !platform::text::trim(*session.coding_thread_id).empty();
}

TavrinReceipt cancelled_receipt(const session::TavrinSession& session, std::uint32_t rounds) {
  TavrinReceipt receipt;
  receipt.summary = std::string(CANCELLED_SUMMARY);
  receipt.coding_thread_id = session.coding_thread_id;
  receipt.rounds = rounds;
  // Has to be set, because a new receipt starts as Done.
  receipt.status = TavrinStatus::Cancelled;
  return receipt;
}

// With Tokens and the detail "  limit hit " the summary becomes "Paused. Provider credits or token
// limit. limit hit".
TavrinReceipt paused_receipt(const session::TavrinSession& session, std::uint32_t rounds, PauseReason reason,
                             std::optional<std::string_view> detail) {
  TavrinReceipt receipt;
  receipt.summary = std::string(pause_reason_text(reason));
  if (detail) {
    const std::string_view trimmed = platform::text::trim(*detail);
    if (!trimmed.empty()) {
      receipt.summary += ' ';
      receipt.summary += trimmed;
    }
  }
  receipt.coding_thread_id = session.coding_thread_id;
  receipt.pause_reason = std::string(seals::pause_reason_name(reason));
  receipt.rounds = rounds;
  // Sets the flag alone; no seal is written here.
  receipt.sealed = true;
  receipt.status = TavrinStatus::Paused;
  return receipt;
}

// The values go in by position, and blocker and coding_thread_id have the same type, so swapping
// those two would still compile. The pause reason and the seal flag are not carried over.
ledger::BackendJobCompletion completion_from_receipt(const TavrinReceipt& receipt) {
  return {std::string(tavrin_status_name(receipt.status)), receipt.summary, receipt.blocker,
          receipt.coding_thread_id, receipt.rounds};
}

}  // namespace tavrin::outcomes
