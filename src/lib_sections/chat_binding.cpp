/*
 * Finds which bound folder of a chat a path belongs to, comparing whole path components and
 * preferring the deepest match.
 */
#include "lib_sections/chat_binding.hpp"

#include "lib_sections/path_normalizers.hpp"
#include "lib_sections/path_vocab.hpp"
#include "platform/text.hpp"

namespace chat_lanes::identity {
namespace {

bool folder_holds(std::string_view folder_text, std::string_view path) {
  const std::string forward = lib_sections::forward_slashes(folder_text);
  const std::string_view folder = lib_sections::trim_trailing_slashes(forward);
  if (path == folder) return true;
  // The remainder must start with a slash, so "/w/lib" holds "/w/lib/a.c" but not "/w/library".
  return path.starts_with(folder) && path.substr(folder.size()).starts_with('/');
}

}  // namespace

const BoundFolder* ChatBinding::matched_folder(std::string_view path) const {
  const std::string forward = lib_sections::forward_slashes(platform::text::trim(path));
  if (!path_vocab::is_filesystem_absolute_path(forward)) return &main;
  const std::string_view key = lib_sections::trim_trailing_slashes(forward);

  const BoundFolder* best = nullptr;
  auto consider = [&](const BoundFolder& candidate) {
    if (!folder_holds(candidate.folder, key)) return;
    // The longer folder text wins: for "/w/lib/a.c", an attached "/w/lib" (6) replaces main "/w"
    // (2). Equal lengths keep the earlier candidate, and main goes first.
    if (best == nullptr || candidate.folder.size() > best->folder.size()) best = &candidate;
  };
  consider(main);
  for (const BoundFolder& folder : attached) consider(folder);
  return best;
}

}  // namespace chat_lanes::identity
