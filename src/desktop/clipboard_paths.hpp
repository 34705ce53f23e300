#pragma once

// The file paths (and image) on the clipboard. This platform reads nothing
// and always answers with an empty path list.

#include <optional>
#include <string>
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

ClipboardFsPaths read_clipboard_fs_paths();

platform::Json to_json(const ClipboardFsPaths& value);

}  // namespace desktop
