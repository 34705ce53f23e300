#pragma once

// How a path from outside (a tool call, a window request, a name the index
// printed) is spelled on disk. Every reader of such paths, the resolver and
// the code index alike, asks this one function, so that a file is reached
// the same way whichever road a path takes.
//
// The rule, in order:
// - The path as written, or with every "\" read as "/", names an existing
//   entry: that entry. A Linux name may hold a backslash, and such a file is
//   reached as it is named.
// - The name was printed escaped (`platform::text::escape_name`: a newline
//   as `\n`, a raw byte as `\xNN`) and only the decoded path names an entry:
//   the decoded path. A real name that merely contains such a sequence is
//   caught by the first rule.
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

namespace workspace_files::paths {

std::string input_path_on_disk(const std::filesystem::path& root, std::string_view path);

}  // namespace workspace_files::paths
