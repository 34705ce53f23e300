#pragma once

// The front end's file-tree commands: "virelo_build_file_tree" (the calling
// window's root, or a folder it names) and "virelo_lane_file_tree" (every
// folder bound to a chat). Both walk on the blocking pool.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "lib_sections/command_table.hpp"
#include "lib_sections/largest_code_files.hpp"
#include "lib_sections/path_services.hpp"
#include "lib_sections/state_and_structs.hpp"
#include "platform/result.hpp"

namespace lib_sections {

inline constexpr std::string_view NO_WORKSPACE_TEXT = "Open a workspace folder before running this command.";
inline constexpr std::string_view NOT_A_DIRECTORY_TEXT = "Folder is not a directory: ";

// What the tree commands need of their neighbours; each is implemented by its
// own subsystem.
struct FileTreeServices {
  std::shared_ptr<const BrainDataFolders> brain;
  std::shared_ptr<const largest_code_files::LargestCodeFileRules> code_files;
  std::shared_ptr<const LaneBindingLookup> lanes;
};

// The window's root, copied under the registry lock (a window without an
// entry gets a default one); NO_WORKSPACE_TEXT without a root.
platform::Result<std::filesystem::path> with_window_workspace(AppRegistry& registry, std::string_view window_label);

platform::Result<void> register_file_tree_commands(CommandTable& table, std::shared_ptr<const FileTreeServices> services);

}  // namespace lib_sections
