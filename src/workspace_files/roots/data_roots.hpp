#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace workspace_files::roots {

// The one folder name under both per-user roots.
inline constexpr std::string_view APP_FOLDER_NAME = "VudovoVeviz";

// $XDG_DATA_HOME/VudovoVeviz, else $HOME/.local/share/VudovoVeviz (an empty
// or relative XDG value counts as unset). Nothing is created: callers make
// what they need below it. Without a usable HOME the environment lookup's
// text is the error.
platform::Result<std::filesystem::path> virelo_app_data_root();

// $XDG_CACHE_HOME/VudovoVeviz, else $HOME/.cache/VudovoVeviz, by the same rules.
platform::Result<std::filesystem::path> virelo_cache_root();

}  // namespace workspace_files::roots
