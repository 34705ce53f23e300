/*
 * Breaks path text into names at "/" and rebuilds it, dropping empty names on the way, for
 * comparison, normalizing and jailing. The forms that return a filesystem path, and the
 * containment test, share split_names; the string forms at the end only swap separators and strip
 * leading slashes. Split names are views into the text they came from, so that text must stay
 * alive until join_names has copied them.
 */
#include "workspace_files/paths/normalizers.hpp"

#include <algorithm>

#include "workspace_files/paths/texts.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

constexpr std::string_view PORTAL_SKILLS = "/.WorkspaceBrain/skills";
constexpr std::string_view PORTAL_MEMORIES = "/.WorkspaceBrain/memories";

std::string_view drop_leading_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  return text;
}

std::vector<std::string_view> split_names(std::string_view text) {
  std::vector<std::string_view> names;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    // Leading, doubled and trailing slashes yield empty names, which are skipped: "/a//b/" gives
    // "a" and "b".
    if (!name.empty()) names.push_back(name);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return names;
}

std::filesystem::path join_names(const std::vector<std::string_view>& names) {
  std::filesystem::path joined;
  // Appending a path that starts with "/" would replace everything joined so far; names from
  // split_names hold no "/", so this cannot happen.
  for (std::string_view name : names) joined /= std::string(name);
  return joined;
}

}  // namespace

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

PathComponents path_components(std::string_view path) {
  PathComponents parts;
  parts.rooted = path.starts_with('/');
  for (std::string_view name : split_names(path)) {
    if (name != ".") parts.names.push_back(name);
  }
  return parts;
}

bool is_same_or_below(const std::filesystem::path& candidate, const std::filesystem::path& root) {
  const PathComponents whole = path_components(candidate.native());
  const PathComponents prefix = path_components(root.native());
  // The size test must come before std::equal, which reads as many names from `whole` as `prefix`
  // has. A root of "/" has no names and so holds every rooted path.
  if (whole.rooted != prefix.rooted || whole.names.size() < prefix.names.size()) return false;
  return std::equal(prefix.names.begin(), prefix.names.end(), whole.names.begin());
}

std::filesystem::path normalize_lexical_path(const std::filesystem::path& path) {
  const PathComponents parts = path_components(path.native());
  std::vector<std::string_view> kept;
  for (std::string_view name : parts.names) {
    if (name == "..") {
      // "/a/../../b" keeps "a", drops it, finds nothing to drop for the second "..", then keeps
      // "b", giving "/b".
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(name);
    }
  }
  std::filesystem::path normal = parts.rooted ? std::filesystem::path("/") : std::filesystem::path();
  return normal / join_names(kept);
}

platform::Result<std::filesystem::path> jailed_relative_path(std::string_view path) {
  const std::vector<std::string_view> names = split_names(drop_leading_slashes(path));
  std::vector<std::string_view> kept;
  for (std::string_view name : names) {
    // Refused even where the path would stay inside, as in "a/../b": dropping "a" as text could
    // differ from the disk if "a" is a link.
    if (name == "..") return platform::fail(std::string(PATH_ESCAPES_TEXT));
    if (name != ".") kept.push_back(name);
  }
  return join_names(kept);
}

std::optional<std::string> strip_brain_portal_prefix(std::string_view path) {
  for (std::string_view folder : {PORTAL_SKILLS, PORTAL_MEMORIES}) {
    const std::string_view below_brain = folder.substr(folder.rfind('/') + 1);
    if (path == folder) return std::string(below_brain);
    // The "/" after the folder name keeps "/.WorkspaceBrain/skillset" from matching, while
    // "/.WorkspaceBrain/skills/a.md" gives "skills/a.md".
    if (path.starts_with(folder) && path.substr(folder.size()).starts_with('/')) {
      return std::string(below_brain) + std::string(path.substr(folder.size()));
    }
  }
  return std::nullopt;
}

platform::Result<std::filesystem::path> safe_workspace_brain_cache_relative_path(std::string_view path) {
  // Held in a local because the names in `kept` point into it until the final join.
  const std::string forward = forward_slashes(path);
  std::vector<std::string_view> kept;
  for (std::string_view name : split_names(drop_leading_slashes(forward))) {
    if (name == "..") return platform::fail(std::string(BRAIN_CACHE_PATH_NOT_RELATIVE_TEXT));
    if (name != ".") kept.push_back(name);
  }
  // Reached for "", "/" and "./." alike, none of which names anything below the cache folder.
  if (kept.empty()) return platform::fail(std::string(BRAIN_CACHE_PATH_EMPTY_TEXT));
  return join_names(kept);
}

std::string normalize_workspace_path(std::string_view path) {
  const std::string forward = forward_slashes(platform::text::trim(path));
  const std::string_view rest = drop_leading_slashes(forward);
  return "/" + std::string(rest);
}

std::string tip_path_key(std::string_view path) {
  const std::string forward = forward_slashes(platform::text::trim(path));
  const std::string_view rest = drop_leading_slashes(forward);
  if (rest.empty()) return {};
  return "/" + std::string(rest);
}

std::string normalize_prompt_path(std::string_view path) {
  return "/" + forward_slashes(drop_leading_slashes(path));
}

}  // namespace workspace_files::paths
