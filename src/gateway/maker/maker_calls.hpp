#pragma once

// The calls to the maker's web services: the usage event of a chat turn, the
// binding of this install to the person's account and the referral check.
// They go only to the maker's https base (VUDOVOVEVIZ_MAKER_WEB_BASE may move
// it; plain http only on 127.0.0.1 in tests) and carry no workspace content
// and no model key.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace gateway::maker {

inline constexpr std::string_view ANALYTICS_EVENT_PATH = "/api/analytics/event";
inline constexpr std::string_view INSTALL_BIND_PATH = "/api/desktop/install-bind";
inline constexpr std::string_view REFERRAL_QUALIFY_PATH = "/api/desktop/referral-qualify";
inline constexpr std::string_view MISSING_SESSION_TEXT = "Missing account session";
inline constexpr std::chrono::milliseconds ANALYTICS_TIMEOUT{8'000};
inline constexpr std::chrono::milliseconds INSTALL_CALL_TIMEOUT{12'000};

// POSTs `body` as JSON to `path` under the maker's web base. A status
// outside 2xx fails with "{code} {reason}: " and the first 240 characters of
// the body; a transport failure with the client's text.
platform::Result<void> post_maker_json(std::string_view path, std::string body,
                                       const std::optional<std::string>& bearer, std::chrono::milliseconds timeout);

// "virelo_bind_desktop_install": the install id once the service took it.
platform::Result<std::string> bind_desktop_install(std::string_view id_token);
// Fire and forget: nothing without a token; failures are one
// "[desktop-install] ..." line on standard error.
void qualify_promo_referral(std::string_view id_token);

}  // namespace gateway::maker
