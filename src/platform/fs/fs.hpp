#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::fs {

// Errors are the operating system's text ("No such file or directory")
// unless a constant below says otherwise.
inline constexpr std::string_view EMPTY_PATH_TEXT = "The path is empty.";
inline constexpr std::string_view PARENT_STEP_IN_MISSING_PATH_TEXT =
    "The path climbs out with \"..\" below a folder that does not exist.";
inline constexpr std::string_view OUTSIDE_ROOT_TEXT = "The path is outside the allowed folder.";
inline constexpr std::string_view HOME_NOT_SET_TEXT = "environment variable not found";
inline constexpr std::string_view HOME_NOT_ABSOLUTE_TEXT =
    "environment variable HOME is not an absolute path";

struct WriteOptions {
  // Readable by the owner only, from the moment the file exists.
  bool mode_0600 = false;
};

// Replaces `path` so that a reader sees either the old file or the new one,
// never a mix, even across a crash: a fresh temporary file in the same folder
// is written, flushed to disk, renamed over the target and the folder flushed.
// The writer holds the temporary file's lock until the rename, so that a
// sweep leaves it alone however long the writer is stopped; one that another
// program removed all the same before the rename is written again.
// On failure the temporary file is gone and the old target is untouched.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               WriteOptions options = {});

// The whole file. Only a regular file is read: a pipe, socket or device
// (links followed) is refused with not_regular_file_text before it is opened,
// and the open itself never waits, so one swapped in after that look is
// refused too instead of holding the reader until a writer turns up. A folder
// gives the system's "Is a directory".
Result<std::string> read_file(const std::filesystem::path& path);

// "Not a regular file: <path>." with the path's first characters quoted.
std::string not_regular_file_text(const std::filesystem::path& path);

// Whether `path` (links followed) is a pipe, socket or device; false for a
// regular file, a folder, and a path that does not exist.
bool is_special_file(const std::filesystem::path& path);

// How long a temporary file of write_file_atomic must have sat unchanged
// before it may count as left behind. A live save renames its file away
// within moments; this leaves a slow disk ample room.
inline constexpr std::chrono::seconds STALE_TEMP_FILE_AGE{120};

// A save killed part-way through (a crash, kill -9, power loss) leaves its
// temporary file next to `path` for good. This removes those of `path`: plain
// files named exactly as write_file_atomic names them, last modified at least
// `min_age` ago, whose lock no live writer holds (a stalled writer's file
// stays however old; one that cannot be opened to see is left too). Anything
// else in the folder, symbolic links and folders included, is left alone.
// Returns how many were removed; a folder that does not exist holds none.
// Meant for the moment a state file is loaded.
Result<std::size_t> remove_stale_temp_files(const std::filesystem::path& path,
                                            std::chrono::seconds min_age = STALE_TEMP_FILE_AGE);

// Moves a state file that failed to parse out of the way, so that the next
// save does not destroy what the user may still want to recover. The file
// becomes "<name>.corrupt-<UTC stamp>" (with "-<n>" when that name is taken)
// in the same folder; returns its new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

// The absolute canonical form of `path` as far as it exists (symbolic links
// resolved, dangling ones followed to where they point), with the missing
// remainder appended as written. ".." in the missing remainder is refused,
// since the file system cannot say where it leads.
Result<std::filesystem::path> canonicalize_existing_prefix(const std::filesystem::path& path);

// Whether `candidate` (relative ones are taken under `root`) lies at or below
// `root`, both compared as canonical paths component by component.
Result<bool> is_contained(const std::filesystem::path& root,
                          const std::filesystem::path& candidate);

// The canonical form of `candidate` when it lies inside `root`; otherwise
// OUTSIDE_ROOT_TEXT.
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                             const std::filesystem::path& candidate);

// Per-user base folders: $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME when
// set to an absolute path (empty or relative counts as unset), else
// $HOME/.local/share, $HOME/.cache and $HOME/.config. Nothing is created.
Result<std::filesystem::path> data_root();
Result<std::filesystem::path> cache_root();
Result<std::filesystem::path> config_root();

// The path's bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);

// The system's sentence for an errno value ("No such file or directory").
std::string os_text(int error);

}  // namespace platform::fs
