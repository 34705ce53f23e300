#pragma once

// The one seam between the orchestrator and the desktop. An orchestrator run
// holds no window, chat, file or terminal of its own: it attaches the coding
// chats, mints workspace maps, runs preparation research and scaffolds, runs
// a wake's workspace tools, sends its messages to the coding chats as if the
// user typed them, asks whether a lookahead still holds, pushes feed items to
// the job's window and settles the job, all through the nine operations
// below. The desktop host implements them; tests use a scripted backend.
//
// Promises of every implementation:
// - Each operation but tavrin_feed_push returns its future at once; the
//   future owns copies of whatever it needs and may outlive the call.
// - Operations may be called while other futures of the same backend are
//   pending (a coding round beside its lookahead wake, the two turns of a
//   parallel send): no operation holds exclusive use of the backend while it
//   waits.
// - attach, begin_prep, install_framework and run_prep_research fail with
//   CANCELLED_TEXT when the job's work token is cancelled; attach and
//   begin_prep test it before anything else.
// - tavrin_feed_push never blocks: it is called from streaming callbacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/backend/backend_future.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin/ledger/turn_receipt.hpp"

namespace tavrin::backend {

using platform::runtime::CancellationToken;
using tavrin::brief::BackendModelConfig;
using tavrin::ledger::BackendJobCompletion;
using tavrin::ledger::TurnReceipt;

// The one error text with a fixed meaning: the job's work token stopped the
// operation.
inline constexpr std::string_view CANCELLED_TEXT = "cancelled";
inline bool is_cancelled_text(std::string_view error) { return error == CANCELLED_TEXT; }

// Error texts of the desktop implementation that reach users through callers.
inline constexpr std::string_view BEGIN_PREP_NEEDS_THREAD_TEXT = "begin_prep requires thread_id (lane bind).";
inline constexpr std::string_view MAP_MINT_EMPTY_TEXT = "Tavrin workspace map mint returned empty.";
inline constexpr std::string_view DISTINCT_THREADS_TEXT =
    "Tavrin requires distinct seated coding threads for slots A and B.";
inline constexpr std::string_view HOST_CONTROLLER_MISSING_TEXT = "Tavrin host controller missing.";
inline constexpr std::string_view THREAD_A_NOT_SEATED_TEXT =
    "Tavrin coding thread A is not seated. Start seats chats before Send — do not attach to invent them.";
inline constexpr std::string_view THREAD_B_NOT_SEATED_TEXT =
    "Tavrin coding thread B is not seated. Start seats both chats before Send — do not attach to invent them.";
inline constexpr std::string_view DISPATCH_JOIN_NEEDS_MODEL_TEXT = "dispatch join requires a backend model config";
// Followed by the tool name.
inline constexpr std::string_view UNKNOWN_WORKSPACE_TOOL_PREFIX = "Unknown Tavrin workspace tool: ";

// Status of a coding turn.
inline constexpr std::uint8_t TURN_COMPLETED = 0;
// The turn ended with an error but its reply is recorded.
inline constexpr std::uint8_t TURN_FAILED = 1;
// The turn was cut; callers treat it like a cancel.
inline constexpr std::uint8_t TURN_STOPPED = 2;

struct TurnResult {
  TurnReceipt receipt;
  std::string reply;
  std::string thread_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> error;
  std::optional<std::string> current_versions_text;
  std::optional<platform::Json> deposit;
  std::uint8_t status = TURN_COMPLETED;
  // A stopped turn's words and calls with what each gave before the stop (a
  // command's last lines included), as the chat keeps them; none when it
  // did nothing or the chat cannot be read.
  std::optional<std::string> stopped_attempt;

  bool operator==(const TurnResult&) const = default;
};

struct AttachInfo {
  // Only when an initial message was given.
  std::optional<TurnResult> initial_turn;
  // Never blank on success.
  std::string slot_a_thread_id;
  // The project folder passed to attach, unchanged.
  std::string workspace_root;
  // The slot-A chat's workspace map: a fresh job's first world state.
  std::string workspace_map;
  std::optional<std::string> slot_b_thread_id;
  bool workspace_has_source_files = false;

  bool operator==(const AttachInfo&) const = default;
};

struct TavrinWorkspaceToolResult {
  // Returned to the orchestrator model as the tool result.
  std::string text;
  // CURRENT VERSIONS blocks the tool produced, the paths they cover, and
  // whether the deposit was cleared: handed unchanged to the session.
  std::vector<platform::Json> deposit_blocks;
  std::optional<std::vector<std::string>> paths;
  bool cleared = false;

  bool operator==(const TavrinWorkspaceToolResult&) const = default;
};

struct PrepResearchResult {
  std::string research_summary;
  std::vector<platform::Json> current_versions_facts;

  bool operator==(const PrepResearchResult&) const = default;
};

struct InstallResult {
  std::string install_summary;
  // The workspace map after the install, and whether it shows source files.
  std::string workspace_map;
  bool has_source_files = false;

  bool operator==(const InstallResult&) const = default;
};

struct DispatchJoinReceipt {
  std::vector<std::string> must_resolve_first;
  bool lookahead_still_valid = false;

  bool operator==(const DispatchJoinReceipt&) const = default;
};

// Scaffold kinds of install_framework.
inline constexpr std::string_view SCAFFOLD_VITE_JSX = "vite-jsx";
inline constexpr std::string_view SCAFFOLD_VITE_TSX = "vite-tsx";
inline constexpr std::string_view SCAFFOLD_NEXT = "next";

class CodingBackend {
 public:
  virtual ~CodingBackend() = default;

  virtual BackendFuture<AttachInfo> attach(std::string project_folder, std::string outcome_intent,
                                           std::optional<BackendModelConfig> model, std::string job_id,
                                           std::optional<std::string> initial_message,
                                           CancellationToken work) const = 0;

  // The folder-tree text (workspace map) of the thread's workspace.
  virtual BackendFuture<std::string> begin_prep(std::string job_id, std::string coding_thread_id,
                                                std::optional<std::string> salience_query,
                                                CancellationToken work) const = 0;

  virtual BackendFuture<InstallResult> install_framework(std::string job_id, std::string coding_thread_id,
                                                         std::string scaffold_kind, std::string root_path,
                                                         std::string scaffold_label,
                                                         std::optional<BackendModelConfig> model,
                                                         CancellationToken work) const = 0;

  virtual BackendFuture<PrepResearchResult> run_prep_research(
      std::string job_id, std::string coding_thread_id, std::vector<std::string> paths_to_read,
      std::vector<std::string> search_strings, std::vector<std::string> web_queries,
      std::vector<std::string> code_questions, std::optional<BackendModelConfig> model,
      CancellationToken work) const = 0;

  // Synchronous and never blocking. An object item gains "jobId" and
  // "threadId"; any other JSON value goes out unchanged.
  virtual void tavrin_feed_push(std::string job_id, std::string thread_id, platform::Json item) const = 0;

  virtual BackendFuture<TavrinWorkspaceToolResult> tavrin_workspace_tool(
      std::string job_id, std::string thread_id, std::string house_tool_name, platform::Json arguments,
      std::string tool_call_id, BackendModelConfig model, CancellationToken work) const = 0;

  // Sends `message` unchanged on the slot's chat thread as if the user typed it.
  virtual BackendFuture<TurnResult> send_as_user_on_slot(std::string job_id, std::string chat_thread_id,
                                                         std::string message, std::string slot,
                                                         std::optional<BackendModelConfig> model,
                                                         CancellationToken work,
                                                         std::optional<platform::Json> deposit,
                                                         std::string polish_directives) const = 0;

  virtual BackendFuture<DispatchJoinReceipt> run_dispatch_join(
      std::string job_id, std::string slot_a_thread_id, std::string outcome_intent, std::string must_be_true,
      std::string craft, std::string latest_current_versions,
      std::string in_flight_round, std::string in_flight_lookahead, std::optional<BackendModelConfig> model,
      CancellationToken work) const = 0;

  virtual BackendFuture<void> finish_job(std::string job_id, BackendJobCompletion completion) const = 0;
};

}  // namespace tavrin::backend
