#pragma once

// After an orchestrated turn changed files, the turn checks the result
// without the model: it builds the project that holds the changes, then,
// for a Vite or Next front end, opens its preview page and collects what the
// page raised (render_phase.hpp), and records the outcomes for the turn
// receipt's "verificationReceipts" (build record first). Each check's
// progress reaches the chat window as "prep_activity" notices ({"kind":
// "build_check" | "render_check", "phase": "running" | "done" | "error",
// "threadId"}). It never fails: a missing lane host, folder binding, root
// folder, terminal core or profile only means fewer records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::automatic_verification {

inline constexpr std::string_view BUILD_RECORD_KIND = "automatic_build_check";
inline constexpr std::string_view BUILD_PASSED_TEXT = "Automatic build check passed.";
inline constexpr std::string_view BUILD_FAILED_TEXT = "Automatic build check failed.";

std::vector<platform::Json> run_automatic_verification(const app_shell::AppHandle& app,
                                                       const std::optional<std::string>& window_label,
                                                       std::string_view thread_id,
                                                       const std::vector<platform::Json>& mutation_receipts,
                                                       const std::vector<platform::Json>& tool_results);

}  // namespace host_chat_turn::automatic_verification
