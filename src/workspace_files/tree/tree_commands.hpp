#pragma once

// The front end's file-tree commands: "virelo_build_file_tree" (the calling
// window's root, or a folder it names) and "virelo_lane_file_tree" (every
// folder bound to a chat), and "virelo_file_tree_level" (one folder of the
// calling window's root, a page at a time). All walk on the blocking pool.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app_shell/command_table.hpp"
#include "workspace_files/tree/largest_code_files.hpp"
#include "workspace_files/paths/services.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/result.hpp"

namespace workspace_files::tree {

inline constexpr std::string_view NOT_A_DIRECTORY_TEXT = "Folder is not a directory: ";

// What the tree commands need of their neighbours; each is implemented by its
// own subsystem.
struct FileTreeServices {
  std::shared_ptr<const paths::BrainDataFolders> brain;
  std::shared_ptr<const LargestCodeFileRules> code_files;
  std::shared_ptr<const paths::LaneBindingLookup> lanes;
};

// The window's root, copied under the registry lock (a window without an
// entry gets a default one); paths::OPEN_WORKSPACE_FIRST_TEXT without a root.
platform::Result<std::filesystem::path> with_window_workspace(app_shell::AppRegistry& registry,
                                                              std::string_view window_label);

platform::Result<void> register_file_tree_commands(app_shell::CommandTable& table,
                                                   std::shared_ptr<const FileTreeServices> services);

}  // namespace workspace_files::tree
