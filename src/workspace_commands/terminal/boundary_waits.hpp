#pragma once

// The payload of "virelo://terminal-boundary" and "virelo://terminal-completion"
// and the waits on a session's boundary and completion signals. The agent's
// terminal tool, the build checks and the remote gateway build their payloads
// and wait through these too.
//
// Every wait has a limit, and a wait on a window's session also ends when the
// window's core goes away: a wait never holds a worker for ever.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "terminal/boundary/payload.hpp"
#include "terminal/core/core.hpp"
#include "terminal/session/session.hpp"

namespace workspace_commands::terminal_commands {

inline constexpr std::string_view TERMINAL_BOUNDARY_EVENT = "virelo://terminal-boundary";
inline constexpr std::string_view TERMINAL_COMPLETION_EVENT = "virelo://terminal-completion";
inline constexpr std::string_view WAIT_LIMIT_TEXT =
    "The terminal session did not report within the wait limit; it is still running.";
inline constexpr std::string_view WINDOW_CLOSED_TEXT =
    "The window closed before the terminal session reported.";
inline constexpr std::string_view BOUNDARY_TAKEN_TEXT =
    "The terminal session's boundary packet was already taken by an earlier wait.";

// The events' payload, in the form every sender of them uses.
using terminal::boundary::TerminalBoundaryPayload;
using terminal::boundary::terminal_boundary_payload;
using terminal::boundary::to_json;

using TerminalSignal = terminal::session::PacketSignal;

// Takes the packet, or nothing when `limit` passes first. A limit of zero
// looks once without waiting. A taken packet is gone from the signal: a
// second wait gets the next one the session sets.
// In this header so that its tests can wait on a signal of their own.
std::optional<std::string> wait_terminal_boundary_on_signal_timeout(TerminalSignal& signal,
                                                                    std::chrono::milliseconds limit);

struct SignalWaitLimits {
  // The longest any wait lasts.
  std::chrono::milliseconds limit{std::chrono::minutes(30)};
  // How often a waiter looks whether its window is still there; a packet
  // wakes it at once regardless.
  std::chrono::milliseconds window_check{std::chrono::milliseconds(500)};
};

// Takes the packet, or WAIT_LIMIT_TEXT when the limit passes first. With a window
// core to watch, WINDOW_CLOSED_TEXT once that core is gone and no packet came.
// The caller's handle keeps the signal alive; the core is only watched.
// In this header so that its tests can wait on a signal of their own.
platform::Result<std::string> wait_terminal_boundary_on_signal(
    std::shared_ptr<TerminalSignal> signal, const SignalWaitLimits& limits = {},
    std::optional<std::weak_ptr<const void>> window_core = std::nullopt);

enum class SignalKind { boundary, completion };

// Looks the session up in the core under its lock (released before the
// wait), then waits on its signal while the core lives: the handle given
// in is dropped first, so a waiter never keeps a closed window's core. A
// session sets its boundary once: once a wait has taken it, a later boundary
// wait answers BOUNDARY_TAKEN_TEXT at once instead of waiting for nothing.
platform::Result<std::string> await_session_signal(terminal::core::SharedTerminalCore core,
                                                   std::string_view session_id, SignalKind kind,
                                                   const SignalWaitLimits& limits);

}  // namespace workspace_commands::terminal_commands
