#pragma once

// The one entry through which a chat turn runs: the request is checked, the
// chat bound to its window and folder and its lane claimed (which gives the
// turn its cancellation token), the wake loop runs, the CURRENT VERSIONS
// deposit it hands back is stored, and the lane and window binding are
// released whatever the loop returned.
//
// Claiming and running are two steps so that the start command can claim on
// its own thread before it answers "started" and run the rest on the turn
// task: a stop that follows the answer then always finds the turn's lane.
//
// The release also tells the lanes the turn's last store (and its deposit)
// is written, which the chat's next turn and its history commands wait for.
//
// The window binding is released only while the lane still belongs to this
// turn: a turn that a newer one on the same chat displaced must not unbind
// the newer turn's window.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/loop/run_loop.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"

namespace host_chat_turn::loop {

inline constexpr std::string_view NO_TURN_BUS_TEXT = "Host turn dispatch is not available.";
inline constexpr std::string_view NO_LANE_HOST_TEXT = "Chat lane host is not available.";
inline constexpr std::string_view THREAD_REQUIRED_TEXT = "thread_id is required for host chat turn.";
inline constexpr std::string_view TEXT_REQUIRED_TEXT = "host chat turn text is required.";

// What the start command's request adds to the loop's inputs.
struct TurnEntryExtras {
  std::string polish_directives;
  std::optional<platform::runtime::CancellationToken> cancel_parent;
  llm::LlmUsage carried_usage;
  std::optional<std::string> slot;
  // The orchestrator's own road sets this in code; no request JSON reaches
  // it. It hands the turn's edit approval off to the orchestrator.
  bool via_tavrin = false;
  // A takeover's turn (Tavrin Lite, the Designer) takes its chat over as an
  // orchestrated one does, rather than waiting for the chat to be free.
  bool takes_over_chat = false;
};

// A turn that holds its chat's lane, from the claim to the release.
class ClaimedTurn final : public turn_request::ClaimedChatTurn {
 public:
  // Checks the request, binds the chat to its window and (when unbound) its
  // folder, claims the chat's lane and marks the window ready. A binding made
  // before a failed claim stays until the chat's next turn.
  static platform::Result<std::unique_ptr<ClaimedTurn>> claim(const app_shell::AppHandle& app,
                                                              turn_request::HostChatTurnRequest request,
                                                              LoopServices services, TurnEntryExtras extras = {});

  ClaimedTurn(const ClaimedTurn&) = delete;
  ClaimedTurn& operator=(const ClaimedTurn&) = delete;
  // A turn that never ran gives its lane and window binding back.
  ~ClaimedTurn() override;

  // The rest of the turn: the deposit, the wake loop, the deposit it hands
  // back, then the release. Runs once.
  platform::Result<TurnResult> run_to_end();
  // run_to_end with its result dropped (the window sees everything through
  // events); a turn that could not run is written to stderr.
  void run() override;

 private:
  explicit ClaimedTurn(app_shell::AppHandle app) : app_(std::move(app)) {}
  // The chat's earlier turn may still be making its last store (a Stop, or
  // this turn's claim, ended it a moment ago, or its seal went before a huge
  // answer was stored). This turn reads the chat's history and adds to it
  // only once that is done, so it sees that turn whole and is stored after
  // it. Bounded; a stop of this turn ends the wait.
  void wait_for_earlier_turns();
  void release();
  // The turn's first store (TurnState::claim_chat); false when another
  // instance of the program runs a turn of the chat.
  bool claim_stored_chat();

  app_shell::AppHandle app_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes_;
  turn_request::HostChatTurnRequest request_;
  LoopServices services_;
  TurnEntryExtras extras_;
  std::string chat_id_;
  std::string job_id_;
  std::string text_;
  std::optional<std::string> window_label_;
  chat_lanes::BeginTurnOutcome lane_;
  std::optional<std::string> started_at_;
  std::optional<bool> thread_before_claim_;
  bool released_ = false;
};

// Claims and runs a turn on the calling thread.
platform::Result<TurnResult> run_host_chat_turn(const app_shell::AppHandle& app,
                                                turn_request::HostChatTurnRequest request, const LoopServices& services,
                                                const TurnEntryExtras& extras = {});

// The start command's runner.
class LoopTurnRunner : public turn_request::ChatTurnRunner {
 public:
  explicit LoopTurnRunner(LoopServices services) : services_(std::move(services)) {}
  platform::Result<std::unique_ptr<turn_request::ClaimedChatTurn>> claim_host_chat_turn(
      const app_shell::AppHandle& app, turn_request::HostChatTurnRequest request) override;

 private:
  LoopServices services_;
};

}  // namespace host_chat_turn::loop
