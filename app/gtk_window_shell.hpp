#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app_shell/assets/asset_table.hpp"
#include "app_shell/window_shell.hpp"
#include "platform/result.hpp"

namespace app {

// The window shell on GTK 3 and WebKitGTK: one GtkWindow with one web view per
// label, the embedded front end served under the application's own scheme,
// commands carried by a script message handler with replies, events evaluated
// in every page of our origin. Pages may not leave our origin: http(s) links
// go to the user's browser, anything else is refused.
// How the shell's web views keep their data and whether a WebDriver session
// may drive them.
struct WebViewOptions {
  // Persistent page storage (local storage, IndexedDB) and caches; empty
  // leaves WebKit's own defaults.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // Lets WebKitWebDriver drive the main window. Only a test build turns it on.
  bool allow_automation = false;
};

class GtkWindowShell final : public app_shell::WindowShell {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread.
  // Fails when there is no display.
  static platform::Result<std::shared_ptr<GtkWindowShell>> create(int& argc, char**& argv,
                                                                  app_shell::assets::AssetTable assets,
                                                                  const WebViewOptions& options = {});
  ~GtkWindowShell() override;

  platform::Result<void> create_window(const app_shell::WindowSpec& spec) override;
  platform::Result<void> set_background(std::string_view label, app_shell::Rgba colour) override;
  std::vector<std::string> window_labels() override;
  platform::Result<void> set_title(std::string_view label, std::string_view title) override;
  platform::Result<void> show_window(std::string_view label) override;
  platform::Result<void> focus_window(std::string_view label) override;
  platform::Result<bool> has_focus(std::string_view label) override;
  bool is_main_thread() const override;
  platform::Result<void> post_to_main(std::move_only_function<void()> fn) override;
  platform::Result<void> emit(std::string_view event, const platform::Json& payload) override;
  platform::Result<void> emit_to(std::string_view label, std::string_view event,
                                 const platform::Json& payload) override;
  void request_exit() override;
  void set_hooks(app_shell::ShellHooks hooks) override;

  // Runs the main loop until the exit. `ready` runs on the main thread once
  // the loop is up; its error ends the process. Returns the exit status.
  // SIGTERM, SIGINT and SIGHUP begin the same exit as Quit; a second one
  // while that exit runs ends the process at once.
  int run(std::function<platform::Result<void>()> ready);

  // What the exit does before the loop ends: it runs on a thread of its own
  // while the loop goes on serving the windows (so that whatever it stops can
  // still reach the main thread), and the loop ends when it returns. Set
  // before run().
  void set_exit_work(std::function<void()> work);

  // Main thread only. nullptr when there is no such window.
  WebKitWebView* web_view(std::string_view label);
  // Main thread only: `fn` runs once the window's page has finished loading
  // (at once when it already has).
  // Only the probe build, which the window tests start, waits on this.
  void when_loaded(std::string_view label, std::function<void()> fn);

  struct WindowRecord;

 private:
  explicit GtkWindowShell(app_shell::assets::AssetTable assets);

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer shell);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer record);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer record);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer record);
  static void on_window_destroy(GtkWidget* window, gpointer record);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer record);
  static void on_reload_clicked(GtkButton* button, gpointer record);
  static gboolean drain_main_queue(gpointer shell);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer shell);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer shell);
  static void on_view_close(WebKitWebView* view, gpointer record);

  void serve_asset(WebKitURISchemeRequest* request);
  // An item of the application menu; main thread.
  void menu_activated(const std::string& id);
  void receive_call(WindowRecord& record, JSCValue* value, WebKitScriptMessageReply* reply);
  void window_destroyed(WindowRecord& record);
  // The window's web process ended: its page loads again, or, when it has
  // stopped too often, the window says so in native text.
  void page_stopped(WindowRecord& record, WebKitWebProcessTerminationReason reason);
  void load_stopped_page(WindowRecord& record);
  void show_page_stopped(WindowRecord& record);
  void begin_exit();
  void end_loop(int status);
  static gboolean on_exit_signal(gpointer signal_number);
  // Destroys the windows that are left, so that WebKit ends their web
  // processes before the program does.
  void destroy_windows();

  app_shell::assets::AssetTable assets_;
  WebKitWebContext* context_ = nullptr;  // lives as long as the process
  bool automation_ = false;
  std::thread::id main_thread_id_;
  app_shell::ShellHooks hooks_;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;  // main thread
  bool exiting_ = false;                                                       // main thread
  int exit_status_ = 0;                                                        // main thread
  std::function<void()> exit_work_;
  std::thread exit_thread_;  // started by begin_exit, joined by run

  std::mutex queue_mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool loop_ended_ = false;
};

}  // namespace app
