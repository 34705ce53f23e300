/*
 * Judges whether a `cd` target leads to the bind root or the working directory.
 * bind_identity_target compares text first and turns to same_directory for absolute targets alone,
 * which in turn asks the disk only when the names differ.
 */
#include <system_error>

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::leading_cd {
namespace {

bool same_components(std::string_view a, std::string_view b) {
  const auto parts_a = paths::path_components(a);
  const auto parts_b = paths::path_components(b);
  // `rooted` keeps an absolute path apart from a relative one with the same names.
  return parts_a.rooted == parts_b.rooted && parts_a.names == parts_b.names;
}

// The last name of the path, none when it ends at the root or in "..".
std::optional<std::string_view> last_name(std::string_view path) {
  const auto parts = paths::path_components(path);
  if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
  return parts.names.back();
}

std::string identity_key(std::string_view text) {
  return std::string(paths::trim_trailing_slashes(paths::forward_slashes(text)));
}

}  // namespace

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Equal names settle it without the disk, so this holds even for a folder that does not exist.
  if (same_components(a.native(), b.native())) return true;
  std::error_code error_a;
  std::error_code error_b;
  const auto canonical_a = std::filesystem::canonical(a, error_a);
  const auto canonical_b = std::filesystem::canonical(b, error_b);
  // canonical fails on a path that does not exist; one failure is enough for "not the same", and
  // nothing is thrown.
  if (error_a || error_b) return false;
  return same_components(canonical_a.native(), canonical_b.native());
}

bool bind_identity_target(const std::filesystem::path& bind_root, const std::filesystem::path& working_directory,
                          std::string_view target) {
  const std::string_view trimmed = platform::text::trim(target);
  if (trimmed.empty() || trimmed == "." || trimmed == "./") return true;
  const std::string key = identity_key(trimmed);

  const auto root_name = last_name(bind_root.native());
  // With a root of "/w/app", the target "app" means the root itself. A root name that is not valid
  // UTF-8 is left out of this comparison.
  if (root_name && platform::text::is_valid_utf8(*root_name) && key == *root_name) return true;
  if (key == identity_key(platform::fs::path_to_text_lossy(bind_root))) return true;
  if (key == identity_key(platform::fs::path_to_text_lossy(working_directory))) return true;

  // A relative target stops here: canonical would resolve it against the process's current folder,
  // which need not be either of the two.
  if (trimmed.starts_with('/')) {
    const std::filesystem::path absolute(trimmed);
    return same_directory(absolute, bind_root) || same_directory(absolute, working_directory);
  }
  return false;
}

}  // namespace workspace_files::leading_cd
