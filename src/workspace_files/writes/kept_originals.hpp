#pragma once

// Copies of files as they were before a write replaced them, for Undo, when
// what they held is not text the window can carry (a picture, a Latin-1
// source, a disk image): kept on disk in the workspace's cache folder, never
// in memory, each under a fresh name, readable by the user only. A copy
// shares the file's blocks where the file system allows it and keeps its
// holes everywhere, so a large sparse image costs what its data costs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace workspace_files::writes {

// The folder of kept copies inside a workspace's cache folder.
inline constexpr std::string_view KEPT_ORIGINALS_FOLDER = "kept-originals";

// Room the copy must leave free on the cache's file system, so that keeping
// a copy never fills the disk the history and index write to.
inline constexpr std::uintmax_t KEPT_ORIGINAL_RESERVE_BYTES = 64ull * 1024 * 1024;

// A kept copy no journal entry names is removed once it is this old: the
// window records the change that names it moments after the write.
inline constexpr std::chrono::hours KEPT_ORIGINAL_UNNAMED_AGE{1};

struct KeptOriginal {
  // The copy's name in the kept-originals folder.
  std::string id;
  std::uintmax_t size = 0;
};

// Copies the open regular file `source` (read from its start) into
// `cache_folder`/kept-originals under a fresh name. A copy that would leave
// less than the reserve free, or that fails, is removed again and its reason
// returned ("there is not enough room left in ... to keep a copy of N
// bytes", or the operating system's text).
platform::Result<KeptOriginal> keep_original(int source, const std::filesystem::path& cache_folder);

// Whether `id` has the form keep_original gives (so it names nothing outside
// the folder).
bool is_kept_original_id(std::string_view id);

// The kept copy `id` of `cache_folder`, opened for reading; an id of another
// form, or a copy that is gone, fails with KEPT_ORIGINAL_GONE_TEXT.
platform::Result<int> open_kept_original(const std::filesystem::path& cache_folder, std::string_view id);

// Copies what `source` holds from its start into `target` (both open),
// sharing blocks where the file system allows and keeping holes.
platform::Result<void> copy_file_contents(int source, int target);

// Whether the open files `a` and `b` hold the same bytes, read in pieces.
bool same_bytes(int a, int b);

inline constexpr std::string_view KEPT_ORIGINAL_GONE_TEXT =
    "The copy of this file kept for Undo is no longer there.";

}  // namespace workspace_files::writes
