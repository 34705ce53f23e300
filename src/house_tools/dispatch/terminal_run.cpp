// The terminal_run call as a round dispatches it. The command runs through
// house_tools/terminal/run_tool.cpp (behind dispatch::TerminalRunner, in
// route.cpp), which calls back here for the brain store folders and the
// empty-command text, so that both refuse the same commands in the same words.

#include "house_tools/dispatch/terminal_run.hpp"

#include "house_tools/dispatch/couriers.hpp"
#include "platform/fs/fs.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/shell_jail/path_policy.hpp"

namespace house_tools::dispatch {

namespace {

class DispatchBrainFolders final : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override {
    return workspace_brain::workspace_brain_data_dir_for_root(root);
  }
};

void refuse_terminal_run(const ExpandedToolCall& call, std::string_view text, HouseExecuteOut& out) {
  out.results.push_back(terminal_error_courier(call, text));
  out.tool_events.push_back(reject_event(call, text));
}

bool inside_folder(const std::string& folder, const std::filesystem::path& candidate) {
  if (folder.empty()) return false;
  auto contained = platform::fs::is_contained(std::filesystem::path(folder), candidate);
  return contained && *contained;
}

}  // namespace

const workspace_files::paths::BrainDataFolders& brain_store_folders() {
  static const DispatchBrainFolders FOLDERS;
  return FOLDERS;
}

Json terminal_error_courier(const ExpandedToolCall& call, std::string_view error) {
  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(family_wire_kind(ToolKind::TerminalRun));
  courier["command"] = arg_string(call.arguments, "command");
  courier["error"] = std::string(error);
  courier["terminalStatus"] = "failed";
  return courier;
}

std::string terminal_working_folder(const std::optional<std::filesystem::path>& stored,
                                    const workspace_files::paths::ChatBinding& binding) {
  if (stored && stored->is_absolute()) {
    if (auto canonical = platform::fs::canonicalize_existing_prefix(*stored)) {
      bool inside = inside_folder(binding.main.folder, *canonical);
      for (const auto& attached : binding.attached) inside = inside || inside_folder(attached.folder, *canonical);
      if (inside) return platform::fs::path_to_text_lossy(*canonical);
    }
  }
  return binding.main.folder;
}

void execute_terminal_run(const ExpandedToolCall& call, const RoundScope& scope, TerminalRunner* runner,
                          HouseExecuteOut& out) {
  const std::string command = arg_string(call.arguments, "command");
  if (command.empty()) return refuse_terminal_run(call, EMPTY_COMMAND_TEXT, out);
  const workspace_files::paths::ChatBinding& binding = *scope.binding;

  // Judged from where it will run: a `cd` of an earlier command moved it.
  const std::string cwd = terminal_working_folder(scope.lanes->terminal_cwd(scope.turn.thread_id), binding);
  const auto verdict = workspace_files::shell_jail::shell_jail_verdict(brain_store_folders(), command, binding, cwd);
  if (verdict.kind == workspace_files::shell_jail::ShellJailVerdict::Kind::deny) {
    return refuse_terminal_run(call, verdict.reason, out);
  }
  if (runner == nullptr) return refuse_terminal_run(call, NO_TERMINAL_CORE_TEXT, out);

  auto ran = runner->execute_terminal(
      TerminalRunRequest{.call_id = call.id, .command = command, .cwd = cwd, .main_folder = binding.main.folder});
  if (!ran && scope.cancel.is_cancelled()) {
    // Stopped while it ran: the model and the card are told it was stopped,
    // not that the command failed.
    Json courier = stopped_courier(call, stopped_call_text());
    courier["command"] = command;
    courier["terminalStatus"] = "stopped";
    out.results.push_back(std::move(courier));
    out.tool_events.push_back(stopped_event(call, stopped_call_text()));
    return;
  }
  if (!ran) return refuse_terminal_run(call, ran.error(), out);

  if (ran->new_cwd) (void)scope.lanes->set_terminal_cwd(scope.turn.thread_id, std::filesystem::path(*ran->new_cwd));

  Json courier = std::move(ran->courier);
  if (!courier.is_object()) courier = Json::object();
  courier["id"] = call.id;
  courier["name"] = call.name;
  courier["transportToolCallId"] = call.transport_tool_call_id;
  courier["emittedArguments"] = call.arguments;
  const Json* receipt = platform::find_member(courier, "receiptText");
  const std::string receipt_text = receipt != nullptr && receipt->is_string() ? receipt->get<std::string>() : "";
  out.results.push_back(courier);

  // A command the stop (or the program's way out, which ends every session)
  // cut short keeps what it printed, and says it was stopped and by whom; so
  // does one the person stopped from the Terminal panel while the turn ran on.
  const bool stopped = scope.cancel.is_cancelled() || ran->stopped_by_person;
  const std::string why(scope.cancel.is_cancelled() ? stopped_call_text() : STOPPED_BY_USER_TEXT);
  if (stopped) {
    out.results.back()["stopped"] = true;
    out.results.back()["error"] = why;
  }

  Json event = Json::object();
  event["id"] = call.id;
  event["name"] = call.name;
  event["args"] = call.arguments;
  event["status"] = stopped ? "stopped" : ran->failed ? "error" : "done";
  event["label"] = stopped      ? wire::stopped_label(ToolKind::TerminalRun)
                   : ran->failed ? tool_face_label(call, std::string_view(receipt_text))
                                 : tool_face_label(call, {});
  if (stopped) event["error"] = why;
  event["result"] = receipt_text;
  event["observation"] = std::move(ran->observation);
  event["metadata"] = Json{{"workspaceRuntime", true}, {"chatResearchTerminal", true}};
  out.tool_events.push_back(stamp_wire_kind(std::move(event), family_wire_kind(ToolKind::TerminalRun)));
}

}  // namespace house_tools::dispatch
