#pragma once

// The file paths on the clipboard: the "text/uri-list" a file manager puts
// there when files are copied, read through the window toolkit's clipboard.
// No image is offered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace desktop {

struct ClipboardImage {
  std::string mime_type;
  std::string data_base64;
};

struct ClipboardFsPaths {
  std::vector<std::string> paths;
  std::optional<ClipboardImage> image;  // left out of the JSON when absent
};

// The toolkit's clipboard, registered as application state by the window
// shell. Called on the UI thread only.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The clipboard's "text/uri-list" bytes, or none when it offers no such list.
  virtual std::optional<std::string> uri_list() = 0;
};

// The local paths of a uri-list's file:// entries, in order, each once.
// Comment lines, other schemes, other hosts and entries that do not decode
// to an absolute path are skipped.
// In this header for its table of lists; the program reads it through read_clipboard_fs_paths.
std::vector<std::string> file_paths_from_uri_list(std::string_view uri_list);

// Without a reader (no window toolkit) the clipboard holds no paths.
ClipboardFsPaths read_clipboard_fs_paths(ClipboardReader* reader);

platform::Json to_json(const ClipboardFsPaths& value);

}  // namespace desktop
