#pragma once

// The one entry through which a chat turn runs a wake's house tool calls.
// Calls run strictly in the model's order, one at a time. Each passes the
// stop check, the repeated-request guard, the catalogue lookup and the
// folder gate, then goes to its family's route; consecutive workspace queries
// run as one search and consecutive file mutations as one batch. Every call
// leaves exactly one courier and one event in the returned record, whatever
// happens to it; the round itself never fails.
//
// Runs on the turn's own thread; reads and queries wait for their job on the
// blocking pool. Approval of file edits is skipped only on the loop's own
// typed flags (its hand-off flag, or a turn the orchestrator drives), never
// on JSON: the turn context object may carry what a window, the peer server
// or the gateway sent, so its "viaTavrin" does not decide it here.

#include <optional>
#include <string>
#include <vector>

#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/wire/same_request_streak.hpp"

namespace house_tools::dispatch {

inline constexpr std::string_view NO_LANE_HOST_TEXT = "Chat lane host is not registered.";
// A request refused once the streak has seen it this many times in a row.
inline constexpr std::uint32_t REPEAT_LIMIT = 3;

struct HouseToolRound {
  app_shell::AppHandle app;
  DispatchTurn turn;
  // Passed on to the routes (the edit approval request starts from a copy).
  Json turn_context = Json::object();
  platform::runtime::CancellationToken cancel;
  std::vector<ExpandedToolCall> calls;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus;
  std::optional<std::string> window_label;
  bool hand_off = false;
  // Set by the loop for a turn the Tavrin orchestrator drives.
  bool orchestrated = false;
  // The turn's messages so far, where earlier reads and writes left file
  // bodies hanging; the file tools take an omitted path from them. None: no
  // body hangs.
  const std::vector<llm::ChatMessage>* messages = nullptr;
};

// The chat lane host comes from the application's state. The streak is the
// turn's and is updated for every call that ran.
HouseExecuteOut execute_house_tools(const HouseToolRound& round, const DispatchRoutes& routes,
                                    wire::SameRequestStreak& streak);

}  // namespace house_tools::dispatch
