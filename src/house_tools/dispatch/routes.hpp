#pragma once

// The routes of the tool families that other parts of the house tools own:
// the agent terminal, the file mutations, research and analysis, the
// user-facing tools and MCP calls. The dispatcher reaches each through one of
// these interfaces; a route that is not bound answers every call with a
// failure that says so, never with a success.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"
#include "house_tools/side_calls/side_call_ledger.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "llm/chat_wire.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/backend_model_config.hpp"
#include "workspace_files/paths/chat_binding.hpp"

namespace house_tools::dispatch {

// What the dispatcher itself reads of the turn.
struct DispatchTurn {
  std::string thread_id;
  std::string turn_id;
  std::vector<std::string> attached_paths;
  // The turn's model selection: the tools' own model side calls ask the same
  // model with the same key. A blank model means they ask nothing.
  turn_bus::provider_seat::BackendModelConfig model;
  // The MCP servers configured for this wake, as the front end sent them.
  std::vector<Json> mcp_servers;
  // The folder tree of the latest workspace map of the turn (may be empty):
  // workspace research shows it to the model that picks what to read.
  std::string folder_tree;
  // The person's account token for the maker's analysis service (their
  // "quorvexAuth" sign-in); empty when they are not signed in.
  std::string analysis_token;
};

// What every route of one round may read. Lives as long as the round.
struct RoundScope {
  const app_shell::AppHandle& app;
  const DispatchTurn& turn;
  // The loop's execute request for the wake; the ask tool reads its
  // "viaTavrin" and "assistantContent".
  const Json& turn_context;
  const platform::runtime::CancellationToken& cancel;
  const std::shared_ptr<turn_bus::HostTurnDispatch>& bus;
  const std::shared_ptr<chat_lanes::ChatLaneHost>& lanes;
  const std::optional<workspace_files::paths::ChatBinding>& binding;
  const RunContext& run_context;
  // The turn's messages so far; none when the caller has none.
  const std::vector<llm::ChatMessage>* messages = nullptr;
};

// One terminal_run as the agent terminal runs it.
struct TerminalRunRequest {
  std::string call_id;
  std::string command;
  std::string cwd;
  std::string main_folder;
};

struct TerminalRunOutcome {
  // The terminal courier; the dispatcher sets the call's identity on it.
  Json courier = Json::object();
  // The event's observation of the run.
  Json observation = Json::object();
  bool failed = false;
  // The chat's terminal folder after the run, when it moved.
  std::optional<std::string> new_cwd;
  // A person stopped the command from a window (the Terminal panel) while
  // the turn ran on: it reads as stopped by them, as a stopped turn's does.
  bool stopped_by_person = false;
};

// A round's runner on the window's terminal core.
class TerminalRunner {
 public:
  virtual ~TerminalRunner() = default;
  virtual platform::Result<TerminalRunOutcome> execute_terminal(const TerminalRunRequest& request) = 0;
};

class TerminalRoute {
 public:
  virtual ~TerminalRoute() = default;
  // None when the window label or the thread id is blank or the window has no
  // terminal core. The terminal tool's side calls are recorded in `ledger`.
  virtual std::shared_ptr<TerminalRunner> runner_for_round(const RoundScope& scope,
                                                           const std::optional<std::string>& window_label,
                                                           const side_calls::SharedSideCallLedger& ledger) = 0;
  // terminal_send and terminal_stop; appends one courier and one event.
  virtual void execute_terminal_control(const ExpandedToolCall& call, TerminalRunner* runner,
                                        HouseExecuteOut& out) = 0;
};

// The file-mutation batch, with the window's edit approval.
class MutationRoute {
 public:
  virtual ~MutationRoute() = default;
  virtual void execute_mutation_batch(const std::vector<ExpandedToolCall>& calls, bool skip_approval,
                                      const RoundScope& scope, HouseExecuteOut& out) = 0;
};

// One call of a single-call family; appends one courier and one event, and
// whatever side calls it made.
class CallRoute {
 public:
  virtual ~CallRoute() = default;
  // Whether this route runs calls of `family`; a route that serves only some
  // of its families says so, and the others stay unoffered and refused.
  virtual bool serves(wire::ToolKind family) const {
    (void)family;
    return true;
  }
  virtual void execute(const ExpandedToolCall& call, wire::ToolKind family, const RoundScope& scope,
                       HouseExecuteOut& out) = 0;
};

struct DispatchRoutes {
  std::shared_ptr<const WorkspaceToolRunner> workspace;  // reads and queries
  std::shared_ptr<TerminalRoute> terminal;
  std::shared_ptr<MutationRoute> mutation;
  std::shared_ptr<CallRoute> research;  // web and codebase research
  std::shared_ptr<CallRoute> analysis;  // the maker's workspace analysis
  std::shared_ptr<CallRoute> user;      // whiteboard, ask, snippets, skills
  std::shared_ptr<CallRoute> browser;   // the agent browser
  std::shared_ptr<CallRoute> mcp;

  // Whether a call of the house tool `house_name` reaches a bound route. The
  // model is offered only these tools: a call without a route would cost a
  // paid round trip for a refusal.
  bool routes(std::string_view house_name) const;
  // The route of a single-call family, when one is bound and serves it.
  CallRoute* call_route(wire::ToolKind family) const;
};

// Both terminal families answer with it when the chat's window has no
// terminal core.
inline constexpr std::string_view NO_TERMINAL_CORE_TEXT = "No native terminal core for this window.";

// "Tool `{name}` is not available in this desktop build." for a call whose
// route is not bound.
std::string route_not_available_text(const ExpandedToolCall& call);

}  // namespace house_tools::dispatch
