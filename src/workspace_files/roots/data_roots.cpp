/*
 * Locates the app's data and cache folders by adding one shared folder name to each per-user base.
 */
#include "workspace_files/roots/data_roots.hpp"

#include "platform/fs/fs.hpp"

namespace workspace_files::roots {
namespace {

platform::Result<std::filesystem::path> app_folder_under(platform::Result<std::filesystem::path> base) {
  // A failed lookup is passed on unchanged, keeping its error text.
  if (!base) return base;
  return *base / APP_FOLDER_NAME;
}

}  // namespace

platform::Result<std::filesystem::path> virelo_app_data_root() { return app_folder_under(platform::fs::data_root()); }

platform::Result<std::filesystem::path> virelo_cache_root() { return app_folder_under(platform::fs::cache_root()); }

}  // namespace workspace_files::roots
