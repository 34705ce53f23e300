#pragma once

// The native "choose a folder" dialog, always shown on the UI thread whatever
// thread asks for it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app_shell/app_handle.hpp"
#include "platform/result.hpp"

namespace desktop {

inline constexpr std::string_view DROPPED_RESULT_TEXT = "UI thread dropped the folder-picker result.";
inline constexpr std::string_view NO_CHOOSER_TEXT = "No folder chooser is available in this window shell.";

inline constexpr std::string_view OPEN_WORKSPACE_TITLE = "Open Existing Workspace";
inline constexpr std::string_view CHAT_FOLDER_TITLE = "Choose folder for this chat";
inline constexpr std::string_view CREATE_WORKSPACE_TITLE = "Create New Workspace";

// The UI thread's identity, set once by the setup step as its first action.
// Until then every pick takes the posting path.
void record_ui_thread(std::thread::id id = std::this_thread::get_id());

// The toolkit's folder chooser, registered as application state by the
// window shell. Called on the UI thread only: one folder, no starting
// folder, no filters, parented to the window when the window can be found.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder, or none when the user cancelled.
  virtual std::optional<std::string> choose_folder(std::string_view window_label, std::string_view title) = 0;
};

using PickResult = platform::Result<std::optional<std::string>>;

// Blocks the calling thread until the dialog closes. On the UI thread the
// dialog runs right here; elsewhere it is posted to the UI thread.
PickResult pick_folder(const app_shell::AppHandle& app, std::string_view window_label, std::string_view title);

}  // namespace desktop
