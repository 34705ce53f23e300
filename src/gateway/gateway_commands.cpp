#include "gateway/gateway_commands.hpp"

#include <set>
#include <string>

#include "app_shell/command_params.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "gateway/commands/targets.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "turn_bus/gateway_link.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace gateway {

using app_shell::CommandContext;
using app_shell::CommandMode;
using platform::Json;

inline constexpr std::string_view NO_CONTROLLER_TEXT = "Gateway controller is not available.";

std::shared_ptr<state::GatewayController> manage_gateway_state(app_shell::ManagedState& state,
                                                               state::GatewayTimings timings) {
  auto controller = std::make_shared<state::GatewayController>(std::move(timings));
  state.manage(controller);
  state.manage<turn_bus::GatewayLink>(controller);
  return controller;
}

namespace {

std::string chat_name(const std::string& chat, const std::string& folder) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(folder);
  if (database) {
    auto thread = workspace_brain::load_thread(*database, chat);
    if (thread && *thread) {
      if (auto title = platform::get_string(**thread, "title")) {
        const std::string trimmed(platform::text::trim(*title));
        if (!trimmed.empty()) return trimmed;
      }
    }
  }
  return commands::folder_display_name(folder);
}

platform::Result<std::shared_ptr<state::GatewayController>> controller_of(const CommandContext& ctx) {
  auto controller = ctx.app.get<state::GatewayController>();
  if (!controller) return platform::fail(std::string(NO_CONTROLLER_TEXT));
  return controller;
}

}  // namespace

Json gateway_list_projects(const app_shell::AppHandle& app) {
  Json rows = Json::array();
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return rows;
  const std::string target = commands::resolve_target_window_label(app);
  std::set<std::string> seen;
  const auto& supervisor = lanes->supervisor();
  const auto push = [&](const std::string& label, const std::string& chat_id, const std::string& folder_text,
                        std::string_view kind, bool active) {
    const std::string chat(platform::text::trim(chat_id));
    const std::string folder(platform::text::trim(folder_text));
    if (chat.empty() || folder.empty() || !seen.insert(chat).second) return;
    platform::OrderedJson row = platform::OrderedJson::object();
    row["id"] = chat;
    row["chatId"] = chat;
    row["windowLabel"] = label;
    row["name"] = chat_name(chat, folder);
    row["path"] = folder;
    row["kind"] = std::string(kind);
    row["active"] = active;
    rows.push_back(Json::parse(platform::dump_compact(row)));
  };
  for (const std::string& label : supervisor->window_labels_with_open_lanes()) {
    if (auto desk = supervisor->desk_chat_id(label)) {
      if (auto binding = supervisor->binding(*desk)) push(label, *desk, binding->main.folder, "desk", label == target);
    }
    for (const std::string& side : supervisor->seated_side_chats(label)) {
      if (seen.contains(std::string(platform::text::trim(side)))) continue;
      if (auto binding = supervisor->binding(side)) push(label, side, binding->main.folder, "side", false);
    }
  }
  return rows;
}

void shutdown_gateway(const app_shell::AppHandle& app) {
  if (auto controller = app.get<state::GatewayController>()) controller->shutdown();
}

platform::Result<void> register_gateway_commands(app_shell::CommandTable& table) {
  using app_shell::optional;
  using app_shell::required;
  VV_TRY(table.add(app_shell::make_command(
      "gateway_set_enabled", CommandMode::Inline,
      [](const CommandContext& ctx, bool enabled,
         std::optional<state::GatewayConfig> config) -> platform::Result<platform::OrderedJson> {
        auto controller = VV_TRY(controller_of(ctx));
        auto reply = VV_TRY(controller->set_enabled(ctx.app, enabled, std::move(config)));
        return reply.to_json();
      },
      required<bool>("enabled"), optional<state::GatewayConfig>("config"))));
  VV_TRY(table.add(app_shell::make_command(
      "gateway_get_state", CommandMode::Inline,
      [](const CommandContext& ctx) -> platform::Result<platform::OrderedJson> {
        return VV_TRY(controller_of(ctx))->public_state().to_json();
      })));
  VV_TRY(table.add(app_shell::make_command(
      // Reads one history database per chat for its title: never on the
      // window's thread, which would stall on every presence tick.
      "gateway_list_projects", CommandMode::TaskPool,
      [](const CommandContext& ctx) -> platform::Result<Json> { return gateway_list_projects(ctx.app); })));
  VV_TRY(table.add(app_shell::make_command(
      "gateway_send_presence", CommandMode::Inline,
      [](const CommandContext& ctx, Json payload) -> platform::Result<void> {
        return VV_TRY(controller_of(ctx))->send_presence(std::move(payload));
      },
      required<Json>("payload"))));
  VV_TRY(table.add(app_shell::make_command(
      "gateway_get_session_credentials", CommandMode::Inline,
      [](const CommandContext& ctx, std::optional<std::string> label) -> platform::Result<Json> {
        auto found = VV_TRY(controller_of(ctx))->session_credentials_for(label.value_or("main"));
        return found ? *found : Json();
      },
      optional<std::string>("windowLabel"))));
  return table.add(app_shell::make_command(
      "gateway_set_session_credentials", CommandMode::Inline,
      [](const CommandContext& ctx, std::optional<Json> credentials,
         std::optional<std::string> label) -> platform::Result<void> {
        VV_TRY(controller_of(ctx))
            ->set_session_credentials(std::move(credentials),
                                      label ? std::optional<std::string_view>(*label) : std::nullopt);
        return {};
      },
      optional<Json>("credentials"), optional<std::string>("windowLabel")));
}

}  // namespace gateway
