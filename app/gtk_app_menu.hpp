#pragma once

// The application menu of every window: File, View and Help, with the zoom
// keys. An item only names its menu identifier; what it does is decided by
// the menu-event handler that the shell's hooks carry.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace app {

// Identifier of the item that ends the program; the shell handles it itself.
inline constexpr const char* QUIT_MENU_ID = "quit";

// A menu bar for one window; its keys go into `accelerators`, which the
// window must carry. `activate` receives the item's identifier.
GtkWidget* build_app_menu(GtkAccelGroup* accelerators, std::function<void(const std::string&)> activate);

}  // namespace app
