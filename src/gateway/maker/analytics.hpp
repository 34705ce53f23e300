#pragma once

// The usage event of a human chat turn, "desktop_message_sent": the time, the
// install id, a salted hash of the model key in use (never the key) and a few
// fixed facts about the program; no message text, no workspace content. It
// is sent only while the person leaves "Send usage analytics" on, and only to
// the maker's https address. Fire and forget: a failure is one "[analytics]"
// line on standard error.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host_chat_turn/turn_request/turn_request.hpp"
#include "house_tools/analysis/maker_settings.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gateway::maker {

inline constexpr std::string_view KEY_HASH_SALT = "vudod-uvuvedari-r4e:";
inline constexpr std::string_view APP_SURFACE = "desktop";
inline constexpr std::string_view DESKTOP_VERSION = "0.1.0";

// The first 32 hex digits of SHA-256(salt + trimmed key); none for a blank key.
std::optional<std::string> key_hash(std::string_view api_key);
// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits as needed.
std::string client_created_at(std::chrono::system_clock::time_point now);
platform::Json desktop_message_sent_event(std::chrono::system_clock::time_point now,
                                          const std::optional<std::string>& install_id,
                                          const std::optional<std::string>& key_hash, std::string_view version);

struct MakerReportServices {
  std::function<house_tools::analysis::MakerSettings()> settings = house_tools::analysis::current_maker_settings;
  std::function<platform::Result<std::string>()> install_id;
  std::string version = std::string(DESKTOP_VERSION);
};

// What the turn start calls for every human turn.
class MakerServiceReports final : public host_chat_turn::turn_request::MakerReports {
 public:
  explicit MakerServiceReports(MakerReportServices services = {});
  void report_usage(std::string api_key) override;
  void report_referral(std::string id_token) override;

 private:
  MakerReportServices services_;
};

}  // namespace gateway::maker
