#pragma once

// The file commands' own sentences, shown to the user unchanged.

#include <cstdint>
#include <string_view>

namespace workspace_commands::files {

inline constexpr std::string_view MOVE_INTO_ITSELF_TEXT = "Cannot move a path into itself.";
inline constexpr std::string_view SOURCE_NOT_FOUND_TEXT = "Source path was not found: ";
inline constexpr std::string_view TARGET_EXISTS_TEXT = "A file or folder already exists at {}.";
inline constexpr std::string_view MOVE_FAILED_TEXT = "Move failed ({}); copy fallback failed: {}";
inline constexpr std::string_view ROOT_REFUSED_TEXT = "The workspace folder itself cannot be deleted or moved.";
inline constexpr std::string_view SPECIAL_FILE_TEXT = "Cannot move a special file (pipe, socket or device): {}";
// An undo finds the file no longer holding the change's result it was shown
// ("{}" is the file's workspace form, "/src/a.c").
inline constexpr std::string_view UNDO_LEFT_AS_IT_IS_TEXT =
    "{} has changed since that change was made, so Undo left it as it is.";
inline constexpr std::string_view DELETE_REINDEX_FAILED = "[workspace_blocks] reindex after delete failed for ";
inline constexpr std::string_view MOVE_REINDEX_FAILED = "[workspace_blocks] reindex after move failed for ";

}  // namespace workspace_commands::files
