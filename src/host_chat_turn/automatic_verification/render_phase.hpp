#pragma once

// The render half of automatic verification: after the build check, the
// project's preview (a server the turn already started, else the project's
// own preview command on the window's terminal core) is opened by the
// browser's render check, and what the page raised becomes one
// "automatic_render_check" record, reported to the window as "prep_activity"
// notices of kind "render_check". Every problem is a failed record, never a
// failed turn; a preview server this phase started is stopped again.

#include <memory>
#include <string_view>
#include <vector>

#include "browser/render_check/render_check.hpp"
#include "host_chat_turn/automatic_verification/profiles.hpp"
#include "host_chat_turn/automatic_verification/verification_commands.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::automatic_verification {

inline constexpr std::string_view RENDER_RECORD_KIND = "automatic_render_check";
inline constexpr std::uint64_t RENDER_CHECK_TIMEOUT_MS = 25'000;

void run_render_phase(const app_shell::AppHandle& app, const std::shared_ptr<turn_bus::HostTurnDispatch>& bus,
                      std::string_view thread_id, const VerificationRunner& runner, const BuildProfile& profile,
                      const std::vector<platform::Json>& tool_results, std::vector<platform::Json>& records);

}  // namespace host_chat_turn::automatic_verification
