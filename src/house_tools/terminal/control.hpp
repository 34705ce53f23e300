#pragma once

// What the agent does with commands that stay alive: the TERMINAL STATUS
// board shown before every wake (the chat's terminal folder and its live
// sessions by slot), and the control tool behind "terminal_send" and
// "terminal_stop", which picks a live session by id, by board slot or as the
// only one, and writes input to it or stops it.
//
// The board and the tool list sessions the same way (the chat's live
// sessions without dependency-repair follow-ups), so a slot read on the
// board names the same session as long as the live set has not changed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/terminal/runner.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "terminal/core/core.hpp"

namespace house_tools::terminal {

using ::terminal::core::TerminalBoardLiveSession;

inline constexpr std::string_view CONTROL_WIRE_KIND = "terminal_control";
inline constexpr std::string_view NO_LIVE_SESSION_TEXT = "No live terminal session.";
inline constexpr std::size_t BOARD_COMMAND_CHARS = 48;

// Drops dependency-repair sessions and follow-up fixes, keeping the order.
// In this header for its test of which sessions are kept.
std::vector<TerminalBoardLiveSession> board_live_for_core(std::vector<TerminalBoardLiveSession> rows);

// The chat's board rows; empty on every miss.
std::vector<TerminalBoardLiveSession> live_terminal_board_sessions(const app_shell::AppHandle& app,
                                                                   const std::optional<std::string>& window_label,
                                                                   std::string_view thread_id);

std::string truncate_board_command(std::string_view command);
// In this header for its table of cases.
std::string format_live_control_rows(const std::vector<TerminalBoardLiveSession>& rows);
// In this header for its table of cases.
platform::Result<std::string> resolve_board_control_session(const std::vector<TerminalBoardLiveSession>& rows,
                                                            std::string_view requested);

// The "TERMINAL STATUS" block, or nothing when there is no live session and
// no folder to show. The turn loop seats it (wake-order seat 2) or, on
// nothing, removes the earlier one.
// In this header for its tests of the block's exact text.
std::optional<std::string> mint_terminal_status_board(const std::vector<TerminalBoardLiveSession>& rows,
                                                      std::string_view cwd);
// The same for a chat: its rows and its remembered terminal folder, else its
// main bound folder.
std::optional<std::string> host_terminal_status_board(const app_shell::AppHandle& app,
                                                      const std::optional<std::string>& window_label,
                                                      std::string_view thread_id);

// "session_id", else "sessionId": trimmed text, or a number in decimal (a
// fraction cut towards zero, saturating at the ends of the 64-bit range).
// In this header for its table of numbers.
std::string control_session_arg(const platform::Json& arguments);

// The "input" of terminal_send exactly as the model gave it: its line end is
// what submits a line to a prompt. Empty when absent or not a text.
// In this header for its edge cases.
std::string control_input_arg(const platform::Json& arguments);

// "stop" for terminal_stop, "send" for everything else.
// In this header for its edge cases.
std::string control_verb(std::string_view tool_name);

// Writes input to, or stops, the session the call names, and appends the
// call's courier and event to `out`. `runner` is absent when the chat's
// window has no terminal core.
void execute_terminal_control(const dispatch::ExpandedToolCall& call, NativeTerminalCoreRunner* runner,
                              dispatch::HouseExecuteOut& out);

}  // namespace house_tools::terminal
