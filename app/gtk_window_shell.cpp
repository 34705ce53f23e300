/*
 * Runs the program's windows on GTK and WebKitGTK: each is a native menu bar above a web view
 * whose page is served from the asset table through a custom URI scheme. The GTK main thread owns
 * the window map; work from other threads reaches it through a locked queue that a GLib source
 * drains. A page's message goes through receive_call to the command hook, and its reply returns on
 * the main thread. create comes first, then the hooks and exit work, then run, which blocks until
 * end_loop. Signals, the quit item and the last window closing all meet in begin_exit.
 */
#include "gtk_window_shell.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bridge_script.hpp"
#include "gtk_app_menu.hpp"
#include "page_restarts.hpp"
#include "app_shell/assets/app_origin.hpp"
#include "app_shell/router.hpp"
#include "app_shell/shell_config.hpp"
#include "platform/json.hpp"
#include "platform/process/process.hpp"
#include "platform/runtime/spawn.hpp"

namespace app {

using app_shell::CommandReply;

// One window's state. Its address is the user data of the window's signal handlers, so it lives
// behind a unique_ptr and stays put when the map changes.
struct GtkWindowShell::WindowRecord {
  GtkWindowShell* shell = nullptr;
  std::string label;
  std::string start_url;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Borrowed: create_window gives up its own reference once the view holds one, so this pointer is
  // good as long as the view is.
  WebKitUserContentManager* manager = nullptr;
  // Owned reference, released in window_destroyed. The window, the menu bar's labels and the
  // stopped notice share this provider, so loading new text into it recolours them together.
  GtkCssProvider* css = nullptr;
  GtkWidget* column = nullptr;  // the menu bar over the view
  // Shown in place of the view once its page stopped too often to load again.
  GtkWidget* stopped_notice = nullptr;
  PageRestarts restarts;
  // True from the end of a load until the next one starts or the web process ends; when_loaded
  // reads it to choose between running at once and waiting.
  bool loaded = false;
  std::vector<std::function<void()>> on_loaded;
};

namespace {

constexpr std::string_view MALFORMED_MESSAGE_TEXT = "Malformed command message.";

// Carried by the start page's address when it is loaded again after its web
// process ended, so that the page can say once why it was reloaded
// (frontend/src/page_reload.ts reads it).
constexpr std::string_view PAGE_STOPPED_QUERY = "?pageStopped=1";

// The %zu takes PAGE_STOPS_LIMIT. The finished text has to fit the 400-byte buffer in
// show_page_stopped, or snprintf cuts it short.
constexpr const char* PAGE_STOPPED_TEXT =
    "This window's page stopped %zu times within a minute, so it was not loaded again.\n"
    "Work the program was doing goes on. Load the page once more below, or quit "
    "VudovoVeviz and start it again.";
constexpr const char* PAGE_RELOAD_BUTTON_TEXT = "Load the page again";

// The wording completes "its web process ..." in the log lines of page_stopped; the return after
// the switch covers a reason outside the three cases.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated by the program";
  }
  return "ended";
}

// The shell whose loop runs, for the signal sources (one per process).
GtkWindowShell* current_shell = nullptr;
// How long a WebDriver session waits for the main window to exist.
constexpr gint64 AUTOMATION_VIEW_WAIT_US = 10'000'000;

// GDK wants channels from 0.0 to 1.0: 255 becomes 1.0 and 128 about 0.502. The divisor is a
// double, since integer division would turn everything below 255 into 0.
GdkRGBA to_gdk(app_shell::Rgba colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                 colour.alpha / 255.0};
}

// Whether a colour is dark enough that text on it must be light: its
// relative luminance (sRGB, as contrast ratios are reckoned) below the point
// where white and black text read equally well.
bool is_dark(app_shell::Rgba colour) {
  // Undoes the sRGB curve, which is a straight line near black and a power above it. Channel 128
  // gives c = 0.502 but only about 0.216 of full light.
  const auto linear = [](std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double luminance =
      0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
  // White text has contrast 1.05 / (L + 0.05) and black text (L + 0.05) / 0.05; they are equal at
  // L = sqrt(0.0525) - 0.05, about 0.179. Grey 110 has L of about 0.156 and counts as dark, grey
  // 128 with 0.216 does not.
  return luminance < 0.179;
}

// Writes the window's whole style sheet anew; loading it replaces the provider's earlier rules, so
// no old colour lingers after set_background. The text colour follows red, green and blue alone,
// not alpha.
void paint_window(GtkWindowShell::WindowRecord& record, app_shell::Rgba colour) {
  // The menu bar is drawn over the window's own colour, not the theme's: its
  // labels take a colour that reads on that (the theme's dark text on a dark
  // window could hardly be seen), hovered or not.
  const char* text = is_dark(colour) ? "#f2f1ed" : "#1d1c1a";
  // The filled-in sheet runs to roughly 230 characters. Rules added to it must keep it under this
  // size, as snprintf drops the rest without a word.
  char css[512];
  std::snprintf(css, sizeof css,
                "window { background-color: rgba(%u, %u, %u, %.3f); }\n"
                "menubar > menuitem, menubar > menuitem:hover, menubar > menuitem > label,"
                " menubar > menuitem:hover > label { color: %s; }\n"
                "label#page-stopped-text { color: %s; }",
                unsigned{colour.red}, unsigned{colour.green}, unsigned{colour.blue},
                colour.alpha / 255.0, text, text);
  gtk_css_provider_load_from_data(record.css, css, -1, nullptr);
}

// A provider added to a widget's style context styles that widget alone, so
// the window's colours reach the menu bar's labels only when each carries it.
void style_menu_bar_with(GtkWidget* bar, GtkCssProvider* css) {
  const auto add = [css](GtkWidget* widget) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  };
  add(bar);
  // The list is ours to free, but the widgets in it still belong to the bar. Only top items are
  // walked, so entries inside the drop-down menus keep the theme's colours.
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* top = tops; top != nullptr; top = top->next) {
    add(GTK_WIDGET(top->data));
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(top->data));
    if (label != nullptr) add(label);
  }
  g_list_free(tops);
}

// Answers a page's call. Main thread only.
void answer_call(WebKitScriptMessageReply* reply, JSCContext* context,
                 const CommandReply& outcome) {
  // A failed outcome leaves through the same return call as a success, as JSON text, so the page's
  // promise is resolved and not rejected in both cases.
  const std::string text = app_shell::page_reply_text(outcome);
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A launch that fails is logged and nothing more; on_decide_policy carries on as if the link had
// opened.
void open_externally(const char* uri) {
  auto launched =
      platform::process::launch_detached(platform::process::Command("xdg-open").arg(uri));
  if (!launched) std::fprintf(stderr, "[desktop] open link failed: %s\n", launched.error().c_str());
}

// Cuts at the first semicolon: "text/plain; charset=utf-8" becomes "text/plain". Without one, find
// returns npos and substr keeps the whole string.
std::string strip_parameters(std::string_view mime) {
  return std::string(mime.substr(0, mime.find(';')));
}

// Builds the response for assets and errors alike, so a 404 carries the same
// Content-Security-Policy and nosniff headers as a page.
void finish_with(WebKitURISchemeRequest* request, guint status, std::string body,
                 std::string_view mime) {
  gsize size = body.size();
  // WebKit may read the stream after this function has returned and the string is gone, so the
  // bytes are copied. The copy comes from g_memdup2 because GBytes frees what it takes with
  // g_free. An empty body gives a null block of size 0, which GBytes accepts.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // This setter gets the bare type; the full value with its charset goes into the header below.
  webkit_uri_scheme_response_set_content_type(response, strip_parameters(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(app_shell::assets::CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are missing from the releases below;
  // unreferencing them here as well would free them twice.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The window opens at its designed size when the screen has room for it,
// else at nine tenths of the screen's work area, or at its minimum when that
// is larger, but never larger than the work area itself: a window taller than
// the screen hides the composer's Send row below its bottom edge.
std::pair<int, int> fitted_size(const app_shell::WindowSpec& spec) {
  int width = spec.width;
  int height = spec.height;
  GdkDisplay* display = gdk_display_get_default();
  // Some displays name no primary monitor, as is usual on Wayland, so the first one stands in.
  // With no monitor at all the designed size is kept.
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && width > area.width) {
      // With a designed width of 1200, a minimum of 800 and a work area of 1000 this gives
      // max(800, 900) = 900. With a work area of 700 it gives min(700, max(800, 630)) = 700, below
      // the minimum.
      width = std::min(area.width, std::max(spec.min_width, area.width * 9 / 10));
    }
    // Height is fitted apart from width: a screen that is wide enough but too low shortens the
    // window and leaves its width alone.
    if (area.height > 0 && height > area.height) {
      height = std::min(area.height, std::max(spec.min_height, area.height * 9 / 10));
    }
  }
  return {width, height};
}

}  // namespace

// The constructing thread is remembered as the main thread, so create has to be called on the
// thread that later calls run.
GtkWindowShell::GtkWindowShell(app_shell::assets::AssetTable assets)
    : assets_(assets), main_thread_id_(std::this_thread::get_id()) {}

GtkWindowShell::~GtkWindowShell() = default;

// Fails before a shell exists when no display can be opened. GTK removes the options it
// understands from argc and argv, which is why both come in by reference.
platform::Result<std::shared_ptr<GtkWindowShell>> GtkWindowShell::create(
    int& argc, char**& argv, app_shell::assets::AssetTable assets, const WebViewOptions& options) {
  if (!gtk_init_check(&argc, &argv)) return platform::fail("cannot open the display");
  std::shared_ptr<GtkWindowShell> shell(new GtkWindowShell(assets));

  // The pages' own storage (the front end keeps its settings there) lives
  // under the application's data root rather than WebKit's shared default.
  WebKitWebsiteDataManager* data = nullptr;
  if (!options.data_dir.empty()) {
    const std::string base = options.data_dir.string();
    // Without a cache directory the caches go under the data directory too, not to WebKit's
    // default place.
    const std::string cache = (options.cache_dir.empty() ? options.data_dir : options.cache_dir).string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  // Either branch leaves one owned reference in context_: a new context is ours already, and the
  // shared default gets an extra one.
  WebKitWebContext* context = data != nullptr ? webkit_web_context_new_with_website_data_manager(data)
                                              : WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
  if (data != nullptr) g_object_unref(data);
  shell->context_ = context;

  const std::string scheme(app_shell::assets::ASSET_SCHEME);
  // The shell lives until the process ends, so the raw pointer stays valid.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkWindowShell::on_asset_request,
                                         shell.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The first call makes WebKit treat pages of this scheme as secure content, the second lets
  // cross-origin requests be made to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // automation_ has to be settled before the main window is created, because create_window reads
  // it when it builds the view.
  if (options.allow_automation) {
    shell->automation_ = true;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&GtkWindowShell::on_automation_started),
                     shell.get());
  }
  return shell;
}

void GtkWindowShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app_shell::PRODUCT_NAME).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  // The session takes its own reference to the info, so ours can go straight away.
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWindowShell::on_automation_view), data);
}

// The session drives the main window: its view was made for automation
// when the shell was started with automation allowed.
WebKitWebView* GtkWindowShell::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkWindowShell*>(data);
  // A driver that connects at once can ask before the start-up step has
  // opened the main window; let the loop run that step first.
  const gint64 deadline = g_get_monotonic_time() + AUTOMATION_VIEW_WAIT_US;
  // Turns the loop by hand, with 1 ms pauses, because the step being waited for is itself a task
  // on this thread's loop; a plain sleep would hold it back for the whole ten seconds.
  while (shell->web_view(app_shell::MAIN_WINDOW_LABEL) == nullptr && g_get_monotonic_time() < deadline) {
    gtk_main_iteration_do(FALSE);
    g_usleep(1000);
  }
  return shell->web_view(app_shell::MAIN_WINDOW_LABEL);
}

// The driver closes its view when the session ends; the window goes with it.
void GtkWindowShell::on_view_close(WebKitWebView*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Fires the "destroy" signal, so window_destroyed frees the record within this call; nothing may
  // touch record afterwards.
  gtk_widget_destroy(record->window);
}

bool GtkWindowShell::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_id_;
}

// Stored without a lock while the main loop reads hooks_, so set them before run starts.
void GtkWindowShell::set_hooks(app_shell::ShellHooks hooks) { hooks_ = std::move(hooks); }

// Queues fn and returns without waiting, from whichever thread calls. Success means queued, not
// done: tasks still waiting when run ends are dropped, and later ones are refused.
platform::Result<void> GtkWindowShell::post_to_main(std::move_only_function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  if (loop_ended_) return platform::fail(std::string(app_shell::MAIN_THREAD_GONE_TEXT));
  queue_.push_back(std::move(fn));
  // One source serves the whole queue: five tasks posted before the loop turns add a single
  // source, and drain_main_queue takes all five.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // G_PRIORITY_DEFAULT ranks ahead of GTK's redraws and ordinary idle work, so steady drawing
    // does not hold the queue back.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWindowShell::drain_main_queue, this, nullptr);
  }
  return {};
}

gboolean GtkWindowShell::drain_main_queue(gpointer data) {
  auto* shell = static_cast<GtkWindowShell*>(data);
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(shell->queue_mutex_);
    // The queue is emptied and the lock released before a task runs, so a task may call
    // post_to_main without deadlock. As the flag is cleared under the same lock, such a post adds
    // a fresh source and runs in a later batch.
    batch.swap(shell->queue_);
    shell->drain_scheduled_ = false;
  }
  for (auto& fn : batch) {
    // Guarded one by one, so a task that throws does not cost the rest of the batch their turn,
    // and no exception unwinds through GLib's C frames.
    try {
      fn();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[desktop] main-thread task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "[desktop] main-thread task failed\n");
    }
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this from the main loop, not from inside the signal handler, so it may print, lock
// and allocate. Keeping the source installed is what lets a second signal be noticed.
gboolean GtkWindowShell::on_exit_signal(gpointer signal_number) {
  auto* shell = current_shell;
  if (shell == nullptr) return G_SOURCE_CONTINUE;
  // exiting_ is also set by the quit item and by the last window closing, so after those even a
  // first signal lands here. The status is 128 plus the signal: SIGINT, number 2, gives 130.
  if (shell->exiting_) {
    // A second signal: the person does not want to wait for the drain.
    std::fprintf(stderr, "[desktop] exiting at once\n");
    ::_exit(128 + GPOINTER_TO_INT(signal_number));
  }
  shell->begin_exit();
  return G_SOURCE_CONTINUE;
}

// The work normally runs on its own thread while the loop goes on turning, but on the main thread
// when no thread can be started, so it has to suit both.
void GtkWindowShell::set_exit_work(std::function<void()> work) { exit_work_ = std::move(work); }

void GtkWindowShell::destroy_windows() {
  // Destroying a window erases its entry from windows_ through window_destroyed, which would break
  // a loop over the map, so the widgets are collected first.
  std::vector<GtkWidget*> left;
  for (auto& [label, record] : windows_) left.push_back(record->window);
  for (GtkWidget* window : left) gtk_widget_destroy(window);
  // Let WebKit hear that its pages are gone and end their processes.
  for (int turn = 0; turn < 50 && g_main_context_iteration(nullptr, FALSE); ++turn) {
  }
}

// Blocks until end_loop and returns the status stored there. Only after it has returned is
// post_to_main sure to refuse new tasks.
int GtkWindowShell::run(std::function<platform::Result<void>()> ready) {
  current_shell = this;
  std::vector<guint> signal_sources;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signal_number, &GtkWindowShell::on_exit_signal,
                                               GINT_TO_POINTER(signal_number)));
  }
  (void)post_to_main([this, ready = std::move(ready)] {
    // Runs as a task inside the loop, so that a failure has a loop to end; before gtk_main,
    // end_loop would stop nothing and the loop would then start regardless.
    auto outcome = ready();
    if (!outcome) {
      std::fprintf(stderr, "[desktop] setup failed: %s\n", outcome.error().c_str());
      // Set directly and not through begin_exit: a failed setup ends with status 1 and skips the
      // exit hook and exit work. The flag also keeps the closing windows from starting an exit.
      exiting_ = true;
      end_loop(1);
    }
  });
  gtk_main();
  // Joined while the queue still takes tasks, since the exit thread's last step is a post. A
  // std::thread destroyed while joinable would terminate the process.
  if (exit_thread_.joinable()) exit_thread_.join();
  destroy_windows();
  for (guint source : signal_sources) g_source_remove(source);
  current_shell = nullptr;
  std::deque<std::move_only_function<void()>> abandoned;
  {
    std::lock_guard lock(queue_mutex_);
    // Set under the lock that post_to_main takes, so a task is either in the queue swapped out
    // here or refused; none can slip in unseen and leave its caller waiting.
    loop_ended_ = true;
    // Swapped out and not cleared on the spot, because destroying tasks runs the destructors of
    // what they captured, and those must not run under queue_mutex_.
    abandoned.swap(queue_);
  }
  // Dropping the abandoned tasks wakes whoever waits on them.
  abandoned.clear();
  return exit_status_;
}

// The level check skips gtk_main_quit when no loop is running, where GTK would complain; the
// status is stored either way.
void GtkWindowShell::end_loop(int status) {
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Later calls do nothing, so quitting from the menu and then losing the last window runs the hook
// and the work once. Call it on the main thread; request_exit is the form for other threads.
void GtkWindowShell::begin_exit() {
  if (exiting_) return;
  exiting_ = true;
  if (hooks_.on_exit_requested) hooks_.on_exit_requested();
  if (!exit_work_) {
    end_loop(exit_status_);
    return;
  }
  try {
    // A separate thread keeps the loop turning meanwhile, so page replies and other tasks posted
    // during the exit work still run.
    exit_thread_ = std::thread([this] {
      platform::runtime::set_current_thread_name("exit");
      try {
        // An exception leaving a thread's function would terminate the process. Caught here, it is
        // logged and the loop is still told to end.
        exit_work_();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "[desktop] exit failed: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "[desktop] exit failed\n");
      }
      // Refused only when the loop has ended already (a failed setup); run()
      // joins this thread either way.
      (void)post_to_main([this] { end_loop(exit_status_); });
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "[desktop] exit runs on the main thread: %s\n", error.what());
    // The loop stands still until the work returns, so whatever it posts to the main thread waits
    // until then.
    exit_work_();
    end_loop(exit_status_);
  }
}

// The quit item is dealt with here and does not reach the menu hook; other ids are passed on
// unchanged.
void GtkWindowShell::menu_activated(const std::string& id) {
  if (id == QUIT_MENU_ID) {
    begin_exit();
    return;
  }
  if (hooks_.on_menu_event) hooks_.on_menu_event(id);
}

// Goes through the queue even on the main thread, so the caller returns before the exit begins.
void GtkWindowShell::request_exit() {
  (void)post_to_main([this] { begin_exit(); });
}

platform::Result<void> GtkWindowShell::create_window(const app_shell::WindowSpec& spec) {
  if (!is_main_thread()) {
    // Calls itself again on the main thread and waits, so capturing spec by reference works. The
    // outer result says whether that thread could be reached, the inner one how the call went. The
    // window methods below use the same step.
    auto outcome = app_shell::run_on_main(*this, [&] { return create_window(spec); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  if (windows_.contains(spec.label)) {
    return platform::fail("a window with label `" + spec.label + "` already exists");
  }
  auto record = std::make_unique<WindowRecord>();
  record->shell = this;
  record->label = spec.label;
  record->start_url = app_shell::assets::app_url(spec.url);

  record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(record->window);
  gtk_window_set_title(window, spec.title.c_str());
  const auto [width, height] = fitted_size(spec);
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    // A screen smaller than the minimum lowers it to what fits.
    geometry.min_width = std::min(spec.min_width, width);
    // With a minimum height of 700 and a fitted height of 650 the hint becomes 650; left at 700 it
    // would push the window back past the work area.
    geometry.min_height = std::min(spec.min_height, height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  record->css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(record->window),
                                 GTK_STYLE_PROVIDER(record->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  paint_window(*record, spec.background);

  record->manager = webkit_user_content_manager_new();
  // Injected at document start, so the bridge exists before the page's own scripts run, and in the
  // top frame alone, so embedded frames do not get it. The text is passed as a C string and must
  // end in a NUL.
  WebKitUserScript* bridge =
      webkit_user_script_new(BRIDGE_SCRIPT.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(record->manager, bridge);
  webkit_user_script_unref(bridge);
  const std::string handler(MESSAGE_HANDLER_NAME);
  webkit_user_content_manager_register_script_message_handler_with_reply(record->manager,
                                                                         handler.c_str(), nullptr);
  g_signal_connect(record->manager, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&GtkWindowShell::on_script_message), record.get());

  const bool automated = automation_ && spec.label == app_shell::MAIN_WINDOW_LABEL;
  // These three properties can be set only while the view is being constructed, hence g_object_new
  // in place of later setters.
  record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", record->manager,
                                              "is-controlled-by-automation", automated ? TRUE : FALSE,
                                              nullptr));
  // The view holds the manager from here on.
  g_object_unref(record->manager);
  if (automated) {
    g_signal_connect(record->view, "close", G_CALLBACK(&GtkWindowShell::on_view_close), record.get());
  }
  // The view has a background of its own, white unless set, which shows until the page paints.
  GdkRGBA background = to_gdk(spec.background);
  webkit_web_view_set_background_color(record->view, &background);
  g_signal_connect(record->view, "decide-policy", G_CALLBACK(&GtkWindowShell::on_decide_policy),
                   record.get());
  g_signal_connect(record->view, "load-changed", G_CALLBACK(&GtkWindowShell::on_load_changed),
                   record.get());
  g_signal_connect(record->view, "web-process-terminated",
                   G_CALLBACK(&GtkWindowShell::on_web_process_terminated), record.get());

  // The application menu above the page; its keys belong to the window.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  record->column = column;
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  GtkWidget* menu = build_app_menu(accelerators, [this](const std::string& id) { menu_activated(id); });
  g_object_unref(accelerators);
  style_menu_bar_with(menu, record->css);
  gtk_box_pack_start(GTK_BOX(column), menu, FALSE, FALSE, 0);
  // The view takes all the space the menu bar leaves. The stopped notice is later packed the same
  // way and fills that space while the view is hidden.
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(record->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(record->window), column);
  g_signal_connect(record->window, "destroy", G_CALLBACK(&GtkWindowShell::on_window_destroy),
                   record.get());
  // The handlers get the record itself and not a label to look up, so a load event does not depend
  // on the map entry made below.
  webkit_web_view_load_uri(record->view, record->start_url.c_str());
  if (spec.visible) {
    gtk_widget_show_all(record->window);
  } else {
    // The contents are marked as shown although the window stays hidden, so presenting the window
    // alone later brings it up filled.
    gtk_widget_show_all(column);
  }
  // Moving the unique_ptr leaves the record at the same address, so the handlers connected above
  // stay valid.
  windows_.emplace(spec.label, std::move(record));
  return {};
}

platform::Result<void> GtkWindowShell::set_background(std::string_view label,
                                                      app_shell::Rgba colour) {
  if (!is_main_thread()) {
    auto outcome = app_shell::run_on_main(*this, [&] { return set_background(label, colour); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  auto found = windows_.find(label);
  if (found == windows_.end())
    return platform::fail("window `" + std::string(label) + "` not found");
  // Two layers need the colour: the style sheet covers the window and its menu labels, the call
  // below the area behind the page.
  paint_window(*found->second, colour);
  GdkRGBA background = to_gdk(colour);
  webkit_web_view_set_background_color(found->second->view, &background);
  return {};
}

platform::Result<void> GtkWindowShell::set_title(std::string_view label, std::string_view title) {
  if (!is_main_thread()) {
    auto outcome = app_shell::run_on_main(*this, [&] { return set_title(label, title); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  auto found = windows_.find(label);
  if (found == windows_.end()) return platform::fail("window `" + std::string(label) + "` not found");
  // A string_view need not end in a NUL, so the title is copied into a string for the C call.
  gtk_window_set_title(GTK_WINDOW(found->second->window), std::string(title).c_str());
  return {};
}

platform::Result<void> GtkWindowShell::show_window(std::string_view label) {
  if (!is_main_thread()) {
    auto outcome = app_shell::run_on_main(*this, [&] { return show_window(label); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  auto found = windows_.find(label);
  if (found == windows_.end()) return platform::fail("window `" + std::string(label) + "` not found");
  gtk_window_deiconify(GTK_WINDOW(found->second->window));
  // This also reveals a view that show_page_stopped had hidden, which is why it may have to be
  // hidden again just after.
  gtk_widget_show_all(found->second->window);
  // A page that stopped for good stays out of sight behind its message.
  if (found->second->stopped_notice != nullptr) gtk_widget_hide(GTK_WIDGET(found->second->view));
  return {};
}

platform::Result<void> GtkWindowShell::focus_window(std::string_view label) {
  if (!is_main_thread()) {
    auto outcome = app_shell::run_on_main(*this, [&] { return focus_window(label); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  auto found = windows_.find(label);
  if (found == windows_.end()) return platform::fail("window `" + std::string(label) + "` not found");
  gtk_window_present(GTK_WINDOW(found->second->window));
  return {};
}

// An unknown label is an error and not a plain false, so a caller can tell a closed window from
// one in the background.
platform::Result<bool> GtkWindowShell::has_focus(std::string_view label) {
  if (!is_main_thread()) {
    auto outcome = app_shell::run_on_main(*this, [&] { return has_focus(label); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  auto found = windows_.find(label);
  if (found == windows_.end()) return platform::fail("window `" + std::string(label) + "` not found");
  return gtk_window_is_active(GTK_WINDOW(found->second->window)) != FALSE;
}

std::vector<std::string> GtkWindowShell::window_labels() {
  if (!is_main_thread()) {
    auto outcome = app_shell::run_on_main(*this, [this] { return window_labels(); });
    // An unreachable main thread also gives an empty list, so empty does not prove that no window
    // was open.
    return outcome ? *outcome : std::vector<std::string>{};
  }
  std::vector<std::string> labels;
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}

namespace {

// Event saved with payload {"id":3} becomes a call ending in ("saved",{"id":3}); and the && guard
// makes it do nothing on a page without the receiver. Writing the name as JSON escapes quotes in
// it, which would otherwise break the script.
std::string emit_script(std::string_view event, const platform::Json& payload) {
  return "window.__VUDOVOVEVIZ_EMIT__&&window.__VUDOVOVEVIZ_EMIT__(" +
         platform::dump_compact(platform::Json(std::string(event))) + "," +
         platform::dump_compact(payload) + ");";
}

// Main thread only. Pages that left our origin never see our events.
void evaluate_in_app_page(WebKitWebView* view, const std::string& script) {
  // Read at the moment of sending, so an event queued before the page went elsewhere is dropped.
  // It is null while nothing has been loaded.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !app_shell::assets::is_app_origin(uri)) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

platform::Result<void> GtkWindowShell::emit(std::string_view event, const platform::Json& payload) {
  // The script is built on the caller's thread, because payload is a reference that may be gone
  // when the task runs; the task owns the finished text.
  return post_to_main([this, script = emit_script(event, payload)] {
    for (const auto& [label, record] : windows_) evaluate_in_app_page(record->view, script);
  });
}

platform::Result<void> GtkWindowShell::emit_to(std::string_view label, std::string_view event,
                                               const platform::Json& payload) {
  return post_to_main([this, label = std::string(label), script = emit_script(event, payload)] {
    // Looked up when the task runs: a window closed in the meantime is passed over silently,
    // though the caller was told of success.
    auto found = windows_.find(label);
    if (found != windows_.end()) evaluate_in_app_page(found->second->view, script);
  });
}

// Reads the map without changing threads, so call it on the main thread. The pointer is borrowed
// and ends with the window; an unknown label gives null.
WebKitWebView* GtkWindowShell::web_view(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->view;
}

// Main thread only. For an unknown label fn is dropped uncalled. For a loaded page it runs before
// this returns, otherwise once, when the next load finishes.
void GtkWindowShell::when_loaded(std::string_view label, std::function<void()> fn) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  if (found->second->loaded) {
    fn();
  } else {
    found->second->on_loaded.push_back(std::move(fn));
  }
}

void GtkWindowShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (event == WEBKIT_LOAD_STARTED) record->loaded = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  // WebKit reports a finish after failed loads too, so this means that loading has ended, not that
  // it succeeded.
  record->loaded = true;
  // Taken out before the calls, so a callback that registers another one cannot alter the vector
  // being walked.
  auto waiting = std::move(record->on_loaded);
  record->on_loaded.clear();
  for (auto& fn : waiting) fn();
}

void GtkWindowShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->page_stopped(*record, reason);
}

void GtkWindowShell::page_stopped(WindowRecord& record, WebKitWebProcessTerminationReason reason) {
  record.loaded = false;
  // Pages end with the program; nothing to bring back then.
  if (exiting_) return;
  // Each window has its own restarts, so one page that keeps stopping does not use up the reloads
  // of another. True loads the page again, false gives up and shows the notice.
  if (record.restarts.stopped_at(PageRestarts::Clock::now())) {
    std::fprintf(stderr, "[desktop] the page of window `%s` stopped (its web process %s); loading it again\n",
                 record.label.c_str(), termination_reason(reason));
    load_stopped_page(record);
    return;
  }
  std::fprintf(stderr,
               "[desktop] the page of window `%s` stopped (its web process %s), %zu times within %llds;"
               " not loading it again\n",
               record.label.c_str(), termination_reason(reason), PAGE_STOPS_LIMIT,
               static_cast<long long>(PAGE_STOP_WINDOW.count()));
  show_page_stopped(record);
}

// Returns to the window's start address, not to where the page was. The query is appended as it
// is, so start_url is expected to carry none.
void GtkWindowShell::load_stopped_page(WindowRecord& record) {
  const std::string uri = record.start_url + std::string(PAGE_STOPPED_QUERY);
  webkit_web_view_load_uri(record.view, uri.c_str());
}

// A plain native message where the page was: the page cannot show one.
void GtkWindowShell::show_page_stopped(WindowRecord& record) {
  // A second notice would overwrite the pointer that on_reload_clicked needs to remove the first.
  if (record.stopped_notice != nullptr) return;
  GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(notice, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
  char text[400];
  std::snprintf(text, sizeof text, PAGE_STOPPED_TEXT, PAGE_STOPS_LIMIT);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  // Ties the label to the label#page-stopped-text rule in paint_window, so it follows later
  // background changes.
  gtk_widget_set_name(label, "page-stopped-text");
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(record.css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* again = gtk_button_new_with_label(PAGE_RELOAD_BUTTON_TEXT);
  gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
  g_signal_connect(again, "clicked", G_CALLBACK(&GtkWindowShell::on_reload_clicked), &record);
  gtk_box_pack_start(GTK_BOX(notice), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(notice), again, FALSE, FALSE, 0);
  // Hidden and not destroyed: the same view is shown again by on_reload_clicked, and loading into
  // it starts a new web process.
  gtk_widget_hide(GTK_WIDGET(record.view));
  gtk_box_pack_start(GTK_BOX(record.column), notice, TRUE, TRUE, 0);
  gtk_widget_show_all(notice);
  record.stopped_notice = notice;
}

void GtkWindowShell::on_reload_clicked(GtkButton*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // The clicked button sits inside this notice; GObject holds a reference to it while the signal
  // runs, so it may be destroyed here. The restarts are not reset, so a page that soon stops again
  // can bring the notice straight back.
  gtk_widget_destroy(record->stopped_notice);
  record->stopped_notice = nullptr;
  gtk_widget_show(GTK_WIDGET(record->view));
  record->shell->load_stopped_page(*record);
}

void GtkWindowShell::on_window_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->window_destroyed(*record);
}

void GtkWindowShell::window_destroyed(WindowRecord& record) {
  // The view may outlive this call while it is torn down, and a late signal would then reach a
  // freed record.
  g_signal_handlers_disconnect_by_data(record.manager, &record);
  g_signal_handlers_disconnect_by_data(record.view, &record);
  auto found = windows_.find(record.label);
  if (found == windows_.end()) return;
  // Ownership is taken before the erase, so the record and its label last until the hook has run,
  // while the hook already sees a map without this window.
  std::unique_ptr<WindowRecord> owned = std::move(found->second);
  windows_.erase(found);
  g_object_unref(owned->css);
  if (hooks_.on_window_destroyed) hooks_.on_window_destroyed(owned->label);
  // Closing the last window quits the program. During destroy_windows an exit is already under way
  // and this call returns at once.
  if (windows_.empty()) begin_exit();
}

void GtkWindowShell::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkWindowShell*>(data)->serve_asset(request);
}

void GtkWindowShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !app_shell::assets::is_app_origin(uri)) {
    finish_with(request, 404, "Not found.", "text/plain; charset=utf-8");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is passed on as an empty one, and the table decides what that serves. When it
  // finds nothing, its error text becomes the body of the 404.
  auto served = assets_.serve(path == nullptr ? "" : path);
  if (!served) {
    finish_with(request, 404, served.error(), "text/plain; charset=utf-8");
    return;
  }
  finish_with(request, 200, std::move(served->body), served->mime_type);
}

gboolean GtkWindowShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->receive_call(*record, value, reply);
  // Tells WebKit that the reply is taken care of, though it may come much later from the reference
  // kept in receive_call.
  return TRUE;
}

// Checks the sender's origin, then the message's shape, and then hands the command to the hook.
// Each refusal is answered too, since the page's promise stays open until a reply comes.
void GtkWindowShell::receive_call(WindowRecord& record, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  // The page sends what it likes; only our own origin's pages are heard.
  const char* uri = webkit_web_view_get_uri(record.view);
  if (uri == nullptr || !app_shell::assets::is_app_origin(uri)) {
    answer_call(reply, context,
                platform::fail(std::string(app_shell::assets::FOREIGN_ORIGIN_REFUSED_TEXT)));
    return;
  }
  // The result can be null, for instance for undefined; it is then parsed as empty text, which is
  // not valid JSON, and ends as a malformed message.
  char* text = jsc_value_to_json(value, 0);
  auto message = platform::parse_json(text == nullptr ? "" : text);
  g_free(text);
  const platform::Json* name = message ? platform::find_member(*message, "cmd") : nullptr;
  if (name == nullptr || !name->is_string()) {
    answer_call(reply, context, platform::fail(std::string(MALFORMED_MESSAGE_TEXT)));
    return;
  }
  // message holds a value here, since name would be null otherwise. A call such as {"cmd":"list"}
  // leaves args null, and the command gets an empty object.
  const platform::Json* args = platform::find_member(*message, "args");

  // WebKit lends both objects for the length of the signal, but the command may finish later. Each
  // reference taken here is dropped in deliver, so deliver must run no more than once.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Answered from whichever thread finishes the command; the page hears it on
  // the main thread. If the loop has already ended the refs are left to the
  // process exit.
  app_shell::ReplyHandle handle([this, reply, context](CommandReply outcome) {
    auto deliver = [reply, context, outcome = std::move(outcome)] {
      answer_call(reply, context, outcome);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // A hook that replies at once on the main thread is answered before receive_call returns,
    // without a trip through the queue.
    if (is_main_thread()) {
      deliver();
    } else {
      (void)post_to_main(std::move(deliver));
    }
  });
  // The name and arguments are copied out of message, which ends with this method while the
  // command may still be running.
  app_shell::CommandCall call{name->get<std::string>(),
                                 args == nullptr ? platform::Json::object() : *args, record.label,
                                 std::move(handle)};
  // With no hook set, the call is rejected as an unknown command and the page is not left waiting.
  if (!hooks_.on_command) {
    call.reply.reject(app_shell::not_found_text(call.name));
    return;
  }
  hooks_.on_command(std::move(call));
}

gboolean GtkWindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves responses to WebKit's default handling. The cast below holds for the navigation
  // and new-window kinds only, so this test has to come first.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* record = static_cast<WindowRecord*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto verdict = app_shell::assets::judge_navigation(uri == nullptr ? "" : uri, record->start_url);
  // A page can ask for navigations on its own; only a link the user followed
  // may start the browser.
  bool followed_by_user =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);

  // A click on an outside link starts the browser and is then ignored in this window; the same
  // address asked for by a script without a user gesture is just ignored.
  if (verdict == app_shell::assets::NavigationVerdict::OpenExternally && followed_by_user) {
    open_externally(uri);
  }
  // New windows are never opened; our own pages stay in their window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      verdict != app_shell::assets::NavigationVerdict::Allow) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  // TRUE tells WebKit that the decision was made here; both branches above have settled it with
  // use or ignore.
  return TRUE;
}

}  // namespace app
