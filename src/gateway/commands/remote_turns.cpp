#include <set>

#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "gateway/commands/dispatch.hpp"
#include "gateway/commands/targets.hpp"
#include "gateway/state/controller.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "turn_bus/records/turn_control_records.hpp"
#include "turn_bus/records/turn_request_records.hpp"

namespace gateway::commands {

using platform::Json;
using protocol::DispatchResult;
using protocol::done;
using protocol::error;

inline constexpr std::string_view CHAT_NOT_OPEN_TEXT =
    "That chat is not open on desktop. Open the desk or side chat, then send from Remote Control.";
inline constexpr std::string_view NO_TURN_BUS_TEXT = "Host turn dispatch is not available.";
inline constexpr std::string_view NO_LLM_SESSION_TEXT =
    "Desktop LLM session is not available for this window. Open the project on desktop with Remote Control enabled.";
inline constexpr std::string_view NO_MODEL_TEXT =
    "Desktop window has no active model selected. Choose a model on desktop, then reconnect Remote Control.";
inline constexpr std::string_view ACTION_EVENT = "gateway://action";

namespace {

class RegistryRoots final : public workspace_files::paths::WindowRootLookup {
 public:
  explicit RegistryRoots(std::shared_ptr<app_shell::AppRegistry> registry) : registry_(std::move(registry)) {}
  std::optional<std::filesystem::path> workspace_root(std::string_view window_label) const override {
    if (!registry_) return std::nullopt;
    auto windows = registry_->windows.lock();
    if (!windows) return std::nullopt;
    auto found = (*windows)->find(std::string(window_label));
    if (found == (*windows)->end()) return std::nullopt;
    return found->second.workspace_root;
  }

 private:
  std::shared_ptr<app_shell::AppRegistry> registry_;
};

// Keys of the pushed model settings that hold secrets, at any depth.
bool is_secret_key(std::string_view key) {
  std::string lowered;
  for (char c : key) {
    if (c != '_' && c != '-') lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lowered.find("apikey") != std::string::npos || lowered.find("secret") != std::string::npos ||
         lowered.ends_with("token") || lowered.find("password") != std::string::npos ||
         lowered == "key" || lowered.ends_with("key") || lowered.find("authorization") != std::string::npos;
}

// A running job's coding chat takes no message from a person, from this
// door as from the window.
bool driven_by_a_job(const app_shell::AppHandle& app, std::string_view thread_id) {
  auto jobs = app.get<tavrin_host::TavrinHostController>();
  return jobs && jobs->running_job_driving_chat(thread_id).has_value();
}

}  // namespace

Json redact_credentials(const Json& credentials) {
  if (credentials.is_object()) {
    Json out = Json::object();
    for (const auto& [key, value] : credentials.items()) {
      if (is_secret_key(key)) continue;
      out[key] = redact_credentials(value);
    }
    return out;
  }
  if (credentials.is_array()) {
    Json out = Json::array();
    for (const Json& element : credentials) out.push_back(redact_credentials(element));
    return out;
  }
  return credentials;
}

DispatchResult dispatch_host_chat_turn_start(const app_shell::AppHandle& app, const Json& payload) {
  auto request = turn_bus::records::HostChatTurnStartRequest::json_reader().read_value(payload);
  if (!request) return error("Invalid host chat turn start: " + request.error());
  const std::string thread(platform::text::trim(request->thread_id));
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  auto window = lanes ? lanes->window_label_for_open_chat(thread) : std::nullopt;
  if (!window) return error(std::string(CHAT_NOT_OPEN_TEXT));
  if (driven_by_a_job(app, thread)) return error(std::string(tavrin_host::JOB_DRIVES_CHAT_TEXT));
  // The turn runs on the window's own model settings. Settings the remote
  // client sent would choose where the chat, its folder's text and a key go.
  request->llm.reset();
  if (auto controller = app.get<state::GatewayController>()) {
    if (auto settings = controller->session_credentials_for(*window)) {
      request->llm = turn_bus::provider_seat::llm_overlay_from_session(*settings);
    }
  }
  RegistryRoots roots(app.get<app_shell::AppRegistry>());
  auto minted = host_chat_turn::turn_request::mint_host_chat_turn_request(
      app, *window, *request, host_chat_turn::turn_request::TurnOrigin::outside(&roots));
  if (!minted) return error(minted.error());
  auto& [turn, thread_id] = *minted;
  // The window's desk chat the request was resolved to.
  if (driven_by_a_job(app, thread_id)) return error(std::string(tavrin_host::JOB_DRIVES_CHAT_TEXT));
  std::string turn_id = turn.turn_id;
  if (auto spawned = host_chat_turn::turn_request::spawn_turn_task(app, std::move(turn)); !spawned) {
    return error(spawned.error());
  }
  auto reply = turn_bus::records::HostChatTurnWireReply::started(thread_id, std::move(turn_id)).to_ordered_json();
  return done("started", Json::parse(platform::dump_compact(reply)));
}

DispatchResult dispatch_host_chat_turn_stop(const app_shell::AppHandle& app, const Json& payload) {
  auto chat = payload_string(payload, {"threadId", "thread_id", "chatId", "chat_id"});
  if (!chat) return error("threadId is required");
  auto turn = payload_string(payload, {"turnId", "turn_id"});
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  const std::string trimmed(platform::text::trim(*chat));
  bool stopped = lanes && lanes->stop_turn(trimmed) == chat_lanes::StopTurnOutcome::stopped;
  if (stopped) {
    if (auto bus = app.get<turn_bus::HostTurnDispatch>()) {
      bus->emit_chat_kill(app, trimmed, turn ? std::optional<std::string_view>(*turn) : std::nullopt);
    }
  } else if (auto takeover = app.get<host_chat_turn::turn_request::TakeoverStop>()) {
    // As the window's Stop: a takeover with no turn running there pauses.
    stopped = takeover->pause_takeover_on_chat(app, trimmed);
  }
  return done(stopped ? "stopped" : "not_generating", Json{{"stopped", stopped}, {"threadId", *chat}});
}

DispatchResult dispatch_host_turn_reply(const app_shell::AppHandle& app, const Json& payload) {
  auto request_id = payload_string(payload, {"requestId", "request_id"});
  if (!request_id) return error("requestId is required");
  const Json* inner = platform::find_member(payload, "payload");
  Json value = inner != nullptr && inner->is_object() ? *inner : payload;
  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return error(std::string(NO_TURN_BUS_TEXT));
  auto replied = bus->reply(app, turn_bus::ReplyOrigin::paired_gateway(), *request_id, std::move(value));
  if (!replied) return error(replied.error());
  return done("replied");
}

DispatchResult dispatch_gateway_action(const app_shell::AppHandle& app, const Json& payload) {
  (void)app.emit(ACTION_EVENT, payload);
  return done("gateway action dispatched");
}

DispatchResult dispatch_llm_settings_get(const app_shell::AppHandle& app, std::string_view window_label) {
  auto controller = app.get<state::GatewayController>();
  auto settings = controller ? controller->session_credentials_for(window_label) : std::nullopt;
  if (!settings) return error(std::string(NO_LLM_SESSION_TEXT));
  const Json* model = platform::find_member(*settings, "model");
  if (model == nullptr || !model->is_string() || platform::text::trim(model->get_ref<const std::string&>()).empty()) {
    return error(std::string(NO_MODEL_TEXT));
  }
  // The remote client learns which model the window uses, never its keys.
  return done("llm settings", redact_credentials(*settings));
}

}  // namespace gateway::commands
