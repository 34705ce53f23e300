#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace llm {

using OptionalEndpoint = std::optional<std::string_view>;

// The maker's hosted model proxy: "/api/house/" anywhere, any letter case.
bool is_house_endpoint(OptionalEndpoint endpoint);
// The host, as libcurl parses the URL, is localhost, in 127.0.0.0/8, [::1]
// or 0.0.0.0 (which Linux routes to this machine); a URL with a user part or
// one libcurl refuses is never loopback.
bool is_loopback_endpoint(OptionalEndpoint endpoint);

// nullopt: post to OpenRouter.
std::optional<std::string> openai_compatible_url(OptionalEndpoint endpoint);
// true: OpenRouter extras (pinned model, routing, session id) go in the body.
bool openrouter_request_shape(OptionalEndpoint endpoint);

// The trimmed id, or the pinned id an alias stands for.
std::string openrouter_request_model(std::string_view model);

platform::Json seal_openrouter_provider(const std::optional<platform::Json>& preferences,
                                        std::string_view model);
platform::Json openrouter_ignore_coreweave();

// Removes "tool_choice" for model families that refuse it.
platform::Json apply_openrouter_request_compatibility(platform::Json body);
// Strips OpenRouter extras and joins text-only content arrays.
platform::Json flatten_to_generic_openai(platform::Json body);
// What flatten_to_generic_openai does to each message of "messages".
platform::Json flatten_openai_message_content(platform::Json message);

}  // namespace llm
