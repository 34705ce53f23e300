#include "desktop/clipboard_paths.hpp"

namespace desktop {

ClipboardFsPaths read_clipboard_fs_paths() { return {}; }

platform::Json to_json(const ClipboardFsPaths& value) {
  platform::Json out = platform::Json::object();
  out["paths"] = value.paths;
  if (value.image) out["image"] = {{"mimeType", value.image->mime_type}, {"dataBase64", value.image->data_base64}};
  return out;
}

}  // namespace desktop
