#pragma once

// The one entry through which a chat turn runs: the request is checked, the
// chat bound to its window and folder and its lane claimed (which gives the
// turn its cancellation token), the wake loop runs, the CURRENT VERSIONS
// deposit it hands back is stored, and the lane and window binding are
// released whatever the loop returned.
//
// The window binding is released only while the lane still belongs to this
// turn: a turn that a newer one on the same chat displaced must not unbind
// the newer turn's window.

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
};

platform::Result<TurnResult> run_host_chat_turn(const app_shell::AppHandle& app,
                                                turn_request::HostChatTurnRequest request, const LoopServices& services,
                                                const TurnEntryExtras& extras = {});

// The start command's runner: each turn runs run_host_chat_turn and drops its
// result (the window sees everything through events).
class LoopTurnRunner : public turn_request::ChatTurnRunner {
 public:
  explicit LoopTurnRunner(LoopServices services) : services_(std::move(services)) {}
  void run_host_chat_turn(const app_shell::AppHandle& app, turn_request::HostChatTurnRequest request) override;

 private:
  LoopServices services_;
};

}  // namespace host_chat_turn::loop
