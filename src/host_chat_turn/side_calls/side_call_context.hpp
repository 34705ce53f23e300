#pragma once

// What the side calls read of a chat turn: ids, model settings, the wake's
// messages and the workspace map texts. The turn loop fills it from its
// coding context; the side calls only read it.
//
// The waits of the side calls are gathered in SideCallTimings so that tests
// can shrink them; production code takes the defaults.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/structured_completion.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::side_calls {

struct SideCallContext {
  std::string session_id;
  std::string thread_id;
  std::string turn_id;

  std::string provider;
  std::string model;
  std::string api_key;
  std::optional<std::string> endpoint;
  // The turn's provider routing preferences, passed on to streamed requests.
  std::optional<platform::Json> provider_preferences;

  // The wake's messages, seated context included.
  std::vector<llm::ChatMessage> messages;
  // The bound folder's workspace map, and the same followed by the attached
  // folders' sections.
  std::string workspace_map_text;
  std::string workspace_map_text_with_attached;
  // Set once the workspace map step has found visible files.
  bool has_visible_files = false;

  llm::OptionalEndpoint endpoint_view() const {
    if (!endpoint) return std::nullopt;
    return std::string_view(*endpoint);
  }
};

// The one error text with which a stopped turn ends a side call's caller.
inline constexpr std::string_view CANCELLED_TEXT = "cancelled";
inline bool is_cancelled_text(std::string_view error) { return error == CANCELLED_TEXT; }

// A model is named and something can carry the request: a non-blank
// endpoint, or a non-blank key. An OpenAI-compatible provider needs the
// endpoint itself.
bool side_call_provider_runnable(const SideCallContext& context);

inline constexpr std::chrono::milliseconds CONDENSE_TIMEOUT{8'000};
inline constexpr std::chrono::milliseconds BAILOUT_TIMEOUT{12'000};

struct SideCallTimings {
  std::chrono::milliseconds condense_timeout = CONDENSE_TIMEOUT;
  std::chrono::milliseconds bailout_timeout = BAILOUT_TIMEOUT;
  // Divides the preparation call's proof-of-life wait; its events still name
  // the production milliseconds.
  unsigned proof_of_life_divisor = 1;
  // Retry pauses and the stream's own waits.
  llm::CompletionTuning completion{};
};

}  // namespace host_chat_turn::side_calls
