#pragma once

// Opening a folder so that no symbolic link can lead the open elsewhere. A
// path checked first and opened later is a race: a folder on the way can be
// swapped for a link to anywhere in between. Opened here, one name at a time
// relative to the folder before it and never following a link, the folder
// reached is the one the checked path names, or the open is refused; files
// are then created and renamed relative to the folder's descriptor alone.

#include <filesystem>
#include <string_view>

#include "platform/process/fd.hpp"
#include "platform/result.hpp"

namespace platform::fs {

// The refusal when a name on the way is a symbolic link (or no folder) where
// the checked path had a folder.
inline constexpr std::string_view LINK_ON_THE_WAY_TEXT = "A symbolic link appeared on the way to the folder.";

// Opens `top` (absolute, already resolved: no links, no "." or "..") from
// "/", then the folders named by `below` (relative, plain names) inside it,
// creating those of `below` that do not exist when `create_missing` is set
// (mode 0777 less the umask, as mkdir -p). Missing folders of `top` itself
// are never created. A link or a non-folder met on the way gives
// LINK_ON_THE_WAY_TEXT; other failures the system's text. The descriptor is
// open for reading, or, for a folder that cannot be read, an O_PATH one.
Result<process::UniqueFd> open_folder_without_links(const std::filesystem::path& top,
                                                    const std::filesystem::path& below, bool create_missing);

}  // namespace platform::fs
