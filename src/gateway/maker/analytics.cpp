#include "gateway/maker/analytics.hpp"

#include <cstdio>
#include <iostream>

#include "gateway/maker/install_id.hpp"
#include "gateway/maker/maker_calls.hpp"
#include "platform/hashes/hashes.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"

namespace gateway::maker {

std::optional<std::string> key_hash(std::string_view api_key) {
  const std::string_view key = platform::text::trim(api_key);
  if (key.empty()) return std::nullopt;
  auto digest = platform::hashes::sha256_hex(std::string(KEY_HASH_SALT) + std::string(key));
  if (!digest) return std::nullopt;
  return digest->substr(0, 32);
}

std::string client_created_at(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const auto secs = floor<seconds>(sys_time<nanoseconds>(nanoseconds(ns)));
  const auto fraction = ns - duration_cast<nanoseconds>(secs.time_since_epoch()).count();
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(secs - day);
  char head[40];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  std::string out = head;
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
    std::string text = digits;
    if (fraction % 1'000'000 == 0) {
      text.resize(3);
    } else if (fraction % 1'000 == 0) {
      text.resize(6);
    }
    out += "." + text;
  }
  return out + "+00:00";
}

platform::Json desktop_message_sent_event(std::chrono::system_clock::time_point now,
                                          const std::optional<std::string>& install_id,
                                          const std::optional<std::string>& hash, std::string_view version) {
  const std::string created = client_created_at(now);
  platform::Json identity{{"accountUserId", nullptr},
                          {"activeKeyHash", hash ? platform::Json(*hash) : platform::Json(nullptr)},
                          {"anonymousInstallId", nullptr},
                          {"desktopInstallId", install_id ? platform::Json(*install_id) : platform::Json(nullptr)},
                          {"hasOpenRouterKey", hash.has_value()},
                          {"userClass", "free_anon"}};
  platform::Json app{{"appSurface", APP_SURFACE},
                     {"desktopVersion", version},
                     {"hasWorkspace", true},
                     {"platform", "linux"},
                     {"workspaceMode", "local"}};
  return platform::Json{{"app", std::move(app)},
                        {"clientCreatedAt", created},
                        {"day", created.substr(0, 10)},
                        {"eventType", "desktop_message_sent"},
                        {"identity", std::move(identity)}};
}

MakerServiceReports::MakerServiceReports(MakerReportServices services) : services_(std::move(services)) {
  if (!services_.install_id) services_.install_id = ensure_desktop_install_id;
}

void MakerServiceReports::report_usage(std::string api_key) {
  // The person's switch is read for every turn: turning it off stops the
  // very next event.
  if (services_.settings && !services_.settings().analytics_enabled) return;
  const std::optional<std::string> hash = key_hash(api_key);
  api_key.clear();
  std::optional<std::string> install_id;
  if (auto id = services_.install_id()) install_id = std::move(*id);
  auto spawned = platform::runtime::spawn(
      "analytics", [hash, install_id, version = services_.version] {
        try {
          const platform::Json body =
              desktop_message_sent_event(std::chrono::system_clock::now(), install_id, hash, version);
          auto sent = post_maker_json(ANALYTICS_EVENT_PATH,
                                      body.dump(-1, ' ', false, platform::Json::error_handler_t::replace),
                                      std::nullopt, ANALYTICS_TIMEOUT);
          if (!sent) std::cerr << "[analytics] desktop message_sent not recorded: " << sent.error() << "\n";
        } catch (...) {
          std::cerr << "[analytics] desktop message_sent not recorded: unexpected error\n";
        }
      });
  if (!spawned) std::cerr << "[analytics] desktop message_sent not recorded: " << spawned.error() << "\n";
}

void MakerServiceReports::report_referral(std::string id_token) { qualify_promo_referral(id_token); }

}  // namespace gateway::maker
