#pragma once

// The file commands' own sentences, shown to the user unchanged.

#include <cstdint>
#include <string_view>

namespace workspace_commands::files {

// A larger file is refused rather than copied whole into a reply and the web
// view's memory.
inline constexpr std::uintmax_t MAX_READ_BYTES = 32ull * 1024 * 1024;
inline constexpr std::string_view FILE_TOO_LARGE_TEXT =
    "File is too large to open here ({} bytes; the limit is {} bytes).";
inline constexpr std::string_view NOT_UTF8_TEXT = "stream did not contain valid UTF-8";
inline constexpr std::string_view MOVE_INTO_ITSELF_TEXT = "Cannot move a path into itself.";
inline constexpr std::string_view SOURCE_NOT_FOUND_TEXT = "Source path was not found: ";
inline constexpr std::string_view TARGET_EXISTS_TEXT = "A file or folder already exists at {}.";
inline constexpr std::string_view MOVE_FAILED_TEXT = "Move failed ({}); copy fallback failed: {}";
inline constexpr std::string_view ROOT_REFUSED_TEXT = "The workspace folder itself cannot be deleted or moved.";
inline constexpr std::string_view SPECIAL_FILE_TEXT = "Cannot move a special file (pipe, socket or device): {}";
inline constexpr std::string_view DELETE_REINDEX_FAILED = "[workspace_blocks] reindex after delete failed for ";
inline constexpr std::string_view MOVE_REINDEX_FAILED = "[workspace_blocks] reindex after move failed for ";
inline constexpr std::string_view WRITE_REINDEX_FAILED = "[workspace_blocks] reindex after write failed for ";

}  // namespace workspace_commands::files
