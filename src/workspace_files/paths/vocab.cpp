/*
 * Tells a path meant for the whole file system from one meant inside the workspace. The first test
 * reads only the text; the second looks on disk for an entry at the top of the root with the
 * path's first name.
 */
#include "workspace_files/paths/vocab.hpp"

#include <array>
#include <string>
#include <system_error>

#include "workspace_files/paths/normalizers.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

// The trailing slash belongs to each prefix: "/home" alone names no user file.
constexpr std::array<std::string_view, 7> ABSOLUTE_ROOTS = {
    "/users/", "/home/", "/root/", "/var/", "/etc/", "/tmp/", "/private/",
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_filesystem_absolute_path(std::string_view path) {
  const std::string folded =
      platform::text::ascii_lower(forward_slashes(platform::text::trim(path)));
  // Guarantees the three bytes indexed next. "C:\x" has been folded to "c:/x" by now and counts as
  // absolute, while "c:x" does not.
  if (platform::text::count_chars(folded) < 3) return false;
  if (is_ascii_letter(folded[0]) && folded[1] == ':' && folded[2] == '/') return true;
  for (std::string_view root : ABSOLUTE_ROOTS) {
    if (folded.starts_with(root)) return true;
  }
  return false;
}

bool names_workspace_top_entry(const std::filesystem::path& root, std::string_view path) {
  if (root.empty()) return false;
  const std::string forward = forward_slashes(platform::text::trim(path));
  std::string_view rest = forward;
  if (!rest.starts_with('/')) return false;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string_view first = rest.substr(0, rest.find('/'));
  // "." and ".." would be found in any existing folder, and a NUL would cut the name short when
  // the system reads it.
  if (first.empty() || first == "." || first == ".." || first.find('\0') != std::string_view::npos) return false;
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link still counts as an entry.
  const auto status = std::filesystem::symlink_status(root / std::string(first), error);
  return !error && std::filesystem::exists(status);
}

}  // namespace workspace_files::paths
