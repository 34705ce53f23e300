#include "run.hpp"

#include <glib.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "desktop/folder_chooser.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "embedded_assets.hpp"
#include "gtk_clipboard_reader.hpp"
#include "gtk_folder_chooser.hpp"
#include "gtk_window_shell.hpp"
#include "gui_probe.hpp"
#include "peer/cli/client.hpp"
#include "peer/cli/launcher.hpp"
#include "peer/server/peer_server.hpp"
#include "program_exit.hpp"
#include "platform/sqlite/connection.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/assets/asset_table.hpp"
#include "app_shell/managed_state.hpp"
#include "app_shell/router.hpp"
#include "app_shell/shell_config.hpp"
#include "app_shell/startup.hpp"
#include "workspace_files/roots/data_roots.hpp"
#include "workspace_windows/menus/app_menu.hpp"

namespace app {

namespace {

// The flag with which WebKitWebDriver starts the test build of the program.
constexpr std::string_view AUTOMATION_FLAG = "--automation";

// Removes `flag` from the arguments; true when it was there.
bool take_flag(int& argc, char** argv, std::string_view flag) {
  bool found = false;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && flag == argv[i]) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  return found;
}

// The web views keep their storage under the application's data root, so the
// front end's settings stay with the rest of the user's data.
WebViewOptions web_view_options(bool allow_automation) {
  WebViewOptions options;
  options.allow_automation = allow_automation;
  if (auto data = workspace_files::roots::virelo_app_data_root()) {
    // The pages' storage holds the model key: only its owner may read it.
    std::error_code ignored;
    std::filesystem::create_directories(*data / "WebView", ignored);
    std::filesystem::permissions(*data / "WebView", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
    options.data_dir = *data / "WebView";
  }
  if (auto cache = workspace_files::roots::virelo_cache_root()) options.cache_dir = *cache / "WebView";
  return options;
}

int fatal(const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", std::string(app_shell::BUILD_FAILED_TEXT).c_str(),
               detail.c_str());
  return 1;
}

}  // namespace

int run(int argc, char** argv, ProbeMaker make_probe) {
  // Blocks of a MiB and more are mapped on their own rather than carved out
  // of the heap. A tool's answer (an MCP server's screenshot, tens of MB of
  // base64) passes through several such buffers on its way to the model and
  // the history; from the heap, each freed one stayed held, and the next
  // turn's buffers grew the heap around them. Mapped, each goes back to the
  // system the moment it is freed. Set first, before any thread allocates.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // The database engine's process-wide settings go in before anything in
  // the process (the web view's libraries among them) can start it.
  platform::sqlite::configure_engine();

  // 1. The command-line client gets the arguments first and ends the process
  //    when they name one of its verbs, before GTK is touched.
  peer::cli::run_if_requested(argc, argv);

  // 2. The window shell.
  g_set_prgname("vudovoveviz");
  g_set_application_name(std::string(app_shell::PRODUCT_NAME).c_str());
  // Only the test build (the one with a probe maker) honours the automation
  // flag; the shipped program never lets a driver in.
  const bool automation = make_probe != nullptr && take_flag(argc, argv, AUTOMATION_FLAG);
  auto built = GtkWindowShell::create(argc, argv, app_shell::assets::AssetTable(embedded_assets()),
                                      web_view_options(automation));
  if (!built) return fatal(built.error());
  std::shared_ptr<GtkWindowShell> shell = *built;

  // 3. The application-wide state, in its fixed order.
  auto state = std::make_shared<app_shell::ManagedState>();
  app_shell::register_managed_state(*state);
  auto lane_host = manage_desktop_state(*state, std::make_shared<GtkFolderChooser>(shell));
  state->manage<desktop::ClipboardReader>(std::make_shared<GtkClipboardReader>());

  // 4. The router with every subsystem's commands, the window and exit
  //    handlers, and the menu-event handler.
  auto table = build_command_table();
  if (!table) return fatal(table.error());
  auto router = std::make_shared<const app_shell::Router>(*table);
  auto hooks = app_shell::make_shell_hooks(shell, state, router);
  // Quit, the last window closing and SIGTERM, SIGINT and SIGHUP all end
  // here: the shell's own exit work first, then the program's way out on a
  // thread of its own while the loop still serves the windows.
  std::vector<std::string> unfinished;
  bool exit_ran = false;
  shell->set_exit_work([state, weak_shell = std::weak_ptr<GtkWindowShell>(shell), &unfinished, &exit_ran] {
    auto live = weak_shell.lock();
    if (!live) return;
    unfinished = shut_down_program(app_shell::AppHandle(live, state));
    exit_ran = true;
  });
  hooks.on_menu_event = [weak_shell = std::weak_ptr<GtkWindowShell>(shell), state](const std::string& menu_id) {
    if (auto live = weak_shell.lock()) {
      workspace_windows::menus::handle_menu_event(app_shell::AppHandle(live, state), menu_id);
    }
  };
  shell->set_hooks(std::move(hooks));

  // 6-8. The embedded front end is served from the executable; once the loop
  //      runs, the main window opens and the setup step follows.
  app_shell::AppHandle app_handle(shell, state);
  std::unique_ptr<GuiProbe> probe = make_probe ? make_probe(shell) : nullptr;
  const int exit_code = shell->run([&]() -> platform::Result<void> {
    if (auto created = shell->create_window(app_shell::main_window_spec()); !created) {
      return created;
    }
    desktop::record_ui_thread();
    lane_host->attach_app(app_handle);
    if (auto setup = app_shell::run_setup_step(app_handle); !setup) return setup;
    // The local peer server, for the command-line client and local tools.
    if (auto peer_started = peer::server::init_peer(app_handle); !peer_started) return peer_started;
    // The terminal's way to it; a launcher that cannot be written is missing.
    peer::cli::install_path_shim();
    if (probe) probe->start();
    return {};
  });
  // A loop that ended without the exit (a failed setup) still stops what it
  // started and leaves no session file.
  if (!exit_ran) unfinished = shut_down_program(app_handle);
  if (!unfinished.empty()) {
    // A task that would not stop may still use what the process tears down
    // on its way out: leave without running the destructors.
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace app
