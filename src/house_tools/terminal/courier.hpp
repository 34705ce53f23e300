#pragma once

// The result record of one terminal.run call (`TerminalCourier`): what goes
// back to the model as the tool result and what later wakes mint the call's
// receipt from. One builder per way a call can end: finished, condensed,
// cannot complete, and a call that was only a `cd`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/terminal/settlement.hpp"
#include "platform/json.hpp"
#include "terminal/boundary/boundary.hpp"

namespace house_tools::terminal {

inline constexpr std::string_view TERMINAL_RUN_NAME = "terminal.run";
inline constexpr std::string_view TERMINAL_WIRE_KIND = "terminal";
inline constexpr std::string_view CONDENSE_WITHHELD_ANSWER =
    "Large terminal output was withheld. The condense side call produced no summary.";

struct TerminalCourier {
  std::string id;
  std::string name = std::string(TERMINAL_RUN_NAME);
  std::string transport_tool_call_id;
  std::string command;
  std::string terminal_status;
  std::string terminal_reason;
  std::string cwd;
  std::string session_id;
  std::vector<std::string> detected_urls;
  std::vector<std::string> inspect_seats;
  std::string stdin_policy;
  std::string spawn_modality;
  std::string run_app_build_status;
  std::string terminal_intent;
  std::string stderr_text;
  bool live = false;
  std::string emitted_command;
  std::optional<std::uint32_t> pid;
  std::optional<std::int64_t> exit_code;
  std::string receipt_text;
  std::string stdout_text;
  std::string error;
  std::string result_classification;
  std::string followup_fix_command;
  std::string purpose_settlement;
  std::string summary;
  bool architecture_settled = false;

  // Keys in ascending byte order; optional members only under their rule.
  platform::Json to_value() const;
};

TerminalCourier mint_terminal_courier(std::string_view call_id, std::string_view command, std::string_view emitted,
                                      const ::terminal::boundary::TerminalBoundary& boundary,
                                      std::vector<std::string> inspect_seats,
                                      const std::optional<PurposeSettlement>& settlement);
TerminalCourier mint_terminal_condensed_courier(std::string_view call_id, std::string_view command,
                                                std::string_view emitted,
                                                const ::terminal::boundary::TerminalBoundary& boundary,
                                                std::string_view answer, std::string_view suggested);
TerminalCourier mint_terminal_cannot_complete_courier(std::string_view call_id, std::string_view command,
                                                      std::string_view emitted,
                                                      const ::terminal::boundary::TerminalBoundary& boundary,
                                                      std::string_view diagnosis, std::string_view hint);
TerminalCourier mint_settled_bind_cd_courier(std::string_view call_id, std::string_view directory);
TerminalCourier mint_settled_retarget_cd_courier(std::string_view call_id, std::string_view emitted,
                                                 std::string_view directory);

}  // namespace house_tools::terminal
