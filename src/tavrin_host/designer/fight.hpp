#pragma once

// The design fight: the task a Designer takeover runs. Each round the
// Designer's model wakes once over the design system, the chat's transcript
// and its last challenge, and either challenges the chat's coding agent
// ("issue_design_challenge") or signs the surface off
// ("mark_design_signed_off"). A challenge runs one coding turn in the chat
// through the program's own chat turn entry; a sign-off writes
// design-system.md. The fight ends signed off, blocked (no challenge, or
// the round ceiling), failed or cancelled, exactly once, through
// `settle_designer`, which announces it on "virelo://designer-finished".
//
// Only the job's cancel token reaches the task: pausing has no effect on a
// running fight.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::designer {

inline constexpr std::string_view DESIGNER_STARTED_EVENT = "virelo://designer-started";
inline constexpr std::string_view DESIGNER_FINISHED_EVENT = "virelo://designer-finished";
inline constexpr std::string_view DESIGNER_LIVE_ACTOR = "designer";

// At most this many Designer wakes and coding turns in one fight.
inline constexpr std::uint32_t DESIGNER_ROUND_CEILING = 12;
inline constexpr double DESIGNER_TEMPERATURE = 0.2;

inline constexpr std::string_view SIGNED_OFF_SUMMARY = "Designer signed off; design system delivered.";
inline constexpr std::string_view NO_CHALLENGE_SUMMARY = "Designer issued no challenge and did not sign off.";
inline constexpr std::string_view CEILING_SUMMARY = "Designer reached the round ceiling without sign-off.";
inline constexpr std::string_view STOPPED_SUMMARY = "Designer stopped by user.";
// A fight lives in the program's memory: a quit ends it, and says so.
inline constexpr std::string_view PROGRAM_CLOSED_SUMMARY =
    "Ended because the program was closed. A Designer's fight does not carry over to the next start.";
inline constexpr std::string_view WAKE_FAILED_PREFIX = "Designer wake failed: ";
inline constexpr std::string_view CODER_FAILED_PREFIX = "Coder wake failed: ";
// The sign-off stands but the file is not on disk: the job must not read as
// delivered. Followed by the write error.
inline constexpr std::string_view WRITE_FAILED_PREFIX =
    "Designer signed off, but the design system could not be saved: ";

inline constexpr std::string_view FIRST_LOOK_PREFIX = "Begin the design fight. The WHAT: ";
inline constexpr std::string_view RELOOK_PREFIX =
    "Re-look the live surface against the design system. The Coder has shipped an iteration. Run the three "
    "layers against what is now on the surface. Last challenge: ";
inline constexpr std::string_view CODER_CHALLENGE_INTRO =
    "\n\n---\n\nThe Designer has challenged your last iteration. Answer each finding by iterating or defending. "
    "Ship the iteration now.\n\nDesigner challenge:\n";

// What the start hands the task.
struct DesignerJob {
  app_shell::AppHandle app;
  std::string job_id;
  std::string thread_id;
  std::string folder;
  std::string brief;
  tavrin::brief::DriverLlm driver;
  std::shared_ptr<TavrinHostController> controller;
  platform::runtime::CancellationToken cancel;
  // The pause between failed model attempts.
  std::chrono::milliseconds retry_pause{750};
};

// The task's own state; nothing of it outlives the fight.
struct DesignerFightState {
  std::string brief;
  std::string design_system;
  std::string last_challenge;
  std::uint32_t rounds = 0;
  bool relook = false;
};

struct DesignerWake {
  std::string must_change;
  bool signed_off = false;
};

// The wake's messages: the mandate, the design system when it has content
// (cache-marked), the transcript when it has content (cache-marked), then
// the first look at the brief or the re-look with the last challenge.
// In this header for its tests of the message order.
std::vector<llm::ChatMessage> designer_wake_messages(const DesignerFightState& state, std::string_view transcript);

// The chat's conversation as the Designer reads it: the texts of a stored
// `messages` list when the thread has one, else the thread's stored turns
// as labelled blocks. Empty for no thread.
// In this header for its edge cases.
std::string designer_transcript(const platform::Json& thread);

// Acts on one completion's tool calls: the stance merged, the sign-off
// summary framed as a design system when there is none yet, the last
// challenge replaced. A sign-off wins over a challenge in the same reply.
// In this header for its table of cases.
DesignerWake apply_designer_tool_calls(DesignerFightState& state, const std::vector<llm::ToolCall>& calls,
                                       std::string& sign_off_summary);

// The whole fight; blocks its task until the job is settled.
void run_designer_job(DesignerJob job);

// "virelo://designer-finished"; a refused start has no job and no folder.
platform::Json designer_finished_payload(const std::optional<std::string>& job_id, std::string_view status,
                                         std::string_view summary, std::string_view thread_id,
                                         const std::optional<std::string>& folder, std::uint32_t rounds,
                                         std::string_view design_system);

}  // namespace tavrin_host::designer
