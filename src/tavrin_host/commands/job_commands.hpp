#pragma once

// The bodies of the front end's job commands: start and resume a full job,
// the registry snapshot, a job's wake ledger, the pause-seal query and the
// coding window's handshake with the turn bus. A failing body answers the
// text the front end shows unchanged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin_host/commands/requests.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::commands {

inline constexpr std::string_view NO_OPENAI_ENDPOINT_TEXT = "Tavrin requires an OpenAI-compatible endpoint.";
inline constexpr std::string_view START_NEEDS_FOLDER_TEXT =
    "Start Tavrin requires projectFolder (the folder the user assigned).";
inline constexpr std::string_view JOB_ID_REQUIRED_TEXT = "jobId is required.";
inline constexpr std::string_view PROJECT_FOLDER_REQUIRED_TEXT = "projectFolder is required.";
inline constexpr std::string_view JOB_STOPPING_TEXT = "Tavrin job is stopping.";
inline constexpr std::string_view BRAIN_ROOT_FAILED_PREFIX = "Could not resolve brain root: ";
inline constexpr std::string_view NO_SEAL_TEXT = "No pause seal found for this Tavrin run.";
inline constexpr std::string_view SEAL_NO_THREAD_A_TEXT = "Tavrin seal has no coding thread.";
inline constexpr std::string_view SEAL_NO_THREAD_B_TEXT =
    "Tavrin seal has no coding thread B. Dual-slot chats must be seated at Start.";
inline constexpr std::string_view SEAL_SAME_THREADS_TEXT = "Tavrin seal has the same thread id for slots A and B.";
inline constexpr std::string_view NO_WORKSPACE_SENTINEL = "__virelo_no_workspace__";
inline constexpr std::string_view CONTROLLER_MISSING_TEXT = "Tavrin host controller missing.";
inline constexpr std::string_view ALREADY_STOPPING_TEXT = "Tavrin job is already stopping.";
inline constexpr std::string_view EXITED_WHILE_PAUSING_TEXT = "Tavrin job exited while pausing.";
inline constexpr std::string_view PAUSE_TIMED_OUT_TEXT = "Pause timed out; job was stopped instead.";
inline constexpr std::string_view CANCELLED_SUMMARY_TEXT = "Task Ready to Begin";

// How long a pause waits for the job's runner to park before it cancels the
// job instead, and how often it looks.
inline constexpr std::chrono::milliseconds PAUSE_PARK_WAIT{45'000};
inline constexpr std::chrono::milliseconds PAUSE_PARK_POLL{50};

// Told of every cancelled job that the local peer server started, so that
// its listeners hear of it. Managed by whoever runs the peer server; absent
// otherwise.
struct PeerJobCancelled {
  std::function<void(const app_shell::AppHandle& app, const std::string& job_id,
                     const std::optional<std::string>& thread_id)>
      publish;
};

// The orchestrator's model settings from a request's credentials.
platform::Result<tavrin::brief::DriverLlm> driver_from_credentials(std::string_view api_key, std::string_view model,
                                                                   const std::optional<std::string>& provider,
                                                                   const std::optional<std::string>& endpoint,
                                                                   const std::optional<std::string>& byok_key);

// The folder as the resume compares it with the sealed one.
// In this header for its edge cases.
std::string folder_comparison_form(std::string_view folder);

platform::Result<StartedTavrinReceipt> virelo_tavrin_start(const app_shell::AppHandle& app,
                                                           const std::string& window_label,
                                                           StartTavrinRequest request);

platform::Result<StartedTavrinReceipt> virelo_tavrin_resume_job(const app_shell::AppHandle& app,
                                                                const std::string& window_label,
                                                                ResumeTavrinJobRequest request);

platform::Result<platform::OrderedJson> virelo_tavrin_job_wakes(TavrinHostController& controller,
                                                                const TavrinJobWakesRequest& request);

platform::Result<bool> virelo_tavrin_seal_exists(const TavrinSealExistsRequest& request);

// Stops the given jobs: trips their gates, tells the coding windows to kill
// their turns, settles each record as cancelled, aborts its task, unbinds
// its window, deletes its pause seal and announces it. Answers the number
// of ids given.
// In this header for its test of the answer for unknown ids, and for tests that stop their jobs as every stop does.
std::uint32_t cancel_tavrin_jobs(const app_shell::AppHandle& app, TavrinHostController& controller,
                                 const std::vector<std::string>& job_ids);

// Pauses one full or design job and waits for its runner to park it; a job
// that has not parked within `park_wait` is cancelled instead. 1 when this
// call paused the job, 0 when there was nothing to pause.
platform::Result<std::uint32_t> virelo_tavrin_pause_job(const app_shell::AppHandle& app,
                                                        TavrinHostController& controller,
                                                        const PauseTavrinJobRequest& request,
                                                        std::chrono::milliseconds park_wait = PAUSE_PARK_WAIT);

// Cancels one running job of any kind, or one interrupted job (its seal
// goes): 1 when it was cancelled, 0 when it was neither.
platform::Result<std::uint32_t> virelo_tavrin_cancel_job(const app_shell::AppHandle& app,
                                                         TavrinHostController& controller,
                                                         const CancelTavrinJobRequest& request);

// Cancels every running job that is not a Lite takeover; the number cancelled.
std::uint32_t virelo_tavrin_cancel(const app_shell::AppHandle& app, TavrinHostController& controller);

}  // namespace tavrin_host::commands
