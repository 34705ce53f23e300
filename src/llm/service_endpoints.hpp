#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace llm {

// Where model calls go. Production values are the constants below; a
// whole-process run may move them with VUDOVOVEVIZ_OPENROUTER_BASE,
// VUDOVOVEVIZ_HOUSE_BASE, VUDOVOVEVIZ_SITE_ADDRESS, VUDOVOVEVIZ_SCENE_BASE,
// VUDOVOVEVIZ_SEARCH_PAGE_BASE, VUDOVOVEVIZ_BROKER_URL,
// VUDOVOVEVIZ_ANALYSIS_BASE and VUDOVOVEVIZ_MAKER_WEB_BASE, and tests point
// them at a server on 127.0.0.1 with set_endpoints.
inline constexpr std::string_view SCENE_BASE = "https://vudovoveviz.app/api/whiteboard";
inline constexpr std::string_view SEARCH_PAGE_BASE = "https://html.duckduckgo.com";
inline constexpr std::string_view BROKER_URL = "wss://vudovoveviz.app/relay";
inline constexpr std::string_view ANALYSIS_BASE = "https://quorvex.vudovoveviz.app";
inline constexpr std::string_view MAKER_WEB_BASE = "https://vudovoveviz.app";

struct Endpoints {
  // Scheme and host of OpenRouter's API, without a trailing slash.
  std::string openrouter_base;
  // The maker's hosted model proxy; holds "/api/house/" so that it is
  // recognised as the house endpoint.
  std::string house_base;
  // Sent as "HTTP-Referer" to OpenRouter.
  std::string site_address;
  // The maker's scene service that draws whiteboard scenes; the user's
  // OpenRouter key travels in its request body, so scene_service_url() only
  // ever takes this production address or one on this machine.
  std::string scene_base = std::string(SCENE_BASE);
  // Scheme and host of the public HTML search results page that web research
  // posts its lookups to, without a trailing slash.
  std::string search_page_base = std::string(SEARCH_PAGE_BASE);
  // The relay broker of remote control, used when the front end's
  // configuration names none.
  std::string broker_url = std::string(BROKER_URL);
  // Scheme and host of the maker's workspace analysis service, without a
  // trailing slash; the upload's bearer token goes to this host only.
  std::string analysis_base = std::string(ANALYSIS_BASE);
  // Scheme and host of the maker's web services (usage analytics, install
  // binding and referral), without a trailing slash.
  std::string maker_web_base = std::string(MAKER_WEB_BASE);

  bool operator==(const Endpoints&) const = default;
};

inline constexpr std::string_view OPENROUTER_BASE = "https://openrouter.ai";
inline constexpr std::string_view HOUSE_BASE = "https://vudovoveviz.app/api/house/v1";
inline constexpr std::string_view SITE_ADDRESS = "https://vudovoveviz.app";
inline constexpr std::string_view OPENROUTER_CHAT_COMPLETIONS_PATH = "/api/v1/chat/completions";
inline constexpr std::string_view OPENROUTER_MODELS_PATH = "/api/v1/models";
inline constexpr std::string_view SCENE_SERVICE_PATH = "/drawScenes";

inline constexpr const char* OPENROUTER_BASE_VARIABLE = "VUDOVOVEVIZ_OPENROUTER_BASE";
inline constexpr const char* HOUSE_BASE_VARIABLE = "VUDOVOVEVIZ_HOUSE_BASE";
inline constexpr const char* SITE_ADDRESS_VARIABLE = "VUDOVOVEVIZ_SITE_ADDRESS";
inline constexpr const char* SCENE_BASE_VARIABLE = "VUDOVOVEVIZ_SCENE_BASE";
inline constexpr const char* SEARCH_PAGE_BASE_VARIABLE = "VUDOVOVEVIZ_SEARCH_PAGE_BASE";
inline constexpr const char* BROKER_URL_VARIABLE = "VUDOVOVEVIZ_BROKER_URL";
inline constexpr const char* ANALYSIS_BASE_VARIABLE = "VUDOVOVEVIZ_ANALYSIS_BASE";
inline constexpr const char* MAKER_WEB_BASE_VARIABLE = "VUDOVOVEVIZ_MAKER_WEB_BASE";

// The production values, each replaced by its variable when that is set and
// not blank.
// In this header also for tests that start from what the environment gives.
Endpoints endpoints_from_environment();

// The process-wide value; read from the environment on first use.
Endpoints current_endpoints();
void set_endpoints(Endpoints endpoints);

// OpenRouter's chat-completions URL under the current base.
std::string openrouter_chat_completions_url();
// OpenRouter's model catalogue under the current base.
std::string openrouter_models_url();
// The scene service's "/drawScenes" URL under the current base, when that
// base is the production one or an address on this machine (the tests'
// fake); none for any other, which is never sent a key.
std::optional<std::string> scene_service_url();

// The address of `path` under one of the maker's bases, when that base is
// "https://" with a host. Plain http is accepted only for a base on
// 127.0.0.1 and only while tests have switched it on: the program itself
// never sends the maker's calls unencrypted.
std::optional<std::string> maker_service_url(std::string_view base, std::string_view path);
// Whether `url` is "{base}/..." for a base that maker_service_url accepts:
// the scheme and host (and port) must match exactly.
bool is_under_maker_base(std::string_view url, std::string_view base);
// Test-only: lets maker_service_url accept http on 127.0.0.1.
void allow_loopback_http_for_tests(bool allowed);

}  // namespace llm
