#include "gateway/state/controller.hpp"

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "gateway/broker/worker.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"

namespace gateway::state {

using platform::Json;

std::int64_t backoff_pause_ms(std::uint32_t errors, const GatewayTimings& timings) {
  const std::uint32_t doublings = errors < 6 ? errors : 6;
  const std::int64_t pause = timings.backoff_base_ms * (std::int64_t{1} << doublings);
  return pause < timings.backoff_cap_ms ? pause : timings.backoff_cap_ms;
}

const platform::json_record::RecordReader<GatewayConfig>& GatewayConfig::json_reader() {
  static const auto reader = platform::json_record::RecordReader<GatewayConfig>("GatewayConfig")
                                 .required("tunnelId", &GatewayConfig::tunnel_id)
                                 .required("deviceName", &GatewayConfig::device_name)
                                 .required("deviceSecret", &GatewayConfig::device_secret)
                                 .secret()
                                 .required("brokerUrl", &GatewayConfig::broker_url)
                                 .optional("brokerSecret", &GatewayConfig::broker_secret)
                                 .secret()
                                 .required("platform", &GatewayConfig::platform);
  return reader;
}

platform::OrderedJson GatewayPublicState::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["enabled"] = enabled;
  out["status"] = std::string(wire_form(status));
  out["tunnelId"] = tunnel_id ? platform::OrderedJson(*tunnel_id) : platform::OrderedJson();
  out["error"] = nullptr;
  return out;
}

std::string normalize_window_label(std::string_view label) {
  std::string trimmed(platform::text::trim(label));
  return trimmed.empty() ? std::string("main") : trimmed;
}

GatewayController::GatewayController(GatewayTimings timings) : timings_(std::move(timings)) {}

GatewayController::~GatewayController() {
  std::lock_guard lock(mutex_);
  stop_worker_locked();
}

void GatewayController::fanout_host_turn(std::string_view action, const Json& body) {
  const std::string trimmed(platform::text::trim(action));
  if (trimmed.empty()) return;
  Json payload{{"action", trimmed}, {"body", body}};
  std::lock_guard lock(mutex_);
  if (inbox_) (void)inbox_->push_event("host_turn", std::move(payload));
}

std::optional<Json> GatewayController::session_credentials_for(std::string_view window_label) {
  const std::string label = normalize_window_label(window_label);
  std::lock_guard lock(mutex_);
  if (auto found = credentials_.find(label); found != credentials_.end()) return found->second;
  if (label != "main") {
    if (auto found = credentials_.find("main"); found != credentials_.end()) return found->second;
  }
  if (credentials_.size() == 1) return credentials_.begin()->second;
  return std::nullopt;
}

void GatewayController::set_session_credentials(std::optional<Json> credentials,
                                                std::optional<std::string_view> window_label) {
  const std::string label = normalize_window_label(window_label.value_or("main"));
  std::lock_guard lock(mutex_);
  if (!credentials || credentials->is_null()) {
    credentials_.erase(label);
  } else {
    credentials_[label] = std::move(*credentials);
  }
}

GatewayPublicState GatewayController::public_state() {
  std::lock_guard lock(mutex_);
  // The running link's newest status: the forwarder copies it into status_
  // on its own thread, after the session may already have announced it.
  const GatewayConnectionStatus status = status_watch_ ? status_watch_->current() : status_;
  return {enabled_, status, config_ ? std::optional<std::string>(config_->tunnel_id) : std::nullopt};
}

std::uint64_t GatewayController::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

void GatewayController::stop_worker_locked() {
  if (inbox_) {
    inbox_->send_stop(true);
    inbox_->close_senders();
  }
  inbox_.reset();
  status_tx_.reset();
  status_watch_.reset();
}

platform::Result<GatewayPublicState> GatewayController::set_enabled(const app_shell::AppHandle& app, bool enabled,
                                                                    std::optional<GatewayConfig> config) {
  std::unique_lock lock(mutex_);
  const auto advance = [this] {
    if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
  };
  if (!enabled) {
    stop_worker_locked();
    advance();
    enabled_ = false;
    config_.reset();
    credentials_.clear();
    status_ = GatewayConnectionStatus::disabled;
    lock.unlock();
    (void)app.emit(STATUS_EVENT, Json{{"status", "disabled"}});
    return GatewayPublicState{};
  }
  if (!config) return platform::fail(std::string(CONFIG_REQUIRED_TEXT));
  if (platform::text::trim(config->tunnel_id).empty()) return platform::fail(std::string(TUNNEL_ID_REQUIRED_TEXT));
  stop_worker_locked();
  advance();
  const std::uint64_t generation = generation_;
  enabled_ = true;
  config_ = *config;
  status_ = GatewayConnectionStatus::connecting;

  auto inbox = std::make_shared<WorkerInbox>();
  auto watch = std::make_shared<StatusWatch>(GatewayConnectionStatus::connecting);
  status_tx_.emplace(watch);
  inbox_ = inbox;
  status_watch_ = watch;
  // The forwarder holds a receiver only: it ends once every sender is gone.
  (void)platform::runtime::spawn("gateway-status", [self = shared_from_this(), app, watch, generation] {
    self->run_forwarder(app, watch, generation);
  });
  broker::spawn_broker_worker(broker::WorkerStart{app, *config, inbox, StatusSender(watch), timings_, live_workers_});
  return GatewayPublicState{true, GatewayConnectionStatus::connecting, config->tunnel_id};
}

void GatewayController::run_forwarder(app_shell::AppHandle app, std::shared_ptr<StatusWatch> watch,
                                      std::uint64_t generation) {
  std::uint64_t seen = 0;
  for (;;) {
    auto status = watch->wait_change(seen);
    if (!status) return;
    Json tunnel;
    {
      std::lock_guard lock(mutex_);
      if (generation_ != generation) return;
      status_ = *status;
      if (config_) tunnel = config_->tunnel_id;
    }
    (void)app.emit(STATUS_EVENT, Json{{"status", std::string(wire_form(*status))}, {"tunnelId", tunnel}});
  }
}

platform::Result<void> GatewayController::send_presence(Json payload) {
  std::lock_guard lock(mutex_);
  if (!inbox_) return platform::fail(std::string(WORKER_NOT_RUNNING_TEXT));
  return inbox_->push_presence(std::move(payload));
}

void GatewayController::shutdown() {
  std::lock_guard lock(mutex_);
  stop_worker_locked();
  enabled_ = false;
  config_.reset();
  credentials_.clear();
  status_ = GatewayConnectionStatus::disabled;
}

bool GatewayController::wait_workers_ended(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (live_workers_->load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace gateway::state
