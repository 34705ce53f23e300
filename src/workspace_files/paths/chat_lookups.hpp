#pragma once

// The folders a caller may work in: a chat's binding, an explicitly named
// folder, a window's desk or project folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_files::paths {

platform::Result<ChatBinding> lane_bindings(const LaneBindingLookup& lanes,
                                                                  std::optional<std::string_view> thread_id);

// The chat's main folder when it is an existing directory.
platform::Result<std::filesystem::path> lane_main_folder(const LaneBindingLookup& lanes,
                                                         std::optional<std::string_view> thread_id);

// The named folder, trimmed, when it is an existing directory. With
// `remote_caller` set (the request came from the peer server or the remote
// gateway) it must also be one of the open folders.
platform::Result<std::filesystem::path> canvas_folder(std::optional<std::string_view> folder,
                                                      const OpenFolderList* remote_caller = nullptr);

// Whether `folder` is one of the open window roots or bound folders, by
// folders_equivalent: the same text or the same canonical folder.
bool is_open_folder(const OpenFolderList& open, const std::filesystem::path& folder);

// The trimmed string under "id" of a JSON object, when it is not blank.
std::optional<std::string> thread_id_from_value(const platform::Json& value);

// The trimmed main folder of the window's desk chat.
std::optional<std::string> desk_folder_for_window(const LaneBindingLookup& lanes, std::string_view window_label);

// The desk folder, else the window's workspace root as lossy text.
std::optional<std::string> project_folder_for_window(const LaneBindingLookup& lanes, const WindowRootLookup& windows,
                                                     std::string_view window_label);

}  // namespace workspace_files::paths
