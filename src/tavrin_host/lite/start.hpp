#pragma once

// The start of a Lite takeover: the model takes the user's seat in one
// existing chat. The start reads its strict request, refuses a chat that is
// generating, already driven by a live job or bound to no folder, registers
// the job (kind "lite", owner "virelo_host") in the controller and on the
// turn bus, mints the handback receipt path, starts the job's gate and
// spawns the job task (`run_lite_job`), whose handle the controller keeps.
// The IPC command "virelo_tavrin_lite_start" and the peer server's handle
// route both come here.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::lite {

inline constexpr std::string_view LITE_THREAD_REQUIRED_TEXT = "threadId is required.";
inline constexpr std::string_view LITE_LANE_HOST_MISSING_TEXT = "Chat lane host missing.";
inline constexpr std::string_view LITE_STILL_GENERATING_TEXT =
    "This chat is still generating. Wait or stop it before Takeover.";
// Followed by the job id and LITE_LIVE_JOB_SUFFIX.
inline constexpr std::string_view LITE_LIVE_JOB_PREFIX = "This chat already has a live Tavrin job (";
inline constexpr std::string_view LITE_LIVE_JOB_SUFFIX = ").";
inline constexpr std::string_view LITE_NEEDS_FOLDER_TEXT = "Takeover requires a folder bound to this chat.";

inline constexpr std::string_view LITE_STARTED_KIND = "codingTavrinLiteStarted";
inline constexpr std::string_view LITE_JOB_KIND = "lite";

struct StartTavrinLiteRequest {
  std::string thread_id;
  std::string trigger_query;
  std::optional<std::string> workspace_root;
  std::string api_key;
  std::string model;
  std::optional<std::string> provider;
  std::optional<std::string> endpoint;
  std::optional<std::string> byok_key;
  std::optional<platform::Json> wake_tool_prefs;

  static const platform::json_record::RecordReader<StartTavrinLiteRequest>& json_reader();
};

struct StartedTavrinLiteReceipt {
  std::string job_id;
  std::string thread_id;
  // Relative to the takeover's root. Not part of the command's reply; the
  // peer server's handle route passes it on so that its client can point at
  // the handback.
  std::string receipt_path;

  // {"kind", "jobId", "status": "running", "source", "threadId", "jobKind": "lite"}.
  platform::OrderedJson to_json() const;
};

// "_TavrinHandback/<UTC %Y%m%dT%H%M%SZ>_<first 8 hex digits of the id>.md".
// In this header for its test at a fixed time.
std::string handback_receipt_path(std::chrono::system_clock::time_point now, std::string_view job_id);

platform::Result<StartedTavrinLiteReceipt> start_tavrin_lite(const app_shell::AppHandle& app,
                                                             const std::string& window_label,
                                                             const std::shared_ptr<TavrinHostController>& controller,
                                                             const std::shared_ptr<turn_bus::HostTurnDispatch>& dispatch,
                                                             StartTavrinLiteRequest request);

}  // namespace tavrin_host::lite
