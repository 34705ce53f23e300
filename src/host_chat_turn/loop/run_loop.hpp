#pragma once

// One chat turn of the coding agent, wake by wake: the turn's set-up and
// first world, then for every wake the wake head, the streamed completion
// and the sorting of its reply; tool calls run as a tool round whose results
// fold back into the next wake's world, and a reply without tools ends the
// turn. Everything the user sees goes to the chat's window as feed items
// and host-turn notifies; the caller gets the turn's result.
//
// Runs on the turn's own thread; blocking work inside the helpers goes to
// the blocking pool. The turn's cancellation token is checked at every wake
// head, around the stream and around the tool round.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/loop/turn_result.hpp"
#include "host_chat_turn/loop/wake_stream.hpp"
#include "host_chat_turn/previous_turns/stored_thread_cache.hpp"
#include "host_chat_turn/quality_gate/run.hpp"
#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "turn_bus/feed_lane/stream_feed_lane.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/backend_model_config.hpp"

namespace host_chat_turn::loop {

// An ordinary turn re-wakes at most this many times in a row after replies
// with nothing usable (no text, no runnable call); each re-wake is a paid
// call, so a model stuck answering nothing fails the turn instead.
inline constexpr std::uint32_t EMPTY_REWAKE_LIMIT = 3;
inline constexpr std::string_view EMPTY_REPLIES_TEXT =
    "The model kept answering without text or a usable tool call, so the turn "
    "stopped after 3 retries.";
// The same end when the replies held tool calls that could not run: the
// last refusal follows, named by its tool, so the ending says why.
inline constexpr std::string_view UNRUNNABLE_CALLS_TEXT =
    "The model kept sending tool calls that could not run, so the turn stopped after 3 retries.";
inline constexpr std::size_t UNRUNNABLE_CALLS_SHOWN_CHARS = 400;  // of the last refusal
// Said to every call of a round, and the turn's failure, when no receipt
// families are installed.
inline constexpr std::string_view NO_RECEIPTS_TEXT = "Tool receipts are not available in this desktop build.";

// What the loop is built with: the tool routes, the receipt families, and
// waits that tests shorten.
struct LoopServices {
  // Taken from the application's state when not given here; without either
  // every call is refused as not available.
  std::optional<house_tools::dispatch::DispatchRoutes> routes;
  // Taken from the application's state when not given here.
  std::shared_ptr<const house_tools::receipts::ReceiptFamilies> families;
  WakeStreamSettings stream;
  side_calls::SideCallTimings side_timings;
  quality_gate::GateTimings gate_timings;
  // Maps the workspace before the preparation call as well. The program maps
  // it only after, so the call never knows whether the workspace has visible
  // files and never names files for the loop to read before the first wake;
  // set, the call may name them and the loop reads them.
  bool workspace_map_before_preparation = false;
  // The feed lanes' clock; the real one when null.
  turn_bus::feed_lane::LanePacer* pacer = nullptr;
  // The chats' stored turns kept between turns, shared by every turn these
  // services run.
  std::shared_ptr<previous_turns::StoredThreadCache> stored_threads =
      std::make_shared<previous_turns::StoredThreadCache>();
  // The chats' last requests' messages as sent, shared the same way.
  std::shared_ptr<WireMessageCache> wire_messages = std::make_shared<WireMessageCache>();
};

struct RunLoopInput {
  app_shell::AppHandle app;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::string lane_key;
  std::uint64_t turn_seq = 0;
  platform::runtime::CancellationToken cancel;
  std::string job_id;
  std::string chat_id;
  std::string text;
  std::string polish_directives;
  std::vector<std::string> attached_paths;
  std::optional<turn_bus::provider_seat::BackendModelConfig> llm;
  std::optional<std::string> window_label;
  std::optional<std::string> turn_id;
  std::optional<std::string> assistant_live_id;
  // The start time the turn's claim stored it with, kept by every later store.
  std::optional<std::string> started_at;
  // Whether the chat's thread was stored before the turn's claim stored it;
  // unknown when the claim stored nothing.
  std::optional<bool> thread_before_claim;
  std::optional<std::string> model_content;
  std::optional<std::string> workspace_root;
  std::optional<std::string> slot;
  std::optional<platform::Json> images;
  std::optional<platform::Json> settings;
  std::optional<platform::Json> deposit;
  llm::LlmUsage carried_usage;
  // From the start request's "mode": shapes the turn (its world, budget and
  // deposit) but never skips the user's approval of an edit.
  bool tavrin_mode = false;
  // Set only by the orchestrator's own code when it starts the turn, never
  // decoded from a request: the one flag that hands edit approval off.
  bool via_tavrin = false;
};

platform::Result<TurnResult> run_loop(RunLoopInput input, const LoopServices& services);

}  // namespace host_chat_turn::loop
