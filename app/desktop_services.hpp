#pragma once

// The neighbours' services that lib_sections asks for through its small
// interfaces, bound here to the subsystems that implement them.

#include <filesystem>
#include <memory>

#include "lib_sections/path_services.hpp"
#include "platform/result.hpp"

namespace app {

// The brain store's per-workspace data folder.
class BrainStoreDataFolders final : public lib_sections::BrainDataFolders {
 public:
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override;
};

}  // namespace app
