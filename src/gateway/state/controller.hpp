#pragma once

// The one application-wide object behind remote control: the configuration
// the user enabled, the link status, the worker and its channels, the
// registry of remote commands in flight, and the model settings each window
// pushed for remote use (memory only).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "gateway/commands/inflight.hpp"
#include "gateway/state/inbox.hpp"
#include "gateway/state/timings.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "turn_bus/gateway_link.hpp"

namespace gateway::state {

inline constexpr std::string_view CONFIG_REQUIRED_TEXT = "Gateway config is required when enabling remote control.";
inline constexpr std::string_view TUNNEL_ID_REQUIRED_TEXT = "Gateway config `tunnelId` is required.";
inline constexpr std::string_view STATUS_EVENT = "gateway://status-changed";

struct GatewayConfig {
  std::string tunnel_id;
  std::string device_name;
  std::string device_secret;
  std::string broker_url;
  std::optional<std::string> broker_secret;
  std::string platform;

  static const platform::json_record::RecordReader<GatewayConfig>& json_reader();
};

struct GatewayPublicState {
  bool enabled = false;
  GatewayConnectionStatus status = GatewayConnectionStatus::disabled;
  std::optional<std::string> tunnel_id;
  // {"enabled", "status", "tunnelId", "error": null} in that order.
  platform::OrderedJson to_json() const;
};

// Blanks trimmed; an empty label is "main".
std::string normalize_window_label(std::string_view label);

class GatewayController final : public turn_bus::GatewayLink,
                                public std::enable_shared_from_this<GatewayController> {
 public:
  explicit GatewayController(GatewayTimings timings = {});
  ~GatewayController() override;

  // turn_bus::GatewayLink
  void fanout_host_turn(std::string_view action, const platform::Json& body) override;
  std::optional<platform::Json> session_credentials_for(std::string_view window_label) override;

  void set_session_credentials(std::optional<platform::Json> credentials, std::optional<std::string_view> window_label);
  std::shared_ptr<commands::GatewayInflight> inflight() const { return inflight_; }
  GatewayPublicState public_state();
  platform::Result<GatewayPublicState> set_enabled(const app_shell::AppHandle& app, bool enabled,
                                                   std::optional<GatewayConfig> config);
  platform::Result<void> send_presence(platform::Json payload);
  void shutdown();

  const GatewayTimings& timings() const { return timings_; }
  std::uint64_t generation();
  // Tests: waits until every worker this controller started has ended.
  bool wait_workers_ended(std::chrono::milliseconds limit);

 private:
  void stop_worker_locked();
  void run_forwarder(app_shell::AppHandle app, std::shared_ptr<StatusWatch> watch, std::uint64_t generation);

  GatewayTimings timings_;
  std::mutex mutex_;
  std::optional<GatewayConfig> config_;
  std::map<std::string, platform::Json> credentials_;
  std::shared_ptr<commands::GatewayInflight> inflight_ = std::make_shared<commands::GatewayInflight>();
  std::shared_ptr<WorkerInbox> inbox_;
  std::shared_ptr<StatusWatch> status_watch_;
  std::optional<StatusSender> status_tx_;
  std::uint64_t generation_ = 0;
  bool enabled_ = false;
  GatewayConnectionStatus status_ = GatewayConnectionStatus::disabled;
  std::shared_ptr<std::atomic<int>> live_workers_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace gateway::state
