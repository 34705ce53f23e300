#include "host_chat_turn/loop/turn_entry.hpp"

#include <iostream>

#include "host_chat_turn/tool_round/cv_deposit.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

void store_deposit(chat_lanes::ChatLaneHost& lanes, std::string_view chat_id,
                   const std::optional<std::string>& workspace_root, const std::optional<Json>& deposit) {
  (void)lanes.set_current_versions_deposit(chat_id, deposit);
  if (workspace_root && !is_blank(*workspace_root)) {
    tool_round::persist_host_cv_to_brain(trim(*workspace_root), chat_id, deposit);
  }
}

void keep_result_deposit(chat_lanes::ChatLaneHost& lanes, std::string_view chat_id,
                         const std::optional<std::string>& workspace_root, bool tavrin_mode, const TurnResult& result) {
  if (!tavrin_mode) {
    store_deposit(lanes, chat_id, workspace_root, std::nullopt);
  } else if (result.status == TurnStatus::complete) {
    store_deposit(lanes, chat_id, workspace_root, result.current_versions_deposit);
  } else if (result.status == TurnStatus::cancelled && result.current_versions_deposit) {
    store_deposit(lanes, chat_id, workspace_root, result.current_versions_deposit);
  }
}

}  // namespace

platform::Result<TurnResult> run_host_chat_turn(const app_shell::AppHandle& app,
                                                turn_request::HostChatTurnRequest request, const LoopServices& services,
                                                const TurnEntryExtras& extras) {
  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return platform::fail(std::string(NO_TURN_BUS_TEXT));
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  const std::string chat_id(trim(request.thread_id));
  const std::string job_id(trim(request.job_id));
  const std::string text(trim(request.text));
  if (chat_id.empty()) return platform::fail(std::string(THREAD_REQUIRED_TEXT));
  if (text.empty()) return platform::fail(std::string(TEXT_REQUIRED_TEXT));

  const bool has_window = !is_blank(request.window_label);
  const std::string window_label(trim(request.window_label));
  if (has_window) bus->bind_chat_window(chat_id, window_label);
  const std::optional<std::string_view> root_view =
      request.workspace_root ? std::optional<std::string_view>(*request.workspace_root) : std::nullopt;
  if (auto bound = lanes->bind_chat_if_unbound(chat_id, root_view); !bound) return platform::fail(bound.error());
  // A turn of its own (no job above it) stops with the task that runs it, so
  // the program's exit stops it like the person's Stop.
  auto claimed = lanes->reclaim_chat_turn(
      chat_id, extras.cancel_parent ? extras.cancel_parent : std::optional(platform::runtime::this_task_token()));
  if (!claimed) return platform::fail(claimed.error());
  const std::optional<std::string> workspace_root = claimed->folder;
  if (has_window) {
    bus->set_window_ready_for_workspace(
        window_label, workspace_root ? std::optional<std::string_view>(*workspace_root) : std::nullopt);
  }
  std::optional<std::string> slot;
  if (extras.slot && !is_blank(*extras.slot)) slot = std::string(trim(*extras.slot));

  std::optional<Json> deposit;
  if (request.orchestrated) {
    if (request.current_versions_deposit && request.current_versions_deposit->is_object()) {
      deposit = request.current_versions_deposit;
    } else if (auto stored = lanes->current_versions_deposit(chat_id)) {
      deposit = std::move(stored);
    } else if (workspace_root && !is_blank(*workspace_root)) {
      deposit = tool_round::load_host_cv_from_brain(trim(*workspace_root), chat_id);
    }
  }

  RunLoopInput input{app};
  input.bus = bus;
  input.lanes = lanes;
  input.lane_key = chat_id;
  input.turn_seq = claimed->turn_seq;
  input.cancel = claimed->token;
  input.job_id = job_id;
  input.chat_id = chat_id;
  input.text = text;
  input.polish_directives = extras.polish_directives;
  input.attached_paths = request.attached_paths;
  input.llm = request.backend;
  if (has_window) input.window_label = window_label;
  if (!is_blank(request.turn_id)) input.turn_id = request.turn_id;
  if (!is_blank(request.assistant_live_id)) input.assistant_live_id = request.assistant_live_id;
  input.model_content = request.model_content;
  input.workspace_root = workspace_root;
  input.slot = slot;
  input.images = request.images;
  input.settings = request.wake_tool_prefs;
  input.deposit = std::move(deposit);
  input.carried_usage = extras.carried_usage;
  input.tavrin_mode = request.orchestrated;
  input.via_tavrin = extras.via_tavrin;

  platform::Result<TurnResult> result = run_loop(std::move(input), services);
  if (result) keep_result_deposit(*lanes, chat_id, workspace_root, request.orchestrated, *result);
  // The lane's sequence number tells whose turn it is: the window binding
  // goes only when this turn's lane ended (here, at the seal or by a stop)
  // and no newer turn on the chat has claimed the lane and its window.
  const bool ended_here = lanes->finish_turn(chat_id, claimed->turn_seq);
  if (ended_here || !lanes->is_generating(chat_lanes::identity::LaneId::chat(chat_id))) {
    bus->unbind_chat_window(chat_id);
  }
  return result;
}

void LoopTurnRunner::run_host_chat_turn(const app_shell::AppHandle& app, turn_request::HostChatTurnRequest request) {
  auto result = loop::run_host_chat_turn(app, std::move(request), services_);
  if (!result) std::cerr << "[desktop] chat turn did not run: " << result.error() << '\n';
}

}  // namespace host_chat_turn::loop
