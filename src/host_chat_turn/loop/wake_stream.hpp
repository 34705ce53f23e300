#pragma once

// One wake's streamed completion with tools, tried up to three times: a
// failure that is neither a stop nor an HTTP error the provider will give
// again is retried after a short wait, or as long as the provider's
// Retry-After asks, that a stop cuts short. The window is told each wait.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/loop/stream_delta.hpp"
#include "host_chat_turn/loop/wire_message_cache.hpp"
#include "llm/chat_wire.hpp"
#include "llm/stream_completion.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::loop {

inline constexpr int WAKE_STREAM_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds WAKE_RETRY_WAIT{750};
inline constexpr double WAKE_TEMPERATURE = 0.2;
inline constexpr std::string_view STOPPED_TEXT = "stopped";
inline constexpr std::string_view COMPLETION_FAILED_TEXT = "completion failed";

inline bool is_stopped_text(std::string_view error) { return error == STOPPED_TEXT; }

// Tests shorten the waits; the product takes the defaults.
struct WakeStreamSettings {
  llm::StreamTuning tuning;
  std::chrono::milliseconds retry_wait = WAKE_RETRY_WAIT;
};

struct WakeRequest {
  std::string model;
  std::string api_key;
  std::string session_id;
  std::optional<std::string> endpoint;
  std::optional<platform::Json> tool_choice;
  std::optional<platform::Json> provider_preferences;
  // Shared, never changed once the request is made: the last wake's store
  // keeps the same list for the chat's next turn instead of a copy of it.
  std::shared_ptr<const std::vector<llm::ChatMessage>> messages = std::make_shared<std::vector<llm::ChatMessage>>();
  std::vector<platform::Json> tools;
};

// A wake's request body as sent (`text`), and as JSON without its messages
// (`json`, whose "messages" is empty). The completion's raw request body
// gets the messages only once the stream is back, so that copying every
// earlier message is no part of the wait before the request goes out.
struct WakeBody {
  platform::Json json;
  // Shared with every attempt's request.
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const WireForms> messages;

  // Puts the messages as sent into `body`'s "messages".
  void attach_messages(platform::Json& body) const;
};

// The chat's earlier messages come from `messages` as they were last sent,
// so only new or changed ones are mapped and written.
WakeBody wake_request_body(const WakeRequest& request, WireMessageCache& messages, std::string_view chat_id);

platform::Result<llm::ToolsCompletion> stream_coding_wake(const WakeRequest& request, const WakeBody& body,
                                                          StreamDeltaHandler& handler,
                                                          const platform::runtime::CancellationToken& stream_token,
                                                          const platform::runtime::CancellationToken& turn_token,
                                                          const WakeStreamSettings& settings);

}  // namespace host_chat_turn::loop
