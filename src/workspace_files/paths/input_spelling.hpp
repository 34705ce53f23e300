#pragma once

// How a path from outside (a tool call, a window request, a name the index
// printed) is spelled on disk. Every reader of such paths, the resolver and
// the code index alike, asks this one function, so that a file is reached
// the same way whichever road a path takes.
//
// The rule, in order:
// - The path is what the program prints for a name
//   (`platform::text::escape_name`: a backslash as `\\`, a newline as `\n`,
//   a raw byte as `\xNN`) and that name exists: that entry. Two names never
//   print alike, so a printed path leads back to the one file it was printed
//   for, whatever else the text could be read as.
// - Else the path as written and its decoded reading (an escape in upper
//   case, a backslash not doubled, as a model or an older record writes
//   it): the one of the two that names an entry. When both do and differ,
//   the path is refused, naming both as printed: a text that could name two
//   files is never taken for one of them.
// - Else the path with every "\" read as "/" (of the text as written, then
//   of the decoded one), when that names an entry.
// - A name printed lossily (an invalid byte as U+FFFD) that names nothing is
//   matched to the one entry of its folder that prints so.
// - Otherwise nothing exists under any reading, and "\" is a folder
//   separator (models and Windows users write either): a new file
//   "src\a.ts" is "src/a.ts", for the write and the index alike.
//
// The answer keeps every remaining "\" as a character; callers read it as
// given. Blanks around the path are ignored when looking and kept in the
// answer, except in a lossy match, which is rebuilt from the names found.
// An escape that decodes to a NUL is never a reading. Containment is not
// this function's business: callers check the answer as they check any path.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace workspace_files::paths {

platform::Result<std::string> input_path_on_disk(const std::filesystem::path& root, std::string_view path);

}  // namespace workspace_files::paths
