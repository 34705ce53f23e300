#pragma once

// What a Lite takeover does when one of its steps fails. A failure the
// shared classifier counts as recoverable (credits, quota, rate limits,
// provider time-outs and connection errors) is retried once at once; the
// same kind of failure again parks the job as "paused" with a readable
// summary, and the task waits on the job's gate until the user resumes or
// cancels it. Anything else goes back to the loop as final.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin/supervisor/job_pause_gate.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::lite {

struct LiteRecover {
  enum class Kind : std::uint8_t { RetryNow, Resumed, Cancelled, Fail };
  Kind kind = Kind::Fail;
  std::string error;  // Fail only: the error as received

  static LiteRecover retry_now() { return {Kind::RetryNow, {}}; }
  static LiteRecover resumed() { return {Kind::Resumed, {}}; }
  static LiteRecover cancelled() { return {Kind::Cancelled, {}}; }
  static LiteRecover fail(std::string error) { return {Kind::Fail, std::move(error)}; }
  bool repeats() const { return kind == Kind::RetryNow || kind == Kind::Resumed; }
  bool operator==(const LiteRecover&) const = default;
};

// The reason's summary ("Paused. Model provider error." ...), then one space
// and the trimmed detail when that is not blank.
// In this header for its table of cases.
std::string park_lite_summary(tavrin::seals::PauseReason reason, std::string_view detail);

// The person asked the takeover to pause (not a cancel, not the program's exit).
bool lite_user_pause_requested(const tavrin::supervisor::JobPauseGate& gate);

// The takeover parks in place for the person's pause: the record and the
// takeover box read "paused" until the resume, which goes on with a fresh
// work token (Resumed); a cancel or the program's exit meanwhile ends it
// (Cancelled).
LiteRecover park_lite_for_user(const app_shell::AppHandle& app, TavrinHostController& controller,
                               const tavrin::supervisor::JobPauseGate& gate, const std::string& job_id,
                               const std::optional<std::string>& thread_id,
                               const platform::runtime::CancellationToken& cancel,
                               platform::runtime::CancellationToken& work, std::uint32_t rounds);

// Blocks while the job is parked. `retry_flag` and `work` belong to the
// loop: the flag is set on RetryNow and cleared on Resumed; `work` is
// replaced by the gate's fresh work token on Resumed.
LiteRecover recover_lite_provider(const app_shell::AppHandle& app, TavrinHostController& controller,
                                  const tavrin::supervisor::JobPauseGate& gate, const std::string& job_id,
                                  const std::optional<std::string>& thread_id, const std::string& error,
                                  bool& retry_flag, const platform::runtime::CancellationToken& cancel,
                                  platform::runtime::CancellationToken& work, std::uint32_t rounds);

}  // namespace tavrin_host::lite
