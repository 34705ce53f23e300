/*
 * Shows the folder dialog and blocks until it is answered, giving back the chosen path, or nullopt
 * when the person cancels.
 */
#include "gtk_folder_chooser.hpp"

namespace app {

std::optional<std::string> GtkFolderChooser::choose_folder(std::string_view window_label, std::string_view title) {
  GtkWindow* parent = nullptr;
  if (auto shell = shell_.lock()) {
    if (WebKitWebView* view = shell->web_view(window_label)) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
  }
  // A string_view need not end in a null byte, which the toolkit's C string parameter requires.
  const std::string title_text(title);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title_text.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);

  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path; that also ends as nullopt.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace app
