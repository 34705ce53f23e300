/*
 * Turns a chosen menu item's identifier into its effect: an event with a null payload, or a direct
 * call on the focused workspace window. handle_menu_event offers the identifier to the first
 * group, then to the in-flight rows and, unless those claim it, to the second group. An identifier
 * that neither group knows passes through them without effect. Failures of the direct calls end as
 * lines on standard error, since the handlers return nothing to their caller.
 */
#include "workspace_windows/menus/app_menu.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "chat_lanes/chat_lane_host.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "platform/json.hpp"
#include "workspace_windows/folder_chats/folder_chats.hpp"
#include "workspace_windows/desk/side_chat.hpp"
#include "workspace_windows/layout/window_layout_commands.hpp"
#include "workspace_windows/in_flight/in_flight_menu.hpp"

namespace workspace_windows::menus {

namespace {

// An event that cannot be sent changes nothing a menu could report.
void announce(const app_shell::AppHandle& app, std::string_view event) {
  (void)app.emit(event, platform::Json(nullptr));
}

// Runs `action` on the focused workspace window, or says that there is none.
template <class Action>
void on_focused_window(const app_shell::AppHandle& app, std::string_view what, Action action) {
  auto label = lifecycle::focused_workspace_window(app);
  if (!label) {
    std::cerr << "[desktop] " << what << ": no workspace window\n";
    return;
  }
  // Only the failure is used. A value in the result, such as the snapshot from
  // apply_window_layout, is dropped, which lets actions with different result types share this
  // template.
  if (auto done = action(*label); !done) std::cerr << "[desktop] " << what << " failed: " << done.error() << '\n';
}

void handle_first_group(const app_shell::AppHandle& app, std::string_view id) {
  if (id == NEW_CHAT_ID) {
    on_focused_window(app, "new chat", [&](const std::string& label) {
      return folder_chats::open_desk_new_chat_in_window(app, label);
    });
  } else if (id == OPEN_FOLDER_ID) {
    on_focused_window(app, "open folder", [&](const std::string& label) {
      return folder_chats::open_folder_in_window(app, label);
    });
  } else if (id == NEW_SIDE_CHAT_ID) {
    on_focused_window(app, "new side chat", [&](const std::string& label) {
      return desk::open_side_chat_in_window(app, label);
    });
  } else if (id == SET_API_KEYS_ID) {
    announce(app, OPEN_API_KEYS_EVENT);
  } else if (id == ABOUT_ID) {
    announce(app, OPEN_HELP_DOCS_EVENT);
  } else if (id == CHECK_FOR_UPDATES_ID) {
    announce(app, CHECK_FOR_UPDATES_EVENT);
  } else if (id == REVEAL_IN_FINDER_ID) {
    // Without a workspace window there is nothing to reveal and nothing to
    // say: the item simply does nothing.
    auto label = lifecycle::focused_workspace_window(app);
    if (!label) return;
    // The event goes out first, so it is sent even when the reveal below fails.
    announce(app, REVEAL_IN_FINDER_EVENT);
    if (auto shown = folder_chats::reveal_chat_folder_in_window(app, *label, ""); !shown) {
      std::cerr << "[desktop] reveal in finder failed: " << shown.error() << '\n';
    }
  }
}

// Reached only by identifiers that the in-flight rows did not claim.
void handle_second_group(const app_shell::AppHandle& app, std::string_view id) {
  if (id == ZOOM_IN_ID) {
    announce(app, ZOOM_IN_EVENT);
  } else if (id == ZOOM_OUT_ID) {
    announce(app, ZOOM_OUT_EVENT);
  } else if (id == ZOOM_RESET_ID) {
    announce(app, ZOOM_RESET_EVENT);
  } else if (id == FOCUS_COMPOSER_ID) {
    announce(app, FOCUS_COMPOSER_EVENT);
  } else if (id == SPLIT_VIEW_ID) {
    on_focused_window(app, "split view", [&](const std::string& label) {
      auto host = app.get<chat_lanes::ChatLaneHost>();
      // The item is a toggle: columns becomes classic, and anything else becomes columns. Without
      // a lane host `split` is false, so split view is requested and apply_window_layout decides
      // what comes of it.
      const bool split = host && host->supervisor()->window_layout(label) == chat_lanes::desk::WindowLayout::columns;
      return layout::apply_window_layout(app, label, !split);
    });
  }
}

}  // namespace

void handle_menu_event(const app_shell::AppHandle& app, std::string_view menu_id) {
  // An exception from any handler is logged here and does not reach the caller. The second catch
  // takes thrown values that are not std::exception and so have no what() to print.
  try {
    handle_first_group(app, menu_id);
    // The in-flight rows see every identifier, whatever the first group did.
    if (in_flight::handle_menu_event(app, menu_id)) return;
    handle_second_group(app, menu_id);
  } catch (const std::exception& error) {
    std::cerr << "[desktop] menu event " << menu_id << " failed: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "[desktop] menu event " << menu_id << " failed\n";
  }
}

}  // namespace workspace_windows::menus
