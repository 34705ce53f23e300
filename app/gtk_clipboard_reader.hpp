#pragma once

#include <optional>
#include <string>

#include "desktop/clipboard_paths.hpp"

namespace app {

// The desktop clipboard (not the primary selection), asked for the list of
// files a file manager's "Copy" leaves there.
class GtkClipboardReader final : public desktop::ClipboardReader {
 public:
  std::optional<std::string> uri_list() override;
};

}  // namespace app
