// The baseline of bench/startup_first_paint.sh: a bare WebKitGTK window of the
// main window's size that loads one page from disk and prints
// "first paint <epoch ms>" once that page has painted its first frame.
//
//   bare_webkit_window <path of index.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The first callback runs just before a frame is painted, and the second, asked for inside it,
// just before the next, so the first frame is through by then. The text is run as the body of an
// async function, so it can await and return at its top level.
constexpr const char* FIRST_PAINT_BODY =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return true;";

void painted(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  // The clock counts microseconds, so 1,700,000,000,123,456 is printed as 1,700,000,000,123.
  std::fprintf(stderr, "first paint %lld\n", static_cast<long long>(g_get_real_time() / 1000));
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  gtk_main_quit();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The signal also comes for the started, redirected and committed stages; the script must run
  // once, in the loaded page.
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, FIRST_PAINT_BODY, -1, nullptr, nullptr,
                                                 nullptr, nullptr, painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webkit_window <index.html>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1584, 990);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // A page loaded from a file URL is otherwise refused other file URLs, such as its own module
  // scripts.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  // Connected before the load is asked for, so that no stage of it is missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window by hand ends the loop too, even when no paint was reported.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
