#pragma once

// A new, empty project folder from a typed name: a README and a git
// repository with one commit, under a parent folder the user chooses.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace workspace_windows::lifecycle {

inline constexpr std::string_view WORKSPACE_LOCATION_CANCELLED_TEXT = "Workspace location selection cancelled.";
inline constexpr std::string_view WORKSPACE_EXISTS_TEXT = "A workspace already exists at that location.";
// The address of the first commit's author; a local one, never sent anywhere.
inline constexpr std::string_view WORKSPACE_COMMIT_EMAIL = "workspace@vudovoveviz.local";

// Runs one program to its end in `folder`; a failure as "<program> <args>
// failed. <detail>".
platform::Result<void> run_workspace_setup_command(const std::filesystem::path& folder, const std::string& program,
                                                   const std::vector<std::string>& arguments);

// Creates `parent`/`folder_name` with its README and first commit; the
// canonical new folder.
platform::Result<std::filesystem::path> create_workspace_folder(const std::filesystem::path& parent,
                                                                const std::string& folder_name);

// The native folder chooser over a window, with a title: the chosen folder,
// none when the user cancelled, or the chooser's error. The chat lanes'
// folder picker serves it.
using FolderPicker = std::function<platform::Result<std::optional<std::string>>(
    const app_shell::AppHandle& app, std::string_view window_label, std::string_view title)>;

inline constexpr std::string_view CREATE_WORKSPACE_CHOOSER_TITLE = "Create New Workspace";

// "virelo_create_workspace".
platform::Result<void> register_create_workspace_command(app_shell::CommandTable& table, FolderPicker pick);

}  // namespace workspace_windows::lifecycle
