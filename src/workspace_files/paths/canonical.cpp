/*
 * Decides which folders may become workspaces and whether two paths name the same one, by
 * resolving links on disk and comparing the canonical results. Failures to resolve become a
 * refusal, a plain `false` or the unchanged path, depending on the function.
 */
#include "workspace_files/paths/canonical.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/texts.hpp"

namespace workspace_files::paths {
namespace {

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

}  // namespace

platform::Result<std::filesystem::path> canonical_workspace_path(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A status that cannot be read is told as a missing folder.
  if (error || !std::filesystem::exists(status)) {
    return platform::fail(std::string(WORKSPACE_FOLDER_MISSING_TEXT));
  }
  if (!std::filesystem::is_directory(status)) {
    return platform::fail(std::string(WORKSPACE_ROOT_NOT_FOLDER_TEXT));
  }
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return platform::fail(error.message());
  // Checked on the canonical path, so a link to `/` or a spelling such as `/home/..` is refused as
  // well.
  if (is_filesystem_volume_root(canonical)) {
    return platform::fail(std::string(WORKSPACE_IS_VOLUME_ROOT_TEXT));
  }
  return canonical;
}

bool folders_equivalent(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Equal text needs no disk access and is the one way a folder that does not exist can match.
  if (a.native() == b.native()) return true;
  const auto canonical_a = canonical_or_none(a);
  const auto canonical_b = canonical_or_none(b);
  // Two different texts that both fail to resolve are not taken as equal.
  if (!canonical_a || !canonical_b) return false;
  const auto parts_a = path_components(canonical_a->native());
  const auto parts_b = path_components(canonical_b->native());
  return parts_a.rooted == parts_b.rooted && parts_a.names == parts_b.names;
}

std::filesystem::path workspace_identity_path(const std::filesystem::path& path) {
  return canonical_or_none(path).value_or(path);
}

bool is_filesystem_volume_root(const std::filesystem::path& path) {
  const auto parts = path_components(path.native());
  return parts.rooted && parts.names.empty();
}

}  // namespace workspace_files::paths
