#include "host_chat_turn/loop/turn_entry.hpp"

#include <iostream>
#include <memory>
#include <vector>

#include "host_chat_turn/tool_round/cv_deposit.hpp"
#include "host_chat_turn/turn_record/turn_state.hpp"
#include "host_chat_turn/world/one_shot_world.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_files/watcher/followed_folders.hpp"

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

// A turn may work in folders that no window watches: the peer server's and
// the command line's turns have no window at all, and a window watches only
// its own root, not the folders attached to its chat. Following each of them
// for the turn lets every tool round learn what changed without walking the
// whole folder.
std::vector<std::shared_ptr<void>> follow_turn_folders(const app_shell::AppHandle& app,
                                                       chat_lanes::ChatLaneHost& lanes, std::string_view chat_id,
                                                       const std::optional<std::string>& workspace_root) {
  std::vector<std::string> folders;
  if (workspace_root && !is_blank(*workspace_root)) folders.emplace_back(trim(*workspace_root));
  if (auto binding = lanes.supervisor()->binding(chat_id)) {
    for (const auto& attached : binding->attached) folders.push_back(attached.folder);
  }
  std::vector<std::shared_ptr<void>> followed;
  for (const auto& folder : folders) {
    if (auto handle = workspace_files::watcher::follow_folder_changes(folder, app)) followed.push_back(std::move(handle));
  }
  return followed;
}

}  // namespace

platform::Result<std::unique_ptr<ClaimedTurn>> ClaimedTurn::claim(const app_shell::AppHandle& app,
                                                                   turn_request::HostChatTurnRequest request,
                                                                   LoopServices services, TurnEntryExtras extras) {
  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return platform::fail(std::string(NO_TURN_BUS_TEXT));
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  const std::string chat_id(trim(request.thread_id));
  const std::string text(trim(request.text));
  if (chat_id.empty()) return platform::fail(std::string(THREAD_REQUIRED_TEXT));
  if (text.empty()) return platform::fail(std::string(TEXT_REQUIRED_TEXT));

  std::optional<std::string> window_label;
  if (!is_blank(request.window_label)) window_label = std::string(trim(request.window_label));
  if (window_label) bus->bind_chat_window(chat_id, *window_label);
  const std::optional<std::string_view> root_view =
      request.workspace_root ? std::optional<std::string_view>(*request.workspace_root) : std::nullopt;
  if (auto bound = lanes->bind_chat_if_unbound(chat_id, root_view); !bound) return platform::fail(bound.error());
  // A turn of its own (no job above it) runs among the program's tasks and
  // stops with them, so the program's exit stops it like the person's Stop.
  const std::optional<platform::runtime::CancellationToken> parent =
      extras.cancel_parent ? extras.cancel_parent : std::optional(platform::runtime::process_tasks().token());
  chat_lanes::BeginTurnOutcome lane;
  if (request.orchestrated || extras.takes_over_chat) {
    // An orchestrated turn takes its chat over: whatever ran there stops.
    auto claimed = lanes->reclaim_chat_turn(chat_id, parent);
    if (!claimed) return platform::fail(claimed.error());
    lane = std::move(*claimed);
  } else {
    // A message runs only in a free chat, whoever sent it; one that arrives
    // while another turn runs waits a moment for its end, and is refused
    // when it goes on, never cutting it off.
    auto grace = app.get<turn_request::BusyChatGrace>();
    auto claimed =
        lanes->claim_free_chat_turn(chat_id, parent, grace ? grace->grace : turn_request::BUSY_CHAT_GRACE);
    if (!claimed) return platform::fail(claimed.error());
    if (!*claimed) return platform::fail(std::string(turn_request::CHAT_BUSY_TEXT));
    lane = std::move(**claimed);
  }

  std::unique_ptr<ClaimedTurn> turn(new ClaimedTurn(app));
  turn->bus_ = std::move(bus);
  turn->lanes_ = std::move(lanes);
  turn->chat_id_ = chat_id;
  turn->job_id_ = std::string(trim(request.job_id));
  turn->text_ = text;
  turn->window_label_ = std::move(window_label);
  turn->lane_ = std::move(lane);
  if (is_blank(request.turn_id)) request.turn_id = world::mint_turn_id();
  turn->request_ = std::move(request);
  turn->services_ = std::move(services);
  turn->extras_ = std::move(extras);
  // Stored running, with its owner, before anything is waited on, so every
  // desktop on the home sees the chat taken. Another instance's running
  // turn holds the chat against a message; a takeover goes on regardless.
  if (!turn->claim_stored_chat() && !turn->request_.orchestrated && !turn->extras_.takes_over_chat) {
    return platform::fail(std::string(turn_request::CHAT_BUSY_TEXT));
  }
  if (turn->window_label_) {
    const std::optional<std::string>& root = turn->lane_.folder;
    turn->bus_->set_window_ready_for_workspace(
        *turn->window_label_, root ? std::optional<std::string_view>(*root) : std::nullopt);
  }
  return turn;
}

bool ClaimedTurn::claim_stored_chat() {
  auto state = turn_record::TurnState::create(
      lane_.folder, chat_id_, text_, request_.model_content, request_.images,
      request_.backend ? request_.backend->model : std::string(), std::string(trim(request_.turn_id)));
  state.sent_by_orchestrator = extras_.via_tavrin;
  state.on_persist_failure = turn_record::window_notice_sink(app_, chat_id_);
  started_at_ = state.created_at;
  bool thread_created = false;
  const bool claimed = state.claim_chat(&thread_created);
  if (claimed) thread_before_claim_ = !thread_created;
  return claimed;
}

ClaimedTurn::~ClaimedTurn() {
  if (!released_) release();
}

// The lane's sequence number tells whose turn it is: the window binding goes
// only when this turn's lane ended (here, at the seal or by a stop) and no
// newer turn on the chat has claimed the lane and its window.
void ClaimedTurn::release() {
  released_ = true;
  // Everything the turn writes into the chat's history is written by now.
  lanes_->turn_stored(chat_id_, lane_.turn_seq);
  const bool ended_here = lanes_->finish_turn(chat_id_, lane_.turn_seq);
  if (ended_here || !lanes_->is_generating(chat_lanes::identity::LaneId::chat(chat_id_))) {
    bus_->unbind_chat_window(chat_id_);
  }
}

void ClaimedTurn::wait_for_earlier_turns() {
  const auto settled = lanes_->wait_for_stored_turns(chat_id_, lane_.token, lane_.turn_seq);
  if (!settled && settled.error() == platform::runtime::WaitError::TimedOut) {
    std::cerr << "[desktop] chat " << chat_id_ << ": the last turn was still being stored; this turn goes on\n";
  }
}

platform::Result<TurnResult> ClaimedTurn::run_to_end() {
  wait_for_earlier_turns();
  const std::optional<std::string>& workspace_root = lane_.folder;
  std::optional<std::string> slot;
  if (extras_.slot && !is_blank(*extras_.slot)) slot = std::string(trim(*extras_.slot));

  std::optional<Json> deposit;
  if (request_.orchestrated) {
    if (request_.current_versions_deposit && request_.current_versions_deposit->is_object()) {
      deposit = request_.current_versions_deposit;
    } else if (auto stored = lanes_->current_versions_deposit(chat_id_)) {
      deposit = std::move(stored);
    } else if (workspace_root && !is_blank(*workspace_root)) {
      deposit = tool_round::load_host_cv_from_brain(trim(*workspace_root), chat_id_);
    }
  }

  RunLoopInput input{app_};
  input.bus = bus_;
  input.lanes = lanes_;
  input.lane_key = chat_id_;
  input.turn_seq = lane_.turn_seq;
  input.cancel = lane_.token;
  input.job_id = job_id_;
  input.chat_id = chat_id_;
  input.text = text_;
  input.polish_directives = extras_.polish_directives;
  input.attached_paths = request_.attached_paths;
  input.llm = request_.backend;
  input.window_label = window_label_;
  if (!is_blank(request_.turn_id)) input.turn_id = request_.turn_id;
  if (!is_blank(request_.assistant_live_id)) input.assistant_live_id = request_.assistant_live_id;
  input.started_at = started_at_;
  input.thread_before_claim = thread_before_claim_;
  input.model_content = request_.model_content;
  input.workspace_root = workspace_root;
  input.slot = slot;
  input.images = request_.images;
  input.settings = request_.wake_tool_prefs;
  input.deposit = std::move(deposit);
  input.carried_usage = extras_.carried_usage;
  input.tavrin_mode = request_.orchestrated;
  input.via_tavrin = extras_.via_tavrin;

  const auto followed = follow_turn_folders(app_, *lanes_, chat_id_, workspace_root);
  platform::Result<TurnResult> result = run_loop(std::move(input), services_);
  if (result) keep_result_deposit(*lanes_, chat_id_, workspace_root, request_.orchestrated, *result);
  release();
  return result;
}

void ClaimedTurn::run() {
  auto result = run_to_end();
  if (!result) std::cerr << "[desktop] chat turn did not run: " << result.error() << '\n';
}

platform::Result<TurnResult> run_host_chat_turn(const app_shell::AppHandle& app,
                                                turn_request::HostChatTurnRequest request, const LoopServices& services,
                                                const TurnEntryExtras& extras) {
  auto turn = VV_TRY(ClaimedTurn::claim(app, std::move(request), services, extras));
  return turn->run_to_end();
}

platform::Result<std::unique_ptr<turn_request::ClaimedChatTurn>> LoopTurnRunner::claim_host_chat_turn(
    const app_shell::AppHandle& app, turn_request::HostChatTurnRequest request) {
  auto turn = VV_TRY(ClaimedTurn::claim(app, std::move(request), services_));
  return std::unique_ptr<turn_request::ClaimedChatTurn>(std::move(turn));
}

}  // namespace host_chat_turn::loop
