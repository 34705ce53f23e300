/*
 * Lets outside tests observe the running desktop shell: environment variables select at most one
 * probe, which is then started on the GTK main loop. One probe reports the first paint, one logs
 * stalls of the main loop, one repeatedly reads the main page out to a file, and the largest walks
 * through a fixed chain of checks and writes a JSON result. Work in a page is asynchronous, so a
 * step passes a callback to the script helpers and the next step begins from that callback. Probe
 * state carries no lock because timers and page answers arrive on the main loop. A probe whose
 * callbacks hold a bare pointer to it has to stay alive while they can still run.
 */
#include "gui_probe.hpp"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_shell/shell_config.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"

namespace app {

namespace {

constexpr const char* PROBE_DIR_VARIABLE = "VUDOVOVEVIZ_GUI_PROBE";
// Read only when the probe directory is set; without it the run opens no foreign window and skips
// the wait for that page.
constexpr const char* PROBE_FOREIGN_URL_VARIABLE = "VUDOVOVEVIZ_GUI_PROBE_FOREIGN_URL";
constexpr const char* FIRST_PAINT_VARIABLE = "VUDOVOVEVIZ_EXIT_AFTER_FIRST_PAINT";
constexpr const char* MAIN_LOOP_GAPS_VARIABLE = "VUDOVOVEVIZ_MAIN_LOOP_GAPS";
constexpr const char* PAGE_READOUT_VARIABLE = "VUDOVOVEVIZ_PAGE_READOUT";

constexpr const char* PROBE_WORKSPACE_LABEL = "workspace-00000000000000000000000000000001";
constexpr const char* PROBE_FOREIGN_LABEL = "probe-foreign";
constexpr const char* PROBE_EVENT = "virelo://open-help-docs";
constexpr const char* PROBE_LINK = "https://example.invalid/vudovoveviz-probe";

constexpr guint POLL_INTERVAL_MS = 50;
// Limit for the whole run, not for one step: every poll in the chain draws on the same 20 seconds.
constexpr guint PROBE_TIMEOUT_MS = 20000;
// Long enough for a refused navigation to have been decided.
constexpr guint LINK_SETTLE_MS = 700;

// Evaluates to a JSON string, so one text answer carries the whole state. Each lookup tolerates a
// missing element or body, because polling starts while a page may still be loading; such fields
// come back as null instead of throwing.
constexpr const char* PAGE_STATE_SCRIPT = R"JS(JSON.stringify({
  heading: document.querySelector("h1") ? document.querySelector("h1").textContent : null,
  platform: document.body ? (document.body.dataset.platform || null) : null,
  helpShown: !!document.getElementById("help"),
  platformState: document.body ? (document.body.dataset.platformState || null) : null,
  result: document.body ? (document.body.dataset.result || null) : null,
  events: Array.from(document.querySelectorAll("#events li"), (li) => li.textContent),
  href: location.href
}))JS";

// This is a function body rather than an expression: it uses return and await, so it has to go
// through call_async and not evaluate.
constexpr const char* FETCH_INDEX_BODY =
    "const response = await fetch('/index.html'); return await response.text();";

// Pool commands answer from another thread; the reply must still reach the page.
constexpr const char* POOL_COMMANDS_BODY = R"JS(
const bridge = window.__VUDOVOVEVIZ__;
const seen = {};
seen.sh = await bridge.invoke("virelo_command_exists", { cmd: "sh" });
seen.missing = await bridge.invoke("virelo_command_exists", { cmd: "vudovoveviz-no-such-program" });
try {
  seen.noArgs = await bridge.invoke("virelo_command_exists", {});
} catch (error) {
  seen.noArgs = error;
}
try {
  seen.unknown = await bridge.invoke("virelo_no_such_command");
} catch (error) {
  seen.unknown = error;
}
return JSON.stringify(seen);
)JS";

// An inline script added by the page must be stopped by the page's policy.
constexpr const char* POLICY_BODY = R"JS(
const response = await fetch("/index.html");
const script = document.createElement("script");
script.textContent = "document.body.dataset.inlineScript = 'ran';";
document.body.append(script);
await new Promise((done) => setTimeout(done, 50));
script.remove();
return JSON.stringify({
  header: response.headers.get("content-security-policy"),
  inlineScript: document.body.dataset.inlineScript || "blocked",
});
)JS";

// Two nested frames are needed because an animation frame callback runs before its own frame is
// painted. The second callback belongs to the following frame, by which time the first has had its
// chance to be drawn.
constexpr const char* FIRST_PAINT_BODY =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return true;";

using TextCallback = std::function<void(std::string)>;

// Takes over both arguments and releases them, so callers must not touch either afterwards. A
// failure becomes text such as "error: ...", which is not valid JSON; callers that parse the text
// then fall back to storing it as a plain string, and the message ends up in the result.
std::string take_value_text(JSCValue* value, GError* error) {
  std::string text;
  if (value != nullptr) {
    char* chars = jsc_value_to_string(value);
    text = chars == nullptr ? "" : chars;
    g_free(chars);
    g_object_unref(value);
  } else {
    text = std::string("error: ") + (error != nullptr ? error->message : "unknown");
  }
  if (error != nullptr) g_error_free(error);
  return text;
}

// Runs a script and hands over its completion value as text. It does not wait for promises; a
// script that has to await something goes through call_async.
void evaluate(WebKitWebView* view, const std::string& script, TextCallback done) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback was allocated for this one request, and the unique_ptr frees it after the
        // call, even if the callback throws.
        std::unique_ptr<TextCallback> done(static_cast<TextCallback*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        (*done)(take_value_text(value, error));
      },
      new TextCallback(std::move(done)));
}

// Runs the text as the body of an async function and answers once its promise settles. A rejected
// promise arrives as error text through the same callback. The null world name selects the page's
// own script world, which is what lets a body reach objects the page sees on window.
void call_async(WebKitWebView* view, const std::string& body, TextCallback done) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<TextCallback> done(static_cast<TextCallback*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        (*done)(take_value_text(value, error));
      },
      new TextCallback(std::move(done)));
}

// One-shot timer on the main loop. The source owns the heap copy of fn, and its destroy notifier
// deletes that copy once the source is removed. The source id is not kept, so a started timer
// cannot be cancelled; callbacks that may come too late have to check for that themselves.
void after(guint ms, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class FirstPaintProbe final : public GuiProbe {
 public:
  explicit FirstPaintProbe(std::shared_ptr<GtkWindowShell> shell) : shell_(std::move(shell)) {}

  void start() override {
    std::string label(app_shell::MAIN_WINDOW_LABEL);
    // The callbacks capture the shell pointer and not the probe, so the shell stays alive until
    // the answer arrives whether or not the probe still exists.
    shell_->when_loaded(label, [shell = shell_, label] {
      WebKitWebView* view = shell->web_view(label);
      if (view == nullptr) return;
      call_async(view, FIRST_PAINT_BODY, [shell](std::string) {
        // Wall-clock milliseconds since the Unix epoch, so that another process can subtract its
        // own start time. The line is printed even when the script failed, since the answer text
        // is ignored.
        std::fprintf(stderr, "[desktop] first paint %lld\n",
                     static_cast<long long>(g_get_real_time() / 1000));
        shell->request_exit();
      });
    });
  }

 private:
  std::shared_ptr<GtkWindowShell> shell_;
};

// Beats on the main loop at a high priority and notes every beat that came
// late: how long the window's own thread was held, which a round trip
// through the page cannot tell apart from the page's thread.
class MainLoopGapProbe final : public GuiProbe {
 public:
  // Append mode keeps the lines of earlier runs. A failed open leaves a null pointer, which start
  // reports instead of beating.
  explicit MainLoopGapProbe(const std::string& file) : out_(std::fopen(file.c_str(), "a")) {}
  ~MainLoopGapProbe() override {
    // The timer goes first: a beat after fclose would write to a closed file through a dead probe.
    if (source_ != 0) g_source_remove(source_);
    if (out_ != nullptr) std::fclose(out_);
  }

  void start() override {
    if (out_ == nullptr) {
      std::fprintf(stderr, "[desktop] main-loop gaps: the file cannot be opened\n");
      return;
    }
    // Without this starting value the first beat would measure from zero and log a huge false gap.
    last_us_ = g_get_monotonic_time();
    source_ = g_timeout_add_full(
        G_PRIORITY_HIGH, BEAT_MS,
        [](gpointer data) -> gboolean {
          static_cast<MainLoopGapProbe*>(data)->beat();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }

 private:
  static constexpr guint BEAT_MS = 5;
  // Beats later than this are written down; an idle loop beats every 5 ms.
  static constexpr gint64 NOTED_GAP_US = 20'000;

  void beat() {
    const gint64 now = g_get_monotonic_time();
    const gint64 gap = now - last_us_;
    // Updated before the early return so that a gap spans two neighbouring beats. If it moved only
    // on noted gaps, four punctual 5 ms beats would add up to 20 ms and be logged as a stall.
    last_us_ = now;
    if (gap < NOTED_GAP_US) return;
    // Each line holds the wall-clock time at which the late beat ran and the gap, both in
    // milliseconds. A gap of 48,300 us is written as 48; one of 19,900 us is not written. The
    // figure includes the normal 5 ms interval.
    std::fprintf(out_, "%lld %lld\n", static_cast<long long>(g_get_real_time() / 1000),
                 static_cast<long long>(gap / 1000));
    // Flushed per line so that a reader sees the gap while the program runs, and a sudden end does
    // not lose it.
    std::fflush(out_);
  }

  std::FILE* out_;
  guint source_ = 0;
  gint64 last_us_ = 0;
};

// Reads the main page from the native side, for a test whose WebDriver
// session cannot outlive the page's web process: every READOUT_MS it runs
// the function body in `<folder>/script.js` in the page and writes what it
// returns to `<folder>/readout.json`, as {"script": the body it ran,
// "value": its JSON}, so that an answer to a script the test has since
// replaced is known as such; when `<folder>/shot` names a
// picture it draws the whole window (its native parts too) to
// `<folder>/<name>.png` and removes the request.
class PageReadoutProbe final : public GuiProbe {
 public:
  PageReadoutProbe(std::shared_ptr<GtkWindowShell> shell, std::filesystem::path folder)
      : shell_(std::move(shell)), folder_(std::move(folder)) {}
  ~PageReadoutProbe() override {
    // The timer holds a bare pointer to this object, so it must be gone before the members are.
    if (source_ != 0) g_source_remove(source_);
  }

  void start() override {
    source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, READOUT_MS,
        [](gpointer data) -> gboolean {
          static_cast<PageReadoutProbe*>(data)->read_out();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }

 private:
  static constexpr guint READOUT_MS = 100;

  void read_out() {
    WebKitWebView* view = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
    if (view == nullptr) return;
    // Done before the script is looked at, so a picture can be taken with no script present or
    // while an earlier answer is still due.
    draw_requested(view);
    auto body = platform::fs::read_file(folder_ / "script.js");
    // At most one evaluation is under way. A script that needs 250 ms makes the ticks at 100 and
    // 200 ms pass without starting another, so answers cannot overtake each other in the output
    // file.
    if (!body || *pending_) return;
    *pending_ = true;
    // The answer may come after the probe has gone with the program.
    evaluate(view, "JSON.stringify((() => {" + *body + "})())",
             [pending = pending_, file = folder_ / "readout.json", script = *body](std::string text) {
               *pending = false;
               (void)platform::fs::write_file_atomic(
                   file, "{\"script\":" + platform::dump_compact(platform::Json(script)) + ",\"value\":" + text + "}");
             });
  }

  void draw_requested(WebKitWebView* view) {
    auto name = platform::fs::read_file(folder_ / "shot");
    if (!name || name->empty()) return;
    // Starts from the toplevel rather than the view, which brings the menu bar and other native
    // widgets into the picture.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    (void)cairo_surface_write_to_png(surface, (folder_ / (*name + ".png")).c_str());
    cairo_surface_destroy(surface);
    // Taken away once the picture is whole: the test waits for that.
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing inside a GLib callback. If the
    // request file stays, the next tick draws the picture again.
    std::filesystem::remove(folder_ / "shot", ignored);
  }

  std::shared_ptr<GtkWindowShell> shell_;
  std::filesystem::path folder_;
  guint source_ = 0;
  // Shared with the pending answer's callback, which clears the flag even if this object has been
  // destroyed by then.
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

// Runs its steps as a chain: wait for the pages, send the event, call commands, wait for the
// foreign page, fetch the index, test the policy, click a link, collect page states, take the
// snapshot, finish. Each step starts the next from its own callback, so a new step has to call its
// successor or finish on every path; otherwise the run ends only at the time limit.
class GuiRunProbe final : public GuiProbe {
 public:
  GuiRunProbe(std::shared_ptr<GtkWindowShell> shell, std::filesystem::path out_dir,
              std::string foreign_url)
      : shell_(std::move(shell)),
        out_dir_(std::move(out_dir)),
        foreign_url_(std::move(foreign_url)) {}

  void start() override {
    // Created up front so that a run without errors still writes an empty list.
    result_["errors"] = platform::Json::array();
    app_shell::WindowSpec workspace = app_shell::main_window_spec();
    workspace.label = PROBE_WORKSPACE_LABEL;
    workspace.width = 1100;
    workspace.height = 780;
    note_error(shell_->create_window(workspace));
    // The foreign window is left out on purpose: all_pages waits for marks that the application's
    // pages set, while the foreign page is awaited separately by its own result mark.
    app_labels_ = {std::string(app_shell::MAIN_WINDOW_LABEL), PROBE_WORKSPACE_LABEL};
    if (!foreign_url_.empty()) {
      app_shell::WindowSpec foreign = workspace;
      foreign.label = PROBE_FOREIGN_LABEL;
      foreign.url = foreign_url_;
      note_error(shell_->create_window(foreign));
    }
    // Armed before the first poll so that it covers the whole chain. If the run ends earlier, this
    // call finds finished_ set and does nothing.
    after(PROBE_TIMEOUT_MS, [this] { finish(true); });
    poll(
        [this](auto report) {
          all_pages(
              [](const platform::Json& page) {
                return page.value("platformState", platform::Json()).is_string();
              },
              report);
        },
        [this] { emit_event(); });
  }

 private:
  void note_error(const platform::Result<void>& outcome) {
    if (!outcome) result_["errors"].push_back(outcome.error());
  }

  // Runs `check` every POLL_INTERVAL_MS until it reports true, then `next`.
  void poll(std::function<void(std::function<void(bool)>)> check, std::function<void()> next) {
    // Tested here and again when the answer arrives, because the time limit can strike between the
    // two; a finished run must not start further steps.
    if (finished_) return;
    check([this, check, next](bool ready) {
      if (finished_) return;
      if (ready) {
        next();
      } else {
        // The pause begins when the answer arrives, so checks in one poll do not overlap. An
        // answer that takes 30 ms puts the next check about 80 ms after the previous one began.
        after(POLL_INTERVAL_MS, [this, check, next] { poll(check, next); });
      }
    });
  }

  // Reports null when the window does not exist and a JSON string when the answer cannot be
  // parsed, so callers have to check is_object before reading fields.
  void page_state(const std::string& label, std::function<void(platform::Json)> done) {
    WebKitWebView* view = shell_->web_view(label);
    if (view == nullptr) {
      done(platform::Json());
      return;
    }
    evaluate(view, PAGE_STATE_SCRIPT, [done](std::string text) {
      auto parsed = platform::parse_json(text);
      done(parsed ? *parsed : platform::Json(text));
    });
  }

  // Whether `test` holds for the page of every application window.
  void all_pages(std::function<bool(const platform::Json&)> test, std::function<void(bool)> report,
                 std::size_t index = 0) {
    // Walks the labels one answer at a time and stops at the first page that fails. With two
    // labels, index 0 and 1 are queried and index 2 reports true; an empty list would report true
    // at once.
    if (index == app_labels_.size()) {
      report(true);
      return;
    }
    page_state(app_labels_[index], [this, test, report, index](platform::Json page) {
      if (!page.is_object() || !test(page)) {
        report(false);
        return;
      }
      all_pages(test, report, index + 1);
    });
  }

  void emit_event() {
    // Sent once and not repeated, which is why the chain first waits for every application page to
    // have its platform state. A page that misses the event keeps the following poll going until
    // the time limit.
    note_error(shell_->emit(PROBE_EVENT, platform::Json()));
    poll(
        [this](auto report) {
          all_pages(
              [](const platform::Json& page) { return page.value("helpShown", false) == true; },
              report);
        },
        [this] { call_pool_commands(); });
  }

  void call_pool_commands() {
    WebKitWebView* view = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
    // A missing main window ends the run early with timedOut false; the result then simply lacks
    // the keys of the later steps. The same applies to the steps below.
    if (view == nullptr) return finish(false);
    call_async(view, POOL_COMMANDS_BODY, [this](std::string text) {
      auto parsed = platform::parse_json(text);
      result_["poolCommands"] = parsed ? *parsed : platform::Json(text);
      wait_for_foreign();
    });
  }

  void wait_for_foreign() {
    if (foreign_url_.empty()) {
      fetch_index();
      return;
    }
    poll(
        [this](auto report) {
          page_state(PROBE_FOREIGN_LABEL, [report](platform::Json page) {
            report(page.is_object() && page.value("result", platform::Json()).is_string());
          });
        },
        [this] { fetch_index(); });
  }

  void fetch_index() {
    WebKitWebView* view = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
    if (view == nullptr) return finish(false);
    call_async(view, FETCH_INDEX_BODY, [this](std::string text) {
      // Counts the UTF-8 bytes of the decoded text, not its characters: an accented letter such as
      // é adds 2.
      result_["fetchedIndexBytes"] = text.size();
      note_error(platform::fs::write_file_atomic(out_dir_ / "fetched-index.html", text));
      check_policy();
    });
  }

  void check_policy() {
    WebKitWebView* view = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
    if (view == nullptr) return finish(false);
    call_async(view, POLICY_BODY, [this](std::string text) {
      auto parsed = platform::parse_json(text);
      result_["policy"] = parsed ? *parsed : platform::Json(text);
      follow_outside_link();
    });
  }

  void follow_outside_link() {
    WebKitWebView* view = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
    if (view == nullptr) return finish(false);
    std::string script =
        std::string("(() => { const link = document.createElement('a'); link.href = '") +
        PROBE_LINK +
        "'; document.body.appendChild(link); link.click(); link.remove(); "
        "return 'clicked'; })()";
    evaluate(view, script, [this](std::string) {
      // The script returns as soon as the click is dispatched, while the navigation is decided
      // afterwards. Reading the address at once would show the old one even if the page were about
      // to leave.
      after(LINK_SETTLE_MS, [this] {
        WebKitWebView* main = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
        const char* uri = main == nullptr ? nullptr : webkit_web_view_get_uri(main);
        result_["mainUriAfterLink"] = uri == nullptr ? "" : uri;
        // Asks the shell for its current labels instead of using app_labels_, so the foreign
        // window is included when it is open.
        collect_pages(shell_->window_labels(), 0);
      });
    });
  }

  void collect_pages(std::vector<std::string> labels, std::size_t index) {
    if (index == labels.size()) {
      take_snapshot();
      return;
    }
    std::string label = labels[index];
    page_state(label, [this, labels = std::move(labels), index, label](platform::Json page) {
      // A window that closed in the meantime is recorded as null, and the walk goes on.
      result_["windows"][label] = std::move(page);
      collect_pages(labels, index + 1);
    });
  }

  // The main window's size and its application menu: each top menu with
  // the items under it, as a person reads them.
  void describe_window(WebKitWebView* view) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(window)) {
      int width = 0;
      int height = 0;
      gtk_window_get_size(GTK_WINDOW(window), &width, &height);
      result_["windowWidth"] = width;
      result_["windowHeight"] = height;
    }
    // The menu bar is looked for among the siblings of the web view, so this depends on both being
    // packed directly into the same container. With another layout the menu keys are missing from
    // the result.
    GtkWidget* column = gtk_widget_get_parent(GTK_WIDGET(view));
    if (!GTK_IS_CONTAINER(column)) return;
    // The caller owns the list but not the widgets in it, so g_list_free releases just the links.
    GList* children = gtk_container_get_children(GTK_CONTAINER(column));
    for (GList* child = children; child != nullptr; child = child->next) {
      if (!GTK_IS_MENU_BAR(child->data)) continue;
      result_["menuHeight"] = gtk_widget_get_allocated_height(GTK_WIDGET(child->data));
      describe_menu_colours(window, GTK_WIDGET(child->data));
      platform::Json menus = platform::Json::object();
      platform::Json keys = platform::Json::object();
      GList* tops = gtk_container_get_children(GTK_CONTAINER(child->data));
      for (GList* top = tops; top != nullptr; top = top->next) {
        platform::Json items = platform::Json::array();
        GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data));
        // A top item without a submenu gives a null list, which skips the loop and records an
        // empty array.
        GList* entries = submenu ? gtk_container_get_children(GTK_CONTAINER(submenu)) : nullptr;
        for (GList* entry = entries; entry != nullptr; entry = entry->next) {
          if (GTK_IS_SEPARATOR_MENU_ITEM(entry->data)) continue;
          items.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data)));
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry->data));
          guint key = 0;
          GdkModifierType mods{};
          // Reads the key set on the label itself; a shortcut known only to an accelerator group
          // does not show up here. key stays 0 when there is none, and the item is then left out
          // of menuKeys.
          if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
          if (key != 0) {
            gchar* shown = gtk_accelerator_get_label(key, mods);
            // Keyed by the item's label alone, so of two items with the same label in different
            // menus the later one wins.
            keys[gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data))] = shown;
            g_free(shown);
          }
        }
        g_list_free(entries);
        menus[gtk_menu_item_get_label(GTK_MENU_ITEM(top->data))] = std::move(items);
      }
      g_list_free(tops);
      result_["menus"] = std::move(menus);
      result_["menuKeys"] = std::move(keys);
    }
    g_list_free(children);
  }

  // The colour the window is painted and each top menu label's text colour,
  // as 0-255 channels, so that a test can reckon how well the labels read.
  void describe_menu_colours(GtkWidget* window, GtkWidget* bar) {
    // Adding 0.5 before the cast rounds to the nearest integer: 0.5 gives 128.0 and so 128, and
    // 1.0 gives 255.5 and so 255. Alpha is dropped.
    const auto channels = [](const GdkRGBA& colour) {
      return platform::Json::array({static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
                                    static_cast<int>(colour.blue * 255 + 0.5)});
    };
    GdkRGBA* background = nullptr;
    GtkStyleContext* window_style = gtk_widget_get_style_context(window);
    // The style context returns a newly allocated colour here, which is why it is freed below; the
    // text colour further down is filled into a local value instead.
    gtk_style_context_get(window_style, gtk_style_context_get_state(window_style), "background-color", &background,
                          nullptr);
    if (background != nullptr) {
      result_["windowBackground"] = channels(*background);
      gdk_rgba_free(background);
    }
    platform::Json labels = platform::Json::object();
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* top = tops; top != nullptr; top = top->next) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(top->data));
      if (label == nullptr) continue;
      GtkStyleContext* style = gtk_widget_get_style_context(label);
      GdkRGBA colour{};
      gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
      labels[gtk_menu_item_get_label(GTK_MENU_ITEM(top->data))] = channels(colour);
    }
    g_list_free(tops);
    result_["menuLabelColours"] = std::move(labels);
  }

  void take_snapshot() {
    WebKitWebView* view = shell_->web_view(app_shell::MAIN_WINDOW_LABEL);
    if (view == nullptr) return finish(false);
    // Done before the snapshot request because it is synchronous, so its entries are in the result
    // even if the snapshot fails.
    describe_window(view);
    // Captures just the visible part of the web view, without the menu bar, so the snapshot's
    // height can differ from windowHeight.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* probe = static_cast<GuiRunProbe*>(data);
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            // A failed snapshot is recorded as an error and does not hold up the run; the snapshot
            // keys are then missing.
            probe->result_["errors"].push_back(std::string("snapshot: ") +
                                               (error != nullptr ? error->message : "unknown"));
            if (error != nullptr) g_error_free(error);
          } else {
            auto path = (probe->out_dir_ / "main-window.png").string();
            probe->result_["snapshot"] =
                cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
            probe->result_["snapshotWidth"] = cairo_image_surface_get_width(surface);
            probe->result_["snapshotHeight"] = cairo_image_surface_get_height(surface);
            cairo_surface_destroy(surface);
          }
          probe->finish(false);
        },
        this);
  }

  void finish(bool timed_out) {
    // The first caller wins. If the time limit has already written the result, a late snapshot
    // answer changes neither the file nor timedOut.
    if (finished_) return;
    finished_ = true;
    result_["timedOut"] = timed_out;
    // The result is written before the exit is requested, so a test that waits for the process to
    // end can read it right away. A failed write goes to stderr, and the exit still follows.
    auto written =
        platform::fs::write_file_atomic(out_dir_ / "result.json", platform::dump_pretty(result_));
    if (!written) std::fprintf(stderr, "[desktop] probe result: %s\n", written.error().c_str());
    shell_->request_exit();
  }

  std::shared_ptr<GtkWindowShell> shell_;
  std::filesystem::path out_dir_;
  std::string foreign_url_;
  std::vector<std::string> app_labels_;
  platform::Json result_ = platform::Json::object();
  bool finished_ = false;
};

}  // namespace

// The order of the tests is the precedence: with several variables set, the first match is used
// and the others are ignored. Returns nullptr when none applies, so the caller has to expect no
// probe.
std::unique_ptr<GuiProbe> gui_probe_from_environment(std::shared_ptr<GtkWindowShell> shell) {
  const char* out_dir = std::getenv(PROBE_DIR_VARIABLE);
  if (out_dir != nullptr && *out_dir != '\0') {
    const char* foreign = std::getenv(PROBE_FOREIGN_URL_VARIABLE);
    // getenv gives null for an unset variable, and a std::string must not be built from null,
    // hence the empty string.
    return std::make_unique<GuiRunProbe>(std::move(shell), out_dir,
                                         foreign == nullptr ? "" : foreign);
  }
  const char* first_paint = std::getenv(FIRST_PAINT_VARIABLE);
  // Needs exactly "1"; values such as "0" or "true" do not select this probe, whereas the other
  // variables accept any text that is not empty, as a path.
  if (first_paint != nullptr && std::string(first_paint) == "1") {
    return std::make_unique<FirstPaintProbe>(std::move(shell));
  }
  const char* gaps = std::getenv(MAIN_LOOP_GAPS_VARIABLE);
  if (gaps != nullptr && *gaps != '\0') return std::make_unique<MainLoopGapProbe>(gaps);
  const char* readout = std::getenv(PAGE_READOUT_VARIABLE);
  if (readout != nullptr && *readout != '\0') return std::make_unique<PageReadoutProbe>(std::move(shell), readout);
  return nullptr;
}

}  // namespace app
