#pragma once

// The payloads a chat turn sends to its window and how they go out: the
// identifying body that opens each of them, the model settings attached to
// them, and the JSON forms of tool calls, usage and messages that feed items
// and traces carry. Sending never fails as the loop sees it.
//
// The model settings attached to a payload never carry an API key: the
// payload goes to the window and is mirrored to the remote gateway, and the
// window already holds its own keys.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/side_calls/side_call_feed.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/records/turn_request_records.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using turn_bus::records::HostTurnLlmOverlay;

inline constexpr std::string_view FEED_KIND = "project_host_feed";
inline constexpr std::string_view TURN_CONTEXT_KIND = "host_turn_context";
inline constexpr std::string_view SEAL_KIND = "seal_host_turn";

// Who a turn's payloads are about.
// The trimmed text, or none for a missing or blank one.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value);

struct TurnAddress {
  std::string job_id;
  std::string chat_id;
  bool tavrin_mode = false;
  std::optional<std::string> window_label;
  std::optional<std::string> slot;
};

// The side calls' payload base: one body for every payload of the turn.
inline Json base_body(std::string_view job_id, std::string_view thread_id, bool tavrin_mode,
                      const std::optional<std::string>& window_label, const std::optional<std::string>& slot) {
  return side_calls::feed_base_body(job_id, thread_id, tavrin_mode, window_label, slot);
}
Json base_body(const TurnAddress& address);

// Sets "workspaceRoot" to the trimmed root when it is not blank.
void stamp_workspace_root(Json& payload, const std::optional<std::string>& workspace_root);

// "project_host_feed" goes to the window's live feed; any other kind is a
// host-turn notify of that kind.
void dispatch_notify(const app_shell::AppHandle& app, turn_bus::HostTurnDispatch& bus, std::string_view kind,
                     Json payload, const std::optional<HostTurnLlmOverlay>& overlay);

// A feed payload: the base body, "sessionId", "turnId", "wakeIndex", "delta".
Json feed_payload(const TurnAddress& address, std::string_view session_id, std::string_view turn_id,
                  std::uint32_t wake_index, Json delta);

using side_calls::minted_request_delta;

Json transport_tool_calls_json(std::span<const llm::ToolCall> calls);
// {"id", "name", "arguments", "transportToolCallId"} per call.
Json expanded_calls_full_json(std::span<const house_tools::wire::ExpandedToolCall> calls);
// {"id", "name", "transportToolCallId"} per call.
Json expanded_calls_brief_json(std::span<const house_tools::wire::ExpandedToolCall> calls);

// {"prompt_tokens", "completion_tokens", "total_tokens", "cached_tokens",
// "cost"}.
Json usage_json(const llm::LlmUsage& usage);

// The messages of a request as the provider receives them, for traces.
Json messages_json_for_trace(const std::vector<llm::ChatMessage>& messages, std::string_view model);

}  // namespace host_chat_turn::loop
