#pragma once

// The result of one session run, as the desktop host shows it and settles
// the job with it. The runner builds the done, blocked and failed receipts;
// the pause and cancel outcomes build the other two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/ledger/job_records.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin/session/session.hpp"

namespace tavrin::outcomes {

using seals::PauseReason;

enum class TavrinStatus : std::uint8_t { Done, Blocked, Failed, Cancelled, Paused };
// "done", "blocked", "failed", "cancelled", "paused".
std::string_view tavrin_status_name(TavrinStatus status);

inline constexpr std::string_view CANCELLED_SUMMARY = "Task Ready to Begin";

struct TavrinReceipt {
  std::string summary;
  std::optional<std::string> blocker;
  // The session's slot-A coding thread.
  std::optional<std::string> coding_thread_id;
  // One of the pause reasons' names; only on a paused receipt.
  std::optional<std::string> pause_reason;
  std::uint32_t rounds = 0;
  // True only on a paused receipt: a seal file was written for the job.
  bool sealed = false;
  TavrinStatus status = TavrinStatus::Done;

  bool operator==(const TavrinReceipt&) const = default;
};

// The session has a slot-A coding thread that is not blank.
bool has_slot_a_thread(const session::TavrinSession& session);

TavrinReceipt cancelled_receipt(const session::TavrinSession& session, std::uint32_t rounds);
// The reason's text, or that text, one blank and the trimmed detail when the
// detail is not blank.
TavrinReceipt paused_receipt(const session::TavrinSession& session, std::uint32_t rounds, PauseReason reason,
                             std::optional<std::string_view> detail);

// What finish_job is given after the runner returned a receipt (a run that
// failed with an error text gives BackendJobCompletion::failed).
ledger::BackendJobCompletion completion_from_receipt(const TavrinReceipt& receipt);

}  // namespace tavrin::outcomes
