/*
 * Finds which of a chat's bound folders a path belongs to, by comparing text with slashes unified.
 * Only the fallback in tool_folder goes beyond the bound folders' own texts.
 */
#include "workspace_files/paths/chat_binding.hpp"

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

// Expects `path` with forward slashes and no trailing one. The slash required after the folder
// keeps `/w/app` from holding `/w/apple`.
bool folder_holds(std::string_view folder_text, std::string_view path) {
  const std::string forward = forward_slashes(folder_text);
  const std::string_view folder = trim_trailing_slashes(forward);
  if (path == folder) return true;
  return path.starts_with(folder) && path.substr(folder.size()).starts_with('/');
}

}  // namespace

bool operator==(const BoundFolder& a, const BoundFolder& b) {
  return a.folder == b.folder && a.is_writable == b.is_writable;
}

bool operator==(const ChatBinding& a, const ChatBinding& b) {
  return a.chat_id == b.chat_id && a.main == b.main && a.attached == b.attached;
}

const BoundFolder* ChatBinding::matched_folder(std::string_view path) const {
  const std::string forward = forward_slashes(platform::text::trim(path));
  if (!is_filesystem_absolute_path(forward)) return &main;
  const std::string_view key = trim_trailing_slashes(forward);

  const BoundFolder* best = nullptr;
  auto consider = [&](const BoundFolder& candidate) {
    if (!folder_holds(candidate.folder, key)) return;
    // For `/w/lib/a.ts`, main `/w` and attached `/w/lib` both hold it and the longer text wins.
    // The strict comparison keeps the earlier candidate on a tie, so main goes first.
    if (best == nullptr || candidate.folder.size() > best->folder.size()) best = &candidate;
  };
  consider(main);
  for (const BoundFolder& folder : attached) consider(folder);
  return best;
}

const BoundFolder* ChatBinding::tool_folder(std::string_view path) const {
  if (const BoundFolder* folder = matched_folder(path)) return folder;
  return names_workspace_top_entry(std::filesystem::path(main.folder), path) ? &main : nullptr;
}

}  // namespace workspace_files::paths
