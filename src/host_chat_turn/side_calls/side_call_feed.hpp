#pragma once

// Live-feed pushes of the side calls: the payload base that every feed and
// notify item of a turn carries, and the push through the turn bus.
//
// The "llm" object of a payload is the model selection's public view: it
// says whether keys are set and never carries them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "platform/json.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/backend_model_config.hpp"

namespace host_chat_turn::side_calls {

inline constexpr std::string_view FEED_KIND = "project_host_feed";

// Where a turn's feed items go and what every one of them says about the turn.
struct FeedRoute {
  app_shell::AppHandle app;
  // None: nothing is sent.
  std::shared_ptr<turn_bus::HostTurnDispatch> bus;
  std::string job_id;
  std::optional<std::string> window_label;
  std::optional<std::string> tavrin_slot;
  std::optional<turn_bus::provider_seat::BackendModelConfig> overlay;
  bool tavrin_driven = false;
};

// "jobId", "threadId" and "chatId", "mode" ("human" or "tavrin"),
// "tavrinDriven", and "windowLabel" (trimmed) and "tavrinSlot" (trimmed,
// lower-cased) when given and not blank.
platform::Json feed_base_body(std::string_view job_id, std::string_view thread_id, bool tavrin_driven,
                              const std::optional<std::string>& window_label,
                              const std::optional<std::string>& tavrin_slot);

// The base with "sessionId", "turnId", "wakeIndex" and "delta".
platform::Json side_call_feed_payload(const FeedRoute& route, const SideCallContext& context,
                                      std::uint64_t wake_index, platform::Json delta);

// Adds "llm" when the turn has a model selection and pushes the item on the
// bus's feed; without a bus nothing happens.
void push_side_call_feed(const FeedRoute& route, platform::Json payload);

// {"kind": "minted_request", "model"} over the extra object.
platform::Json minted_request_delta(std::string_view model, platform::Json extra);

}  // namespace host_chat_turn::side_calls
