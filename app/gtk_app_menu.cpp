#include "gtk_app_menu.hpp"

#include <string_view>
#include <utility>

#include "workspace_windows/menus/app_menu.hpp"

namespace app {

namespace {

namespace ids = workspace_windows::menus;

struct Item {
  const char* label;  // with a mnemonic
  std::string_view id;
  // A key with Ctrl, or 0. The keys the page handles itself (Ctrl+N, Ctrl+O,
  // Ctrl+,) are not bound here: a window accelerator would take them first.
  // They are shown, though (page_key).
  guint key = 0;
  // A second key for the same item (Ctrl+= beside Ctrl++), or 0.
  guint other_key = 0;
  // A key with Ctrl that the page handles, shown beside the label so the
  // menu teaches it, but not bound, or 0.
  guint page_key = 0;
};

// Runs when the menu bar is destroyed with its window.
void free_activate(gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); }

void on_activate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vv-menu-id"));
  if (id == nullptr) return;
  (*static_cast<std::function<void(const std::string&)>*>(data))(id);
}

void add_menu(GtkWidget* bar, GtkAccelGroup* accelerators, const std::function<void(const std::string&)>& activate,
              const char* title, std::initializer_list<Item> items) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  for (const Item& entry : items) {
    GtkWidget* item = nullptr;
    if (entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_mnemonic(entry.label);
      g_object_set_data_full(G_OBJECT(item), "vv-menu-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
      // Each item owns a copy of the callback, freed with the item.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new std::function(activate), free_activate,
                            GConnectFlags(0));
      if (entry.key != 0) {
        gtk_widget_add_accelerator(item, "activate", accelerators, entry.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
      }
      if (entry.page_key != 0) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), entry.page_key, GDK_CONTROL_MASK);
      }
      if (entry.other_key != 0) {
        gtk_widget_add_accelerator(item, "activate", accelerators, entry.other_key, GDK_CONTROL_MASK, GTK_ACCEL_MASK);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
}

}  // namespace

GtkWidget* build_app_menu(GtkAccelGroup* accelerators, std::function<void(const std::string&)> activate) {
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_widget_set_name(bar, "vudovoveviz-app-menu");
  add_menu(bar, accelerators, activate, "_File",
           {{"_New Chat", ids::NEW_CHAT_ID, 0, 0, GDK_KEY_n},
            {"New _Side Chat", ids::NEW_SIDE_CHAT_ID},
            {"_Open Folder…", ids::OPEN_FOLDER_ID, 0, 0, GDK_KEY_o},
            {"_Reveal Chat Folder", ids::REVEAL_IN_FINDER_ID},
            {"", ""},
            {"_Quit", QUIT_MENU_ID, GDK_KEY_q}});
  add_menu(bar, accelerators, activate, "_View",
           {{"Zoom _In", ids::ZOOM_IN_ID, GDK_KEY_plus, GDK_KEY_equal},
            {"Zoom _Out", ids::ZOOM_OUT_ID, GDK_KEY_minus},
            {"_Actual Size", ids::ZOOM_RESET_ID, GDK_KEY_0},
            {"", ""},
            {"_Split View", ids::SPLIT_VIEW_ID},
            {"_Go to Message", ids::FOCUS_COMPOSER_ID, 0, 0, GDK_KEY_l}});
  add_menu(bar, accelerators, activate, "_Help",
           {{"_API Keys…", ids::SET_API_KEYS_ID}, {"_Help", ids::ABOUT_ID}});
  return bar;
}

}  // namespace app
