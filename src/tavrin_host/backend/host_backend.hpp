#pragma once

// The desktop's coding backend: every act of an orchestrator job reaches the
// program's chat windows through it. attach settles the job's two seated
// coding chats on the project folder and the job's window and mints the
// first workspace map; begin_prep mints a map for one chat; a send runs one
// real chat turn of the coding agent on a slot's chat (through the same turn
// entry as a turn typed in the window, so the same folder containment
// holds); feed items go to the job's window stamped with the job and
// thread; finish_job tells the window the job is released.
//
// The backend is two shared handles and a services record: cheap to copy,
// and every operation copies what it needs into its own task, so a future
// never depends on the backend staying alive. It takes no lock of its own.
// The job registry is looked up in the application state on each call
// (JobRegistryLink), never held.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "host_chat_turn/loop/run_loop.hpp"
#include "llm/chat_post.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin_host/quality_gate/layout_race.hpp"
#include "tavrin_host/workspace_tools/workspace_tools.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::backend {

using tavrin::backend::AttachInfo;
using tavrin::backend::BackendFuture;
using tavrin::backend::BackendJobCompletion;
using tavrin::backend::BackendModelConfig;
using tavrin::backend::CancellationToken;
using tavrin::backend::DispatchJoinReceipt;
using tavrin::backend::InstallResult;
using tavrin::backend::PrepResearchResult;
using tavrin::backend::TavrinWorkspaceToolResult;
using tavrin::backend::TurnResult;

inline constexpr std::string_view SEATED_ACTION = "tavrin_seated";
inline constexpr std::string_view BEGIN_PREP_ACTION = "begin_prep";
inline constexpr std::string_view RELEASE_ACTION = "release";
inline constexpr std::string_view FEED_EVENT = "virelo://tavrin-feed";
inline constexpr std::string_view RUN_OWNER = "virelo_host";

inline constexpr std::string_view NO_TURN_BUS_TEXT = "Host turn dispatch is not available.";
// Followed by the error text.
inline constexpr std::string_view BRAIN_ROOT_PREFIX = "Could not resolve brain root: ";
// A coding chat bound to another folder than its job's: {chat}, {bound}, {project}.
inline constexpr std::string_view CHAT_OUTSIDE_PROJECT_TEXT =
    "Coding chat {} is bound to {}, not to the job's project folder {}.";
inline constexpr std::string_view WORKSPACE_TOOLS_UNAVAILABLE_TEXT =
    "Tavrin workspace tools are not available yet.";
inline constexpr std::string_view WEB_RESEARCH_UNAVAILABLE_TEXT = "Tavrin web research is not available yet.";
inline constexpr std::string_view PREP_ACTIVITY_ACTION = "prep_activity";

// Directory levels below the project folder that the any-file walk enters.
inline constexpr int ANY_FILE_WALK_MAX_DEPTH = 8;

// Runs one orchestrator workspace tool for a job's chat; blocking, on the
// operation's own task.
using WorkspaceToolRunner = std::function<platform::Result<TavrinWorkspaceToolResult>(
    const app_shell::AppHandle& app, const std::string& job_id, const std::string& thread_id,
    const std::string& tool_name, const platform::Json& arguments, const std::string& tool_call_id,
    const BackendModelConfig& model, const CancellationToken& work)>;

// One web research for the prep: the queries with the job's research model.
// Blocking; answers the research text or an error text ("cancelled" once
// `work` has fired).
using WebResearchRunner = std::function<platform::Result<std::string>(
    const std::vector<std::string>& queries, const house_tools::research::ResearchLlm& llm,
    const CancellationToken& work)>;

// What the program builds its backends with, kept in the application state.
struct HostBackendServices {
  // The coding turns run the chat turn loop with these (the program's loop
  // takes its routes and receipt families from the application state).
  host_chat_turn::loop::LoopServices loop;
  // The orchestrator's workspace tools; empty: the tool answers
  // WORKSPACE_TOOLS_UNAVAILABLE_TEXT.
  WorkspaceToolRunner workspace_tool = &workspace_tools::run_tavrin_workspace_tool;
  // The prep's web research; empty: its part of the prep report reads
  // WEB_RESEARCH_UNAVAILABLE_TEXT.
  WebResearchRunner web_research;
  // The dispatch-join gate's audit of the chat's browser tab; empty: the
  // judge sees no layout section.
  quality_gate::LayoutAuditor layout_auditor = &quality_gate::browser_layout_audit;
  // The pause between the judge call's attempts; tests shorten it.
  std::chrono::milliseconds judge_retry_pause = llm::RETRY_PAUSE;
};

// Puts the services in the state; false when some were already there.
bool manage_host_backend_services(app_shell::ManagedState& state, HostBackendServices services);

// Whether the folder holds a regular file that is not hidden, in it or up to
// ANY_FILE_WALK_MAX_DEPTH directory levels below it. Links are not followed.
bool workspace_root_has_any_file(const std::filesystem::path& root);

// The turn entry's settings for a coding turn from the job's model settings.
turn_bus::provider_seat::BackendModelConfig turn_model_config(const BackendModelConfig& model);

class VireloHostBackend final : public tavrin::backend::CodingBackend {
 public:
  VireloHostBackend(app_shell::AppHandle app, std::shared_ptr<turn_bus::HostTurnDispatch> bus,
                    std::shared_ptr<const HostBackendServices> services);

  BackendFuture<AttachInfo> attach(std::string project_folder, std::string outcome_intent,
                                   std::optional<BackendModelConfig> model, std::string job_id,
                                   std::optional<std::string> initial_message, CancellationToken work) const override;
  BackendFuture<std::string> begin_prep(std::string job_id, std::string coding_thread_id,
                                        std::optional<std::string> salience_query,
                                        CancellationToken work) const override;
  BackendFuture<InstallResult> install_framework(std::string job_id, std::string coding_thread_id,
                                                 std::string scaffold_kind, std::string root_path,
                                                 std::string scaffold_label, std::optional<BackendModelConfig> model,
                                                 CancellationToken work) const override;
  BackendFuture<PrepResearchResult> run_prep_research(std::string job_id, std::string coding_thread_id,
                                                      std::vector<std::string> paths_to_read,
                                                      std::vector<std::string> search_strings,
                                                      std::vector<std::string> web_queries,
                                                      std::vector<std::string> code_questions,
                                                      std::optional<BackendModelConfig> model,
                                                      CancellationToken work) const override;
  void tavrin_feed_push(std::string job_id, std::string thread_id, platform::Json item) const override;
  BackendFuture<TavrinWorkspaceToolResult> tavrin_workspace_tool(std::string job_id, std::string thread_id,
                                                                 std::string house_tool_name,
                                                                 platform::Json arguments, std::string tool_call_id,
                                                                 BackendModelConfig model,
                                                                 CancellationToken work) const override;
  BackendFuture<TurnResult> send_as_user_on_slot(std::string job_id, std::string chat_thread_id, std::string message,
                                                 std::string slot, std::optional<BackendModelConfig> model,
                                                 CancellationToken work, std::optional<platform::Json> deposit,
                                                 std::string polish_directives) const override;
  BackendFuture<DispatchJoinReceipt> run_dispatch_join(std::string job_id, std::string slot_a_thread_id,
                                                       std::string outcome_intent, std::string must_be_true,
                                                       std::string craft, std::string latest_current_versions,
                                                       std::string in_flight_round, std::string in_flight_lookahead,
                                                       std::optional<BackendModelConfig> model,
                                                       CancellationToken work) const override;
  BackendFuture<void> finish_job(std::string job_id, BackendJobCompletion completion) const override;

  // One chat turn on a chat for a caller outside the orchestrator session
  // (the peer server's routes). Blocking. The window is the chat's, else the
  // job's; a Tavrin-driven turn runs on slot "a" with the chat's stored
  // CURRENT VERSIONS. The window still approves the turn's edits: only the
  // orchestrator's own sends hand that off.
  platform::Result<TurnResult> send_host_message(std::string job_id, std::string thread_id, std::string text,
                                                 std::string polish_directives,
                                                 std::optional<BackendModelConfig> model,
                                                 std::optional<std::string> workspace_root,
                                                 std::optional<CancellationToken> cancel_parent,
                                                 bool tavrin_driven) const;

  // The coding-mode turn behind send_as_user_on_slot (slot already "a" or
  // "b") and attach's opening turn. Blocking.
  platform::Result<TurnResult> run_coding_mode(std::string job_id, std::string thread_id, std::string text,
                                               std::string polish_directives,
                                               std::optional<BackendModelConfig> model, std::string slot,
                                               std::optional<platform::Json> deposit, CancellationToken work,
                                               bool tavrin_driven) const;

 private:
  platform::Result<AttachInfo> attach_now(const std::string& project_folder, const std::optional<BackendModelConfig>& model,
                                          const std::string& job_id, const std::optional<std::string>& initial_message,
                                          const CancellationToken& work) const;
  platform::Result<std::string> begin_prep_now(const std::string& job_id, const std::string& thread_id,
                                               const std::optional<std::string>& salience_query,
                                               const CancellationToken& work) const;
  void refresh_disk_pulse_after_turn(const std::string& job_id, bool skip) const;
  // What a coding turn that was stopped had done, read back from its chat
  // (its words and its calls with what each gave): the step sent again
  // after a pause is told of it.
  std::optional<std::string> stopped_attempt_of(const std::optional<std::string>& folder, const std::string& thread_id,
                                                const std::string& turn_id) const;
  platform::Result<PrepResearchResult> prep_research_now(const std::string& job_id, const std::string& thread_id,
                                                         const std::vector<std::string>& paths_to_read,
                                                         const std::vector<std::string>& search_strings,
                                                         const std::vector<std::string>& web_queries,
                                                         const std::vector<std::string>& code_questions,
                                                         const std::optional<BackendModelConfig>& model,
                                                         const CancellationToken& work) const;
  platform::Result<std::string> web_research_now(const std::vector<std::string>& queries,
                                                 const std::string& thread_id,
                                                 const std::optional<BackendModelConfig>& model,
                                                 const CancellationToken& work) const;

  app_shell::AppHandle app_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
  std::shared_ptr<const HostBackendServices> services_;
};

// The "b" slot for " B " and the like; "a" for anything else.
std::string normalize_coding_slot(std::string_view slot);

// The backend a job's runner hands to the session: the application's turn
// bus and backend services (defaults when none were put in the state).
platform::Result<std::shared_ptr<VireloHostBackend>> make_virelo_host_backend(const app_shell::AppHandle& app);

}  // namespace tavrin_host::backend
