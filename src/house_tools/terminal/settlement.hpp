#pragma once

// What a finished command means. Some runs the program recognises as a
// success by itself (a verification that exited 0, an app that came up);
// verification runs that did not, and app starts whose build failed, are
// settled by one side call that condenses the output, names the clean
// command and classifies the result.

#include <optional>
#include <string>
#include <string_view>

#include "house_tools/terminal/side_calls.hpp"
#include "platform/json.hpp"
#include "terminal/boundary/boundary.hpp"

namespace house_tools::terminal {

inline constexpr std::string_view DEPENDENCY_STORE_CORRUPTION = "dependency_store_corruption";
// Output lines a settlement question carries at most.
inline constexpr std::size_t SETTLEMENT_OUTPUT_LINES = 1500;

struct PurposeSettlement {
  std::string result_classification;
  std::string followup_fix_command;
  std::string sanitized_command;
  std::string answer;
  bool operator==(const PurposeSettlement&) const = default;
};

bool architecture_owns_success(const ::terminal::boundary::TerminalBoundary& boundary);
bool terminal_command_uses_purpose_side_call(const ::terminal::boundary::TerminalBoundary& boundary);
PurposeSettlement typed_success_settlement();

// In this header for its tests of the bounded output.
platform::Json settlement_prompt(std::string_view command, const ::terminal::boundary::TerminalBoundary& boundary);
// In this header for its table of replies.
std::optional<PurposeSettlement> parse_purpose_settlement(const platform::Json& reply);
std::optional<PurposeSettlement> settle_terminal_purpose(std::string_view command,
                                                         const ::terminal::boundary::TerminalBoundary& boundary,
                                                         const SideCallHook& hook);

// "Sought: …" and "Found: …", each only when not blank.
std::string format_purpose_settlement_block(const PurposeSettlement& settlement);
std::string mint_purpose_settlement_receipt(std::string_view command,
                                            const ::terminal::boundary::TerminalBoundary& boundary,
                                            const PurposeSettlement& settlement);

}  // namespace house_tools::terminal
