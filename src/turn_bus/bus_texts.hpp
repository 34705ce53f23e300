#pragma once

// Event names and the fixed texts of the turn bus, in one place.

#include <cstdint>
#include <string>
#include <string_view>

namespace turn_bus {

inline constexpr std::string_view REQUEST_EVENT = "virelo://host-turn-request";
inline constexpr std::string_view NOTIFY_EVENT = "virelo://host-turn-notify";
inline constexpr std::string_view FEED_EVENT = "virelo://host-turn-feed";
inline constexpr std::string_view KILL_EVENT = "virelo://host-turn-kill";

// Remote fan-out actions.
inline constexpr std::string_view FANOUT_REQUEST = "host_turn_request";
inline constexpr std::string_view GATE_SETTLED = "host_turn_gate_settled";
inline constexpr std::string_view FANOUT_FEED = "project_host_feed";
inline constexpr std::string_view FANOUT_KILL = "host_turn_kill";

// The root a window announces when it has no folder.
inline constexpr std::string_view NO_WORKSPACE_SENTINEL = "__virelo_no_workspace__";

inline constexpr std::string_view PENDING_LOCK_POISONED_TEXT = "Host turn pending lock poisoned.";
inline constexpr std::string_view REPLY_CHANNEL_CLOSED_TEXT = "Host turn reply channel closed before reply.";
inline constexpr std::string_view REQUEST_ID_REQUIRED_TEXT = "requestId is required.";
inline constexpr std::string_view NO_OWNING_WINDOW_TEXT =
    "Host turn request has no windowLabel / chatId / jobId owning window.";
// The caller's own token stopped the wait.
inline constexpr std::string_view STOPPED_TEXT = "stopped";

std::string no_worker_ready_text(std::string_view label);
std::string window_not_available_text(std::string_view label);
std::string emit_failed_text(std::string_view detail);
std::string timed_out_text(std::uint64_t timeout_ms, std::string_view action);
std::string no_pending_request_text(std::string_view request_id);
std::string no_window_for_chat_text(std::string_view chat_id);
std::string no_window_for_job_text(std::string_view job_id);

}  // namespace turn_bus
