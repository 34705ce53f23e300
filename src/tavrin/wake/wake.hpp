#pragma once

// One wake: one decision of the orchestrator model. The wake mints the
// coding chat's folder tree, builds the orchestrator's conversation, and then
// runs rounds: each streams one completion that must call tools, and either
// decides (hand the next step to coding agent A, or close the job as
// delivered or blocked) or runs the private lookups and corrections and goes
// round again. Every round is recorded as one wake event through the sink;
// everything the window shows goes out as feed items. The caller holds the
// session and the preparation receipt for the whole wake: CURRENT VERSIONS
// facts are absorbed into the session, and the receipt's world state is
// replaced by the fresh folder tree.
//
// A wake ends with an error text only when it cannot go on: the texts begin
// "Tavrin wake " or "Tavrin decision failed: ", and a provider's error text
// follows the latter unchanged so that the caller can judge it. Refused or
// failed tool calls go back to the model and never end a wake.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "llm/stream_completion.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/time/clock.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin/bailout/reasoning_bailout.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/session/session.hpp"
#include "tavrin/types/decision.hpp"

namespace tavrin::wake {

using types::PendingHandoff;
using types::TavrinDecision;

inline constexpr double WAKE_TEMPERATURE = 0.2;
inline constexpr std::chrono::milliseconds WAKE_RETRY_PAUSE{750};
// Rounds of one wake that the model answered without any tool call. Each is
// corrected and asked again; past this many the wake gives up, so a model
// that never calls a tool cannot spend without end.
inline constexpr std::uint32_t DEFAULT_MAX_TOOL_CHOICE_MISSES = 8;

inline constexpr std::string_view MISSING_THREAD_TEXT = "Tavrin wake missing coding thread id.";
inline constexpr std::string_view MINT_FAILED_PREFIX = "Tavrin wake folder tree mint failed: ";
inline constexpr std::string_view MINT_EMPTY_TEXT = "Tavrin wake folder tree mint returned empty.";
inline constexpr std::string_view DECISION_FAILED_PREFIX = "Tavrin decision failed: ";
inline constexpr std::string_view TOO_MANY_MISSES_TEXT =
    "the orchestrator model kept answering without calling a tool";

// Production values; tests shorten the waits.
struct WakeTuning {
  std::chrono::milliseconds retry_pause = WAKE_RETRY_PAUSE;
  std::uint32_t max_tool_choice_misses = DEFAULT_MAX_TOOL_CHOICE_MISSES;
  llm::StreamTuning stream{};
  bailout::BailoutTuning bailout{};
  const platform::time::Clock* clock = &platform::time::system_clock();
};

platform::Result<TavrinDecision> wake_tavrin(const backend::CodingBackend& backend, const brief::DriverLlm& driver,
                                             const brief::TavrinBrief& brief, session::TavrinSession& session,
                                             prep::PrepReceipt& prep, const events::WakeSink& sink,
                                             const platform::runtime::CancellationToken& cancel,
                                             std::string_view job_id, std::uint32_t wake_number,
                                             const WakeTuning& tuning = {});

}  // namespace tavrin::wake
