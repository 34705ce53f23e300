#include "gateway/maker/maker_calls.hpp"

#include <iostream>

#include "gateway/maker/install_id.hpp"
#include "llm/provider_errors.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/json.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace gateway::maker {

platform::Result<void> post_maker_json(std::string_view path, std::string body,
                                       const std::optional<std::string>& bearer, std::chrono::milliseconds timeout) {
  const std::string base = llm::current_endpoints().maker_web_base;
  const auto url = llm::maker_service_url(base, path);
  if (!url) return platform::fail("The maker's web service address must be https: " + base);
  platform::http::Request request;
  request.method = "POST";
  request.url = *url;
  request.headers.push_back({"content-type", "application/json"});
  if (bearer) request.headers.push_back({"authorization", "Bearer " + *bearer});
  request.body = std::move(body);
  request.total_timeout = timeout;
  auto response = platform::http::send(request);
  if (!response) return platform::fail(response.error().message);
  if (response->status < 200 || response->status > 299) {
    return platform::fail(std::to_string(response->status) + " " +
                          std::string(llm::http_reason_phrase(static_cast<std::uint16_t>(response->status))) + ": " +
                          std::string(platform::text::take_chars(response->body, 240)));
  }
  return {};
}

namespace {

// {"desktopInstallId", "idToken"} in that order.
std::string install_wire_record(std::string_view install_id, std::string_view id_token) {
  platform::OrderedJson record = platform::OrderedJson::object();
  record["desktopInstallId"] = std::string(install_id);
  record["idToken"] = std::string(platform::text::trim(id_token));
  return record.dump(-1, ' ', false, platform::OrderedJson::error_handler_t::replace);
}

platform::Result<void> post_referral_qualify(std::string_view install_id, std::string_view id_token) {
  const std::string token(platform::text::trim(id_token));
  return post_maker_json(REFERRAL_QUALIFY_PATH, install_wire_record(install_id, token), token, INSTALL_CALL_TIMEOUT);
}

}  // namespace

platform::Result<std::string> bind_desktop_install(std::string_view id_token) {
  const std::string token(platform::text::trim(id_token));
  if (token.empty()) return platform::fail(std::string(MISSING_SESSION_TEXT));
  auto id = ensure_desktop_install_id();
  if (!id) return id;
  VV_TRY(post_maker_json(INSTALL_BIND_PATH, install_wire_record(*id, token), token, INSTALL_CALL_TIMEOUT));
  return *id;
}

void qualify_promo_referral(std::string_view id_token) {
  std::string token(platform::text::trim(id_token));
  if (token.empty()) return;
  auto id = ensure_desktop_install_id();
  if (!id) {
    std::cerr << "[desktop-install] " << id.error() << "\n";
    return;
  }
  auto spawned = platform::runtime::spawn("referral", [install_id = *id, token = std::move(token)] {
    try {
      if (auto sent = post_referral_qualify(install_id, token); !sent) {
        std::cerr << "[desktop-install] referral qualify failed: " << sent.error() << "\n";
      }
    } catch (...) {
      std::cerr << "[desktop-install] referral qualify failed: unexpected error\n";
    }
  });
  if (!spawned) std::cerr << "[desktop-install] referral qualify failed: " << spawned.error() << "\n";
}

}  // namespace gateway::maker
