#pragma once

// Runs one verification command (a build check, or a preview server) on the
// chat window's terminal core, so it shows in the window's terminal view
// like any command of the agent's, and judges and trims what it left.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "house_tools/terminal/runner.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace host_chat_turn::automatic_verification {

inline constexpr std::uint64_t BUILD_TIMEOUT_MS = 180'000;
inline constexpr std::uint64_t SERVER_TIMEOUT_MS = 90'000;
inline constexpr std::size_t DETAIL_MAX_LINES = 48;
inline constexpr std::size_t DETAIL_MAX_BYTES = 2400;
inline constexpr std::string_view PROGRESS_ACTION = "prep_activity";

// How long a build may run and a preview server may take to publish its
// address before it is stopped. The program keeps the defaults; tests
// shorten them.
struct VerificationLimits {
  std::chrono::milliseconds build{BUILD_TIMEOUT_MS};
  std::chrono::milliseconds server{SERVER_TIMEOUT_MS};
};
VerificationLimits& verification_limits();

// The window and lane the commands run in; from_app's rules for a missing
// label, thread or core.
struct VerificationRunner {
  app_shell::AppHandle app;
  std::string window_label;
  std::string thread_id;
};

// Runs the command in `dir` with stdin closed (a pseudo-terminal for a
// long-running server) and waits for its final boundary. A command still
// going when `timeout` ends is stopped with its process group and reported
// as an error, so a hanging build can never hold the turn's seal. The
// session stays in the window's core.
platform::Result<::terminal::boundary::TerminalBoundary> run_command(std::string_view command,
                                                                     const std::filesystem::path& dir,
                                                                     std::chrono::milliseconds timeout,
                                                                     const VerificationRunner& runner,
                                                                     bool long_running);

// "completed" (trimmed, any ASCII case) with no exit code or 0.
bool boundary_passed(const ::terminal::boundary::TerminalBoundary& boundary);

// The last 48 lines, trimmed; past 2,400 bytes its last 2,398 (cut at a
// character boundary) after "…" and a line feed.
std::string truncate_detail(std::string_view text);

// One "prep_activity" notice to the window that owns the body's chat; no bus
// drops it.
void notify(const std::shared_ptr<turn_bus::HostTurnDispatch>& bus, const app_shell::AppHandle& app,
            platform::Json body);

}  // namespace host_chat_turn::automatic_verification
