#pragma once

// The task of one Lite takeover, from the registered start until the job is
// settled: the file baseline and the intent mint, then rounds of
// interjection drain, one proxy wake (a streamed tools call offered the done
// tool) and one coding turn of the chat's agent with the proxy's message in
// the user's seat; the done call, the receipt check and the cold check; and
// the settle. Every failing model call or coding turn goes through provider
// recovery (recovery.hpp). The task holds no lock across a step; it ends
// after a settle, or after dropping its handle when it finds the job
// cancelled or its work stopped.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/supervisor/job_pause_gate.hpp"
#include "tavrin_host/lite/interjections.hpp"
#include "tavrin_host/lite/session.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::lite {

inline constexpr std::string_view LITE_NO_TURN_BUS_TEXT = "Tavrin Lite could not reach the host turn bus.";
inline constexpr std::string_view LITE_FAILED_PREFIX = "Tavrin Lite failed: ";
inline constexpr std::string_view LITE_CODING_FAILED_PREFIX = "Tavrin Lite coding turn failed: ";
inline constexpr std::string_view LITE_EMPTY_MESSAGE_TEXT = "Tavrin Lite returned an empty next message.";
inline constexpr std::string_view LITE_CODING_TURN_FAILED_TEXT = "Coding turn failed.";
inline constexpr std::string_view LITE_CANCELLED_SUMMARY = "Task Ready to Begin";
// A takeover is held in memory only, so the program's way out (quit, a
// signal) ends it, with this summary, rather than pausing it.
inline constexpr std::string_view LITE_PROGRAM_CLOSED_SUMMARY =
    "Ended because the program was closed. A takeover does not carry over to the next start.";
inline constexpr double LITE_PROXY_TEMPERATURE = 0.35;

// Waits a test may shorten; kept in the application state when set.
struct LiteTuning {
  std::chrono::milliseconds retry_pause{750};
  std::chrono::milliseconds interject_reply_deadline = INTERJECT_REPLY_DEADLINE;
  std::chrono::milliseconds interject_gather_bound = INTERJECT_GATHER_BOUND;
};

struct LiteJobInputs {
  app_shell::AppHandle app;
  std::string job_id;
  std::string thread_id;
  std::string workspace_root;
  tavrin::brief::DriverLlm driver;
  LiteSession session;
  std::optional<platform::Json> wake_tool_prefs;
  std::shared_ptr<TavrinHostController> controller;
  platform::runtime::CancellationToken cancel;
  platform::runtime::CancellationToken work;
  tavrin::supervisor::JobPauseGate gate;
};

// Blocks its task until the takeover ends.
void run_lite_job(LiteJobInputs inputs);

}  // namespace tavrin_host::lite
