#pragma once

// The replace at the heart of the workspace write: where the file lands is
// worked out once, the folder is reached without following links, and the
// file is locked from the comparison with what the writer read to the rename.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "workspace_files/writes/kept_originals.hpp"

namespace workspace_files::writes {

// How long a write waits for another process's lock on the file's folder.
// Our own writes hold it for one file's write and flush.
inline constexpr std::chrono::milliseconds WRITE_LOCK_WAIT{10'000};

struct Replaced {
  bool existed = false;
  // "" when nothing was there, or it was too large or not UTF-8 text.
  std::string before_text;
  // The copy of what was there, when it was not text and a cache folder
  // to keep it in was given.
  std::optional<KeptOriginal> kept_before;
  // The size of the kept copy written back, for a restore.
  std::uintmax_t restored_bytes = 0;
};

// What a write keeps of the file it replaces, and where its bytes come from.
struct Keeping {
  // Given: an existing file that is not UTF-8 text of at most MAX_READ_BYTES
  // is copied here (keep_original) before it is replaced, and the write is
  // refused, the file left as it is, when that copy cannot be made.
  std::optional<std::filesystem::path> cache_folder;
  // Given: the content written is this kept copy of `cache_folder`, not the
  // text passed in.
  std::optional<std::string> restore_id;
};

// Replaces the file `target` names (a final link followed) with `content`,
// provided it lies below the canonical folder `jail`; else PATH_ESCAPES_TEXT,
// as for a link met on the way. Missing folders are created below the jail
// only. While the file's lock is held (a lock per file within this process,
// and an advisory lock on its folder that other processes writing through
// here take too) the file is compared with `unchanged_since` (refused with
// CHANGED_SINCE_READ_TEXT, `path` filled in), written to a temporary file in
// the same folder, flushed and renamed over it, and the folder flushed. A
// failed write leaves no temporary file. A folder lock still held by another
// process after `lock_wait` is given up with WRITE_LOCK_BUSY_TEXT. An
// existing file that cannot be opened for reading is never replaced (nothing
// could bring it back): UNREADABLE_LEFT_TEXT.
platform::Result<Replaced> replace_locked(const std::filesystem::path& jail, const std::filesystem::path& target,
                                          std::string_view path, std::string_view content,
                                          const std::optional<std::string_view>& unchanged_since,
                                          std::chrono::milliseconds lock_wait = WRITE_LOCK_WAIT,
                                          const Keeping& keeping = {});

// Removes the regular file `target` names (a final link is not followed: a
// link there is not the file that was read) under the same lock, provided it
// still holds exactly `unchanged_since`; a file that does not, or is gone, is
// left as it is and refused with changed_since_read_text(path).
platform::Result<void> remove_locked(const std::filesystem::path& jail, const std::filesystem::path& target,
                                     std::string_view path, std::string_view unchanged_since,
                                     std::chrono::milliseconds lock_wait = WRITE_LOCK_WAIT);

// CHANGED_SINCE_READ_TEXT for `path`: how both refuse a file that changed.
std::string changed_since_read_text(std::string_view path);

}  // namespace workspace_files::writes
