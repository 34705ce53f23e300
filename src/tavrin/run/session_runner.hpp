#pragma once

// One run of a Tavrin job, from its start (fresh or resumed from a seal) to
// the receipt the host settles the job with. A fresh start attaches the
// coding chats, lets the recon hook shape the job and prepares it; then
// rounds repeat: one orchestrator wake decides, and the runner sends the
// handoff to the coding agents, closes the job as done or blocked, or fails
// it. Between its steps the runner obeys pause, cancel and disconnect
// through the job's tokens and gate, and seals a paused job; a running job
// keeps the seal of a disconnect on disk as it goes, so that a process that
// dies without a word leaves a job that can be resumed. It blocks the
// calling task for the whole run and owns its state; only the sinks and the
// backend see anything of it while it runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/outcomes/abort.hpp"
#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/prep/recon_decision.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin/supervisor/job_pause_gate.hpp"
#include "tavrin/wake/wake.hpp"

namespace tavrin::run {

inline constexpr std::string_view ATTACH_FAILED_PREFIX = "Tavrin could not attach coding backend: ";
inline constexpr std::string_view ATTACH_NO_MAP_TEXT = "Tavrin attach did not include the chat-packet workspace map.";
inline constexpr std::string_view NO_RECON_HOOK_TEXT = "Tavrin fresh start requires mise en place prep.";
inline constexpr std::string_view PREP_FAILED_PREFIX = "Tavrin prep failed: ";
inline constexpr std::string_view SEAL_NO_THREAD_TEXT = "Tavrin seal has no coding thread to resume.";
inline constexpr std::string_view REATTACH_FAILED_PREFIX = "Tavrin could not re-attach coding backend: ";
inline constexpr std::string_view EMPTY_SEND_TEXT = "Tavrin returned a coding send with empty text.";
inline constexpr std::string_view LIVE_RECEIPT_TEXT =
    "Tavrin cannot close a job while the typed turn receipt contains live resources, blocked human input, or "
    "outstanding approvals.";

// What the recon hook of a fresh start hands back.
struct ReplaceReconOutput {
  prep::ReconDecision recon_decision;
  // Replaces the brief's outcome intent when not blank.
  std::optional<std::string> sealed_outcome_intent;
  // Copied into the preparation receipt when not blank.
  std::optional<std::string> responsibilities_map;
  std::optional<std::string> recon_research_answers;
  std::optional<std::string> polish_directives;
  std::optional<std::string> mockup_vision;
  std::optional<std::string> visual_surfaces;
  std::optional<std::string> salience_query;
  bool has_ui_surface = false;
  bool mock_needed = false;
  std::string mock_needed_reason;
  std::vector<std::string> minimum_inputs_or_data;
  std::vector<std::string> schema_paths;
  // Absorbed into the session's CURRENT VERSIONS.
  std::vector<platform::Json> current_versions_facts;
  // The recon did the research already: preparation leaves it out.
  bool prep_done = false;
};

// Shapes a fresh job from its first workspace map: driver, brief, the
// attach's workspace map and whether it showed source files, the work token,
// the wake sink and the slot-A coding thread. Blocks until done.
using ReconHook = std::function<platform::Result<ReplaceReconOutput>(
    const brief::DriverLlm& driver, const brief::TavrinBrief& brief, const std::string& workspace_map,
    bool workspace_has_source_files, const platform::runtime::CancellationToken& work,
    const events::WakeSink& sink, const std::optional<std::string>& coding_thread_id)>;

// Takes the slot-A coding thread id once the chats are attached.
using ThreadIdSink = std::function<void(const std::string& thread_id)>;

struct SessionRunInputs {
  const backend::CodingBackend& backend;
  brief::DriverLlm driver;
  std::string job_id;
  brief::TavrinBrief brief;
  // Present: resume this sealed job.
  std::optional<seals::TavrinSeal> seal;
  outcomes::LiveTokens tokens;
  // With a gate the tokens are read again from it, and a user pause parks.
  std::optional<supervisor::JobPauseGate> gate;
  ThreadIdSink thread_sink;
  events::WakeSink wake_sink;
  ReconHook recon_hook;
  wake::WakeTuning wake_tuning{};
};

// The receipt of the run, or an error text the host shows as a failed job.
platform::Result<outcomes::TavrinReceipt> run_tavrin_session(SessionRunInputs inputs);

}  // namespace tavrin::run
