#pragma once

// A session's state at one moment (`TerminalBoundary`) and its JSON form, the
// one place that form is written. Every reader of terminal packets relies on
// the fourteen keys and their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "terminal/markers/markers.hpp"

namespace terminal::boundary {

namespace status {
inline constexpr std::string_view RUNNING = "running";
inline constexpr std::string_view BLOCKED_FOR_INPUT = "blocked_for_input";
inline constexpr std::string_view READY_BACKGROUND = "ready_background";
inline constexpr std::string_view COMPLETED = "completed";
inline constexpr std::string_view FAILED = "failed";
inline constexpr std::string_view STOPPED = "stopped";
inline constexpr std::string_view DETACHED = "detached";
inline constexpr std::string_view CANNOT_COMPLETE = "cannot_complete";
}  // namespace status

namespace reason {
inline constexpr std::string_view PROCESS_EXITED = "process_exited";
inline constexpr std::string_view STOPPED = "stopped";
inline constexpr std::string_view FORCE_BACKGROUNDED = "force_backgrounded";
inline constexpr std::string_view STDIN_QUIET_AFTER_OUTPUT = "stdin_quiet_after_output";
inline constexpr std::string_view RUN_APP_BUILD_FAILED = "run_app_build_failed";
inline constexpr std::string_view APP_URL_DETECTED = "app_url_detected";
inline constexpr std::string_view LONG_RUNNING_READY_TIMEOUT = "long_running_ready_timeout";
inline constexpr std::string_view RUNNING_BOUNDARY_TIMEOUT = "running_boundary_timeout";
}  // namespace reason

inline constexpr std::string_view BUILD_STATUS_READY = "ready";
inline constexpr std::string_view BUILD_STATUS_FAILED = "failed";
inline constexpr std::string_view STDIN_OPEN = "open";
inline constexpr std::string_view STDIN_CLOSED = "closed";
inline constexpr std::string_view MODALITY_PTY = "pty_server";
inline constexpr std::string_view MODALITY_PIPE = "pipe_finite";

// "running", "blocked_for_input" and "ready_background": the session stays in
// its core and its watcher keeps watching.
bool is_live_status(std::string_view status);
// "completed", "failed" and "stopped".
bool is_finished_status(std::string_view status);

struct TerminalBoundary {
  std::string status;
  std::string reason;
  std::string command;
  std::string cwd;
  std::string session_id;
  std::string intent;
  std::optional<std::int32_t> exit_code;
  std::vector<std::string> detected_urls;
  std::string recent_output;
  std::string run_app_build_status;
  std::vector<markers::RunAppBuildError> run_app_build_errors;
  std::string stdin_policy = std::string(STDIN_CLOSED);
  std::string spawn_modality = std::string(MODALITY_PIPE);
  std::optional<std::uint32_t> pid;
};

// The reason a status stands where it stands; derived, never stored.
std::string derive_reason(std::string_view status, std::string_view build_status, bool has_urls);

// The fourteen keys from "status" to "pid", always all present.
platform::OrderedJson to_json(const TerminalBoundary& boundary);

// {"text": receipt, "boundary": record}, written without white space; the
// receipt is minted with the record's own command as the emitted one.
std::string packet_json(const TerminalBoundary& boundary);

// Whether a first boundary lets a caller move on: false only for a "running"
// record whose intent is not "process_monitor".
bool host_execute_boundary_is_ready(const TerminalBoundary& boundary);

}  // namespace terminal::boundary
