#pragma once

// What becomes of a job whose work stopped for a reason that is not a
// failure of the job: the user paused or cancelled it, the application is
// closing, or the model provider failed in a way worth retrying later. From
// the job's four tokens and the failed step's error text these decide
// whether the job ends and with which receipt; they seal a paused job to its
// seal file and park a user-paused job on its gate until it is resumed,
// cancelled or disconnected. All run on the job's own task.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin/session/session.hpp"
#include "tavrin/supervisor/job_pause_gate.hpp"

namespace tavrin::outcomes {

using platform::runtime::CancellationToken;

// The job's own copies of its tokens. After a resume the gate holds fresh
// pause and work tokens: refresh_live_tokens reads them again.
struct LiveTokens {
  CancellationToken cancel;
  CancellationToken pause;
  CancellationToken disconnect;
  CancellationToken work;
};

// Everything a seal captures, borrowed from the job's run.
struct JobWorld {
  const brief::TavrinBrief& brief;
  std::string_view job_id;
  const brief::DriverLlm& driver;
  const session::TavrinSession& session;
  const prep::PrepReceipt& prep;
  std::uint32_t rounds = 0;
  // The coding send in flight when the work stopped, if any.
  const std::optional<seals::PendingFlight>& pending_flight;
};

// `ready`: the job's session and preparation receipt exist.
bool can_seal_world(const session::TavrinSession& session, bool ready);
// In this header for its table of cases.
bool can_user_pause_seal(const session::TavrinSession& session);
// Paused by the user, not by the application's exit and not cancelled.
bool user_pause_requested(const CancellationToken& pause, const CancellationToken& disconnect,
                          const CancellationToken& cancel);
// Disconnect before User; none when neither token is cancelled.
std::optional<PauseReason> cooperative_pause_reason(const CancellationToken& pause,
                                                    const CancellationToken& disconnect);
// Without a gate nothing changes.
void refresh_live_tokens(const std::optional<supervisor::JobPauseGate>& gate, LiveTokens& tokens);

// Writes the job's seal under the brief's brain root and gives the paused
// receipt, or the seal's write error text (no receipt then). The seal is
// written whether or not the session has a coding thread.
platform::Result<TavrinReceipt> seal_paused_world(const JobWorld& world, PauseReason reason,
                                                  std::optional<std::string_view> detail);

// A disconnect with a coding thread seals with reason Disconnect; else a
// cancel gives the cancelled receipt; else none.
std::optional<platform::Result<TavrinReceipt>> receipt_after_disconnect_or_cancel(const JobWorld& world,
                                                                                   const LiveTokens& tokens);

// How a park ended.
struct ParkOutcome {
  // Absent when the job was resumed; else "cancelled" or "disconnect".
  std::optional<std::string> stopped;
  // The job parks even when its seal could not be written; the write error
  // is kept here so that the caller reports it.
  std::optional<std::string> seal_error;
};

inline constexpr std::string_view PARK_CANCELLED = "cancelled";
inline constexpr std::string_view PARK_DISCONNECT = "disconnect";

// Seals the job when it has a coding thread, marks it parked and blocks
// until it is resumed, cancelled or disconnected.
[[nodiscard]] ParkOutcome park_user_pause(const supervisor::JobPauseGate& gate, const JobWorld& world);

struct WorkAbort {
  enum class Kind : std::uint8_t {
    // Nothing of a pause or cancel is in play: the caller handles the failed
    // step itself.
    NoAbort,
    // Parked by a user pause and resumed: refresh the tokens and go on.
    Resumed,
    // The run ends with `receipt` (paused or cancelled).
    Receipt,
    // Sealing failed: the run ends with `error`.
    Error,
  };
  Kind kind = Kind::NoAbort;
  std::optional<TavrinReceipt> receipt;
  std::string error;
  // A seal write that failed while the job parked (see ParkOutcome).
  std::optional<std::string> park_seal_error;
};

// After a failed step: decides between going on, ending with a receipt, and
// ending with a seal error; parks a user-paused job that has a gate.
[[nodiscard]] WorkAbort take_work_abort(const std::optional<supervisor::JobPauseGate>& gate, const JobWorld& world,
                          const LiveTokens& tokens, std::string_view error);

}  // namespace tavrin::outcomes
