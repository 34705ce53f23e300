#pragma once

// Native menu activations. No menu is built here: any menu whose items carry
// these identifiers gets the actions below, on the focused workspace window
// or as events for every front end. Identifiers are compared exactly.

#include <string_view>

#include "app_shell/app_handle.hpp"

namespace workspace_windows::menus {

// Handled before the in-flight rows are offered the identifier.
inline constexpr std::string_view NEW_CHAT_ID = "new_chat";
inline constexpr std::string_view OPEN_FOLDER_ID = "open_folder";
inline constexpr std::string_view SET_API_KEYS_ID = "set_api_keys";
inline constexpr std::string_view NEW_SIDE_CHAT_ID = "new_side_chat";
inline constexpr std::string_view REVEAL_IN_FINDER_ID = "reveal_in_finder";
inline constexpr std::string_view ABOUT_ID = "about_vudovoveviz";
inline constexpr std::string_view CHECK_FOR_UPDATES_ID = "check_for_updates";
// Handled only when the in-flight rows did not claim the identifier.
inline constexpr std::string_view ZOOM_IN_ID = "chat_text_zoom_in";
inline constexpr std::string_view ZOOM_OUT_ID = "chat_text_zoom_out";
inline constexpr std::string_view ZOOM_RESET_ID = "chat_text_zoom_reset";
inline constexpr std::string_view SPLIT_VIEW_ID = "split_view";
inline constexpr std::string_view FOCUS_COMPOSER_ID = "focus_composer";

inline constexpr std::string_view OPEN_API_KEYS_EVENT = "virelo://open-api-keys";
inline constexpr std::string_view REVEAL_IN_FINDER_EVENT = "virelo://reveal-in-finder";
inline constexpr std::string_view OPEN_HELP_DOCS_EVENT = "virelo://open-help-docs";
inline constexpr std::string_view CHECK_FOR_UPDATES_EVENT = "virelo://check-for-updates";
inline constexpr std::string_view ZOOM_IN_EVENT = "virelo://chat-text-zoom-in";
inline constexpr std::string_view ZOOM_OUT_EVENT = "virelo://chat-text-zoom-out";
inline constexpr std::string_view ZOOM_RESET_EVENT = "virelo://chat-text-zoom-reset";
inline constexpr std::string_view FOCUS_COMPOSER_EVENT = "virelo://focus-composer";

// The menu has no reply: every failure is a "[desktop] " line on standard
// error. Main thread.
void handle_menu_event(const app_shell::AppHandle& app, std::string_view menu_id);

}  // namespace workspace_windows::menus
