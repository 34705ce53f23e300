#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/folder_chooser.hpp"
#include "gtk_window_shell.hpp"

namespace app {

// The toolkit's own folder chooser (the desktop portal's where there is one),
// modal over the asking window when that window still exists.
class GtkFolderChooser final : public desktop::FolderChooser {
 public:
  explicit GtkFolderChooser(std::weak_ptr<GtkWindowShell> shell) : shell_(std::move(shell)) {}
  std::optional<std::string> choose_folder(std::string_view window_label, std::string_view title) override;

 private:
  std::weak_ptr<GtkWindowShell> shell_;
};

}  // namespace app
