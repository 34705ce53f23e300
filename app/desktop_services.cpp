#include "desktop_services.hpp"

#include "workspace_brain/file_locations.hpp"

namespace app {

platform::Result<std::filesystem::path> BrainStoreDataFolders::data_dir_for_root(
    const std::filesystem::path& root) const {
  return workspace_brain::workspace_brain_data_dir_for_root(root);
}

}  // namespace app
