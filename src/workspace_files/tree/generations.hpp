#pragma once

// Per-root tree generations: the front end refetches its file tree when the
// number it reads differs from the last one it saw; 0 means never recorded.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace workspace_files::tree {

// The root as lossy text with "\" as "/"; nothing else normalised.
std::string workspace_tree_generation_key(const std::filesystem::path& root);
void bump_workspace_tree_generation(const std::filesystem::path& root);
std::uint64_t read_workspace_tree_generation(const std::filesystem::path& root);
void reset_workspace_tree_generation(const std::filesystem::path& root);

// "virelo_workspace_tree_generation": the calling window's root's number.
platform::Result<void> register_tree_generation_command(app_shell::CommandTable& table);

}  // namespace workspace_files::tree
