#pragma once

// The write path's own sentences, shown to the user or the agent unchanged.

#include <cstdint>
#include <string_view>

namespace workspace_files::writes {

// A larger file is refused rather than copied whole into a reply and the web
// view's memory.
inline constexpr std::uintmax_t MAX_READ_BYTES = 32ull * 1024 * 1024;
inline constexpr std::string_view FILE_TOO_LARGE_TEXT =
    "File is too large to open here ({} bytes; the limit is {} bytes).";
inline constexpr std::string_view NOT_UTF8_TEXT = "stream did not contain valid UTF-8";
inline constexpr std::string_view WRITE_REINDEX_FAILED = "[workspace_blocks] reindex after write failed for ";
// The file is not what the writer read; writing would throw away someone
// else's change.
inline constexpr std::string_view CHANGED_SINCE_READ_TEXT =
    "{} changed on disk since it was read; read it again before editing.";
// Another process holds the file's folder locked for longer than a write
// takes; waiting on would hang the turn where Stop cannot reach it.
inline constexpr std::string_view WRITE_LOCK_BUSY_TEXT =
    "{} is being written by another program; try again in a moment.";

// A file that is there but cannot be read is not replaced: what it held
// could never be brought back. "{}" the path, then the system's reason.
inline constexpr std::string_view UNREADABLE_LEFT_TEXT =
    "{} cannot be read ({}), so it was left as it is: what it holds could not be kept for Undo.";
// A file that is not text is copied aside before it is replaced; without
// that copy the write is refused.
inline constexpr std::string_view NOT_KEPT_LEFT_TEXT =
    "{} was left as it is: a copy of what it holds could not be kept for Undo ({}).";

}  // namespace workspace_files::writes
