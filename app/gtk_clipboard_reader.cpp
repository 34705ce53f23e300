#include "gtk_clipboard_reader.hpp"

#include <gtk/gtk.h>

namespace app {

std::optional<std::string> GtkClipboardReader::uri_list() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return std::nullopt;
  // Runs the main loop until the owner answers; the toolkit gives up on an
  // owner that stays silent, so this wait ends either way.
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
  if (data == nullptr) return std::nullopt;
  std::optional<std::string> bytes;
  const gint length = gtk_selection_data_get_length(data);
  if (const guchar* raw = gtk_selection_data_get_data(data); raw != nullptr && length >= 0) {
    bytes = std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length));
  }
  gtk_selection_data_free(data);
  return bytes;
}

}  // namespace app
