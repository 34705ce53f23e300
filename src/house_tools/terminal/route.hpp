#pragma once

// The agent terminal as the dispatcher's terminal route. Each round gets a
// runner on the chat window's terminal core (none without a window label, a
// thread id or a core) together with the round's side-call hook: the
// terminal tool's model side calls ask the turn's model, land in the round's
// ledger and show on the chat's live feed. terminal_run goes through
// `execute_terminal`; terminal_send and terminal_stop through the control
// tool.

#include <memory>
#include <optional>
#include <string>

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/side_calls/side_call_ledger.hpp"
#include "house_tools/terminal/runner.hpp"
#include "house_tools/terminal/side_call_issue.hpp"

namespace house_tools::terminal {

inline constexpr std::string_view SIDE_CALL_FEED_KIND = "side_call";

class AgentTerminalRoute final : public dispatch::TerminalRoute {
 public:
  explicit AgentTerminalRoute(side_calls::StructuredTraceMinter mint_trace);

  std::shared_ptr<dispatch::TerminalRunner> runner_for_round(const dispatch::RoundScope& scope,
                                                             const std::optional<std::string>& window_label,
                                                             const side_calls::SharedSideCallLedger& ledger) override;

  // `runner` is one this route made for the round, or none.
  void execute_terminal_control(const dispatch::ExpandedToolCall& call, dispatch::TerminalRunner* runner,
                                dispatch::HouseExecuteOut& out) override;

 private:
  side_calls::StructuredTraceMinter mint_trace_;
};

}  // namespace house_tools::terminal
