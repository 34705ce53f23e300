#include "workspace_windows/layout/window_layout_commands.hpp"

#include <iostream>
#include <utility>

#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/command_params.hpp"
#include "platform/text/text.hpp"
#include "chat_lanes/lane_events.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_windows/desk/side_chat.hpp"

namespace workspace_windows::layout {

namespace {

using chat_lanes::desk::WindowLayout;
using chat_lanes::registry::LaneSnapshot;

constexpr std::size_t SPLIT_VIEW_FILL = 2;

platform::Result<platform::OrderedJson> to_reply(platform::Result<LaneSnapshot> snapshot) {
  if (!snapshot) return platform::fail(std::move(snapshot.error()));
  return chat_lanes::registry::to_ordered_json(*snapshot);
}

platform::Result<LaneSnapshot> add_column_in_window(const app_shell::AppHandle& app, std::string_view window_label) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(desk::NO_LANE_HOST_TEXT));
  auto& lanes = *host->supervisor();
  if (lanes.window_layout(window_label) != WindowLayout::columns) {
    return platform::fail(std::string(ADD_COLUMN_NEEDS_COLUMNS_TEXT));
  }
  // The chat stays seated even when the columns turn out to be full: nothing
  // here is rolled back, and the user sees it among the window's side chats.
  auto side = desk::mint_and_seat_side_chat(app, window_label, "");
  if (!side) return platform::fail(std::move(side.error()));
  if (auto added = lanes.add_column(window_label, side->thread_id); !added) {
    return platform::fail(std::move(added.error()));
  }
  chat_lanes::emit_window_view_changed(chat_lanes::LaneWindow{app, std::string(window_label)});
  chat_lanes::emit_open_lanes_changed(app, window_label, side->thread_id, true);
  return host->snapshot_for_window(window_label);
}

}  // namespace

const platform::json_record::RecordReader<WindowLayoutRequest>& WindowLayoutRequest::json_reader() {
  static const auto reader =
      platform::json_record::RecordReader<WindowLayoutRequest>("WindowLayoutRequest")
          .required("layout", &WindowLayoutRequest::layout);
  return reader;
}

bool selects_columns(std::string_view layout) {
  return platform::text::ascii_lower(platform::text::trim(layout)) == chat_lanes::desk::COLUMNS_TEXT;
}

platform::Result<LaneSnapshot> apply_window_layout(const app_shell::AppHandle& app, std::string_view window_label,
                                                   bool columns) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(desk::NO_LANE_HOST_TEXT));
  auto& lanes = *host->supervisor();
  if (auto set = lanes.set_window_layout(window_label, columns ? WindowLayout::columns : WindowLayout::classic);
      !set) {
    return platform::fail(std::move(set.error()));
  }
  if (columns) {
    while (lanes.columns(window_label).size() < SPLIT_VIEW_FILL) {
      auto side = desk::mint_and_seat_side_chat(app, window_label, "");
      if (!side) {
        // The layout is stored; a split view with fewer columns is still a
        // split view, so the switch itself succeeds.
        std::cerr << SPLIT_VIEW_MINT_FAILED_PREFIX << side.error() << '\n';
        break;
      }
      if (auto added = lanes.add_column(window_label, side->thread_id); !added) {
        return platform::fail(std::move(added.error()));
      }
    }
  }

  auto snapshot = host->snapshot_for_window(window_label);
  const std::string desk_chat_id = snapshot.desk.desk_chat_id.value_or("");
  std::string folder;
  if (!desk_chat_id.empty()) {
    if (auto binding = lanes.binding(desk_chat_id)) folder = binding->main.folder;
  }
  const chat_lanes::LaneWindow window{app, std::string(window_label)};
  chat_lanes::emit_desk_changed(window, desk_chat_id, folder);
  chat_lanes::emit_window_view_changed(window);
  chat_lanes::emit_open_lanes_changed(app, window_label, desk_chat_id, !desk_chat_id.empty());
  return snapshot;
}

platform::Result<void> register_window_layout_commands(app_shell::CommandTable& table) {
  auto layout = table.add(app_shell::make_command(
      "virelo_window_layout_set", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context, const WindowLayoutRequest& request) {
        return to_reply(apply_window_layout(context.app, context.window_label, selects_columns(request.layout)));
      },
      app_shell::required<WindowLayoutRequest>("request")));
  if (!layout) return layout;
  auto column = table.add(app_shell::make_command(
      "virelo_column_add", app_shell::CommandMode::Inline, [](const app_shell::CommandContext& context) {
        return to_reply(add_column_in_window(context.app, context.window_label));
      }));
  if (!column) return column;
  return table.add(app_shell::make_command(
      "virelo_split_new_chat", app_shell::CommandMode::Inline, [](const app_shell::CommandContext& context) {
        return to_reply(desk::split_new_chat_in_window(context.app, context.window_label));
      }));
}

}  // namespace workspace_windows::layout
