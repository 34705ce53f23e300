/*
 * Rewrites paths into the "/"-rooted form by comparing text with the folder's key from
 * folder_root_key. receipt_path_for_inspect decides whether a path qualifies and hands it to
 * workspace_prompt_path, which does the rewriting.
 */
#include "workspace_files/paths/prompt_paths.hpp"

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

std::string slash_prefixed(std::string_view rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return "/" + std::string(rest);
}

}  // namespace

std::string folder_root_key(const std::filesystem::path& folder) {
  const std::string forward = forward_slashes(platform::fs::path_to_text_lossy(folder));
  return std::string(trim_trailing_slashes(forward));
}

std::string workspace_prompt_path(const std::filesystem::path& root, std::string_view path) {
  if (path.empty()) return {};
  const std::string forward = forward_slashes(path);
  const std::string root_key = folder_root_key(root);
  if (forward == root_key) return "/";
  // With root "/w", "/w/src/a.rs" becomes "/src/a.rs", but "/w2/a" fails the slash test and is
  // returned unchanged below. The root folder has an empty key, so a path such as "/src" passes
  // here and stays "/src".
  if (forward.starts_with(root_key) && forward.substr(root_key.size()).starts_with('/')) {
    return slash_prefixed(std::string_view(forward).substr(root_key.size()));
  }
  // A doubled leading slash falls through, so "//a" ends as "/a".
  if (forward.starts_with('/') && (forward.size() == 1 || forward[1] != '/')) return forward;

  std::string_view rest = forward;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return slash_prefixed(rest);
}

std::string receipt_path_for_inspect(std::string_view path, const std::filesystem::path& first_folder,
                                     const std::filesystem::path& second_folder) {
  const std::string_view trimmed = platform::text::trim(path);
  if (trimmed.empty()) return {};
  const std::string forward = forward_slashes(trimmed);
  // Both tests must hold; when the folders differ, the absolute path is kept.
  if (is_filesystem_absolute_path(forward) &&
      folder_root_key(first_folder) == folder_root_key(second_folder)) {
    return workspace_prompt_path(second_folder, forward);
  }
  return forward;
}

}  // namespace workspace_files::paths
