#pragma once

// The sentences of data roots and path resolution, shown to the user or
// handed to the model unchanged. "{}" marks where a value is inserted.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace workspace_files::paths {

// How many folders deep a path in a workspace may go. The one limit of every
// walk of the workspace: the file tree, the watcher, the code index build
// and the analysis upload read the folders down to this depth and none
// below (the tree shows a folder one level deeper as not read), and a write
// refuses to make a path deeper: a tree ten thousand folders deep would cost
// every walk of the workspace a path per level, each longer than the last.
inline constexpr std::size_t MAX_FOLDER_DEPTH = 256;
inline constexpr std::string_view PATH_TOO_DEEP_TEXT =
    "Path is too deep: a path in the workspace may go at most {} folders deep.";
inline constexpr std::string_view PATH_ESCAPES_TEXT = "Path cannot escape the workspace.";
// A path written so that it names one file as written and another as the
// escapes it holds decode: neither is taken.
inline constexpr std::string_view PATH_NAMES_TWO_FILES_TEXT =
    "`{}` could name two files, `{}` and `{}`: give the path as it is printed for the one meant.";
inline constexpr std::string_view PATH_READ_ONLY_TEXT = "Path is read-only in this chat.";
inline constexpr std::string_view BOUND_FOLDER_NOT_DIRECTORY_TEXT = "Bound folder is not a directory: {}";
inline constexpr std::string_view TOOL_IO_NEEDS_THREAD_TEXT = "Tool I/O requires threadId (chat lane bind).";
inline constexpr std::string_view CHAT_HAS_NO_BIND_TEXT =
    "Chat `{}` has no folder bind. Bind the chat before tool I/O.";
inline constexpr std::string_view CHAT_BIND_NOT_DIRECTORY_TEXT = "Chat `{}` folder bind is not a directory: {}";
inline constexpr std::string_view CANVAS_NEEDS_FOLDER_TEXT = "Canvas I/O requires an explicit folder path.";
inline constexpr std::string_view CANVAS_NOT_DIRECTORY_TEXT = "Canvas folder is not a directory: {}";
inline constexpr std::string_view OPEN_WORKSPACE_FIRST_TEXT =
    "Open a workspace folder before running this command.";
inline constexpr std::string_view BRAIN_CACHE_PATH_NOT_RELATIVE_TEXT = "WorkspaceBrain cache path must be relative.";
inline constexpr std::string_view BRAIN_CACHE_PATH_EMPTY_TEXT = "WorkspaceBrain cache path is empty.";
inline constexpr std::string_view WORKSPACE_FOLDER_MISSING_TEXT = "Workspace folder does not exist.";
inline constexpr std::string_view WORKSPACE_ROOT_NOT_FOLDER_TEXT = "Workspace root must be a folder.";
inline constexpr std::string_view WORKSPACE_IS_VOLUME_ROOT_TEXT =
    "Open a project folder \u2014 the filesystem root cannot be a Virelo workspace.";

// A caller outside the local window (peer server, remote gateway) named a
// folder that no window has open and no chat is bound to.
inline constexpr std::string_view FOLDER_NOT_OPEN_TEXT =
    "Canvas folder is not an open workspace or a bound folder: {}";

// Fills each "{}" of `pattern` in turn with the next value.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace workspace_files::paths
