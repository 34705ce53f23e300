#pragma once

// Coding sends: the orchestrator's instruction goes, as the user's message,
// into the chat that serves a coding slot; the coding agent works through one
// chat turn there and its reply comes back into the orchestrator's session.
// One message to one slot, or one round to slots A and B at once. Each send
// reports each of its coding turns to the wake sink twice under one wake id:
// "running" as it goes out, then as it ended. It turns a pause, cancel or
// disconnect that happened meanwhile into an outcome for the runner. Both
// block the calling task for the coding turn (two turns of a round run at
// the same time) and touch the session only before and after it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/time/clock.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/outcomes/abort.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin/session/session.hpp"
#include "tavrin/types/decision.hpp"

namespace tavrin::coding {

using types::PendingHandoff;
using types::SendTurnOutcome;

// Prefix of the error when a slot has no chat thread; followed by "a" or "b"
// and a full stop.
inline constexpr std::string_view MISSING_SLOT_THREAD_PREFIX = "Tavrin missing coding thread id for slot ";
inline constexpr std::string_view SEND_FAILED_PREFIX = "Tavrin message to coding backend failed: ";
inline constexpr std::string_view NO_HANDOFFS_TEXT = "Tavrin parallel_message with no handoffs.";
// "Tavrin parallel coding slot {slot} failed: {error}".
inline constexpr std::string_view PARALLEL_SLOT_PREFIX = "Tavrin parallel coding slot ";
// A coding turn stopped part-way (a pause, the program closing, a stop in
// its chat) goes out again when the job goes on; the message it goes out
// with says so, followed by what the stopped attempt did as its chat kept it
// (its words, and each call with what it gave: a command's last lines).
inline constexpr std::string_view STOPPED_ATTEMPT_HEADING =
    "[StoppedAttempt]\nThis step was sent before and stopped part-way when the job was paused or stopped; it is "
    "sent again now that the job goes on. What the stopped attempt had done when it stopped:\n";
inline constexpr std::string_view PARALLEL_SLOT_FAILED_INFIX = " failed: ";

// The job's world and settings a send works in, borrowed from the runner.
struct SendInputs {
  const backend::CodingBackend& backend;
  const events::WakeSink& sink;
  std::string_view job_id;
  const std::optional<brief::BackendModelConfig>& model;
  // Read after the coding turn; the work token also goes to the backend.
  const outcomes::LiveTokens& tokens;
  // The world a seal captures when the send ends in a disconnect.
  const brief::TavrinBrief& brief;
  const brief::DriverLlm& driver;
  // Its polish directives go along with every coding turn.
  const prep::PrepReceipt& prep;
  std::uint32_t rounds = 0;
  // False when re-delivering a flight whose user turns the session already
  // holds.
  bool record_user_turn = true;
  const platform::time::Clock& clock = platform::time::system_clock();
  // Told of every send just before its coding turns start, with the session
  // already holding the instruction, so that the job can be taken up again
  // at this send should the process die during the turn.
  std::function<void(const session::TavrinSession&, const seals::PendingFlight&)> before_turn{};
};

platform::Result<SendTurnOutcome> send_user_message_and_record_turn(const SendInputs& inputs,
                                                                    session::TavrinSession& session,
                                                                    std::string_view message, std::string_view slot);

// One handoff per slot is sent (the last one given for that slot), slot A's
// reply recorded before slot B's; a round for one slot only is a single send.
platform::Result<SendTurnOutcome> send_parallel_messages_and_record_turns(const SendInputs& inputs,
                                                                         session::TavrinSession& session,
                                                                         const std::vector<PendingHandoff>& handoffs);

}  // namespace tavrin::coding
