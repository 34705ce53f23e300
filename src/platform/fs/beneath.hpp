#pragma once

// Opening a folder so that no symbolic link can lead the open elsewhere. A
// path checked first and opened later is a race: a folder on the way can be
// swapped for a link to anywhere in between. Opened here, one name at a time
// relative to the folder before it and never following a link, the folder
// reached is the one the checked path names, or the open is refused; files
// are then created and renamed relative to the folder's descriptor alone.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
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

// How open_beneath reaches its file. The kernel's resolver (openat2) refuses
// links and steps out in one call; kernels before it get the walk, one
// O_NOFOLLOW open per name, which is as strict and only slower.
enum class BeneathResolver { best, descriptor_walk };

// Opens `relative` (plain names below `folder`, an open folder descriptor)
// with `flags`, following no link anywhere: not on the way, not at the end.
// With O_PATH | O_NOFOLLOW a final link is opened as the link itself, so a
// caller can look at what sits there without opening it. An absolute path or
// a ".." gives OUTSIDE_ROOT_TEXT; a link, or a non-folder where a folder
// should be, LINK_ON_THE_WAY_TEXT; other failures the system's text.
// In this header for its table of cases.
Result<process::UniqueFd> open_beneath(int folder, const std::filesystem::path& relative, int flags,
                                       BeneathResolver resolver = BeneathResolver::best);

// A regular file open for reading, with its size when it was opened.
// A stat's modification time in nanoseconds.
inline std::int64_t modified_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct OpenedFile {
  process::UniqueFd fd;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // the file's modification time as opened
};

// Opens `file` for reading where it lies inside `root`. Links inside the
// root are followed once, to the place they lead (OUTSIDE_ROOT_TEXT when that
// is outside); that place is then opened from the root's own folder without
// following any link, so a folder swapped for a link after the look gives
// LINK_ON_THE_WAY_TEXT, never the file the link leads to. A pipe, socket or
// device gives not_regular_file_text(file) before it is opened, and the open
// never waits; a folder gives the system's "Is a directory". With the
// kernel's resolver, a file named below the root is first opened in one
// resolution beneath the root's folder; whatever that refuses takes the
// road above.
Result<OpenedFile> open_file_inside(const std::filesystem::path& root, const std::filesystem::path& file,
                                    BeneathResolver resolver = BeneathResolver::best);

// The tail of open_file_inside for a caller that holds the root's folder
// open and has no link to follow: `relative` is opened below `folder`
// following no link at all. `file` names the file in the texts.
Result<OpenedFile> open_file_beneath(int folder, const std::filesystem::path& relative,
                                     const std::filesystem::path& file,
                                     BeneathResolver resolver = BeneathResolver::best);

// Whether an error of the opens above says the path led, or would have led,
// out of its folder (OUTSIDE_ROOT_TEXT or LINK_ON_THE_WAY_TEXT).
bool is_escape_refusal(std::string_view error);

// Removes the entry `name` of the folder `top`/`below` (opened as
// open_folder_without_links opens it, nothing created): a file or a link as
// itself, a folder with everything in it, each folder below opened without
// following links, so a folder swapped for a link meanwhile is refused, never
// emptied where the link leads.
Result<void> remove_beneath(const std::filesystem::path& top, const std::filesystem::path& below,
                            const std::string& name);

// The rest of an open file's bytes.
Result<std::string> read_to_end(int fd, std::uint64_t size_hint = 0);

// open_file_inside, then the whole file.
Result<std::string> read_file_inside(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace platform::fs
