#pragma once

// The front end's ranking commands: "virelo_largest_code_files",
// "virelo_likely_relevant_files" and "virelo_ranked_files". Each reads the
// calling window's workspace and runs its ranking on the blocking pool.

#include <filesystem>
#include <string_view>
#include <utility>

#include "app_shell/command_table.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/result.hpp"

namespace code_index::commands {

inline constexpr std::size_t LARGEST_FILES_DEFAULT_LIMIT = 20;
inline constexpr std::size_t RANKING_DEFAULT_LIMIT = 15;

struct WindowWorkspace {
  std::filesystem::path root;
  std::filesystem::path database;
};

// The window's root and its index file. A window without an entry gets a
// default one; the registry stays locked while the cache folder is found.
platform::Result<WindowWorkspace> with_window_workspace(app_shell::AppRegistry& registry,
                                                        std::string_view window_label);

platform::Result<void> register_ranking_commands(app_shell::CommandTable& table);

}  // namespace code_index::commands
