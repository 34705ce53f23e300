#include "run.hpp"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/native_audio/native_audio.hpp"
#include "chat_lanes/pick_folder/pick_folder.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "embedded_assets.hpp"
#include "gtk_folder_chooser.hpp"
#include "gtk_window_shell.hpp"
#include "gui_probe.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "lib_sections/app_handle.hpp"
#include "lib_sections/asset_table.hpp"
#include "lib_sections/managed_state.hpp"
#include "lib_sections/router.hpp"
#include "lib_sections/shell_config.hpp"
#include "lib_sections/startup.hpp"
#include "workspace_brain/app_menu.hpp"

namespace app {

namespace {

int fatal(const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", std::string(lib_sections::BUILD_FAILED_TEXT).c_str(),
               detail.c_str());
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  // 1. The command-line client gets the arguments first and ends the process
  //    when they name one of its verbs, before GTK is touched. It joins here
  //    with the command-line client (desktop_cli::run_if_requested).

  // 2. The window shell.
  g_set_prgname("vudovoveviz");
  g_set_application_name(std::string(lib_sections::PRODUCT_NAME).c_str());
  auto built = GtkWindowShell::create(argc, argv, lib_sections::AssetTable(embedded_assets()));
  if (!built) return fatal(built.error());
  std::shared_ptr<GtkWindowShell> shell = *built;

  // 3. Its plugins join here in this order: deep links (the "vudovoveviz"
  //    scheme, handled by the front end), process control, the key-value store.

  // 4. The application-wide state, in its fixed order.
  auto state = std::make_shared<lib_sections::ManagedState>();
  lib_sections::register_managed_state(*state);
  auto lane_host = chat_lanes::ChatLaneHost::create();
  state->manage(lane_host);
  host_chat_turn::manage_house_tool_seating(*state);
  host_chat_turn::manage_provider_seat(*state);
  state->manage(std::make_shared<native_audio::NativeAudioRegistry>());
  state->manage<pick_folder::FolderChooser>(std::make_shared<GtkFolderChooser>(shell));
  // The MCP registry and the Tavrin controller join before the bus as they are built.
  host_chat_turn::manage_turn_bus(*state);
  state->manage<lib_sections::commands_desk_folder::DeskTurnBus>(std::make_shared<TurnBusDeskLink>(
      state->get<host_chat_turn::coding_dispatch::HostTurnDispatch>()));

  // 5. The router with every subsystem's commands, the window and exit
  //    handlers, and the menu-event handler.
  auto table = build_command_table();
  if (!table) return fatal(table.error());
  auto router = std::make_shared<const lib_sections::Router>(*table);
  auto hooks = lib_sections::make_shell_hooks(shell, state, router);
  hooks.on_menu_event = [weak_shell = std::weak_ptr<GtkWindowShell>(shell), state](const std::string& menu_id) {
    if (auto live = weak_shell.lock()) {
      lib_sections::app_menu::handle_menu_event(lib_sections::AppHandle(live, state), menu_id);
    }
  };
  shell->set_hooks(std::move(hooks));

  // 6-8. The embedded front end is served from the executable; once the loop
  //      runs, the main window opens and the setup step follows.
  lib_sections::AppHandle app_handle(shell, state);
  auto probe = gui_probe_from_environment(shell);
  return shell->run([&]() -> platform::Result<void> {
    if (auto created = shell->create_window(lib_sections::main_window_spec()); !created) {
      return created;
    }
    pick_folder::record_ui_thread();
    lane_host->attach_app(app_handle);
    if (auto setup = lib_sections::run_setup_step(app_handle); !setup) return setup;
    if (probe) probe->start();
    return {};
  });
}

}  // namespace app
