#pragma once

// Paths as users and the agent write them, turned into path keys: absolute
// under the root, workspace-rooted ("/src/a.ts") or relative ("src\a.ts").
// "." and ".." segments are collapsed, and a path that climbs out of the
// workspace is refused like any other outside path.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace code_index::store {

// "Path is outside the open workspace ({root}): {input}".
std::string outside_workspace_text(std::string_view root, std::string_view input);

platform::Result<std::string> normalize_workspace_input_path(const std::filesystem::path& root, std::string_view path);

// The path a name printed with `platform::text::escape_name` stands for.
// Printed names are escaped so that a newline or escape byte cannot forge a
// line; a path handed back in that form is decoded, but only when nothing
// exists under the literal text and the decoded one does, so a real name
// that merely contains a backslash sequence is still taken as written. A
// name printed lossily (an invalid byte as U+FFFD) that names nothing is
// matched to the one entry of its folder that prints so.
std::string decode_printed_input_path(const std::filesystem::path& root, std::string_view path);

// The LIKE pattern that matches `literal` itself with ESCAPE '\': "%", "_"
// and "\" each escaped.
std::string escape_like(std::string_view literal);

// The file a stored path key names under `root` (leading slashes dropped).
std::filesystem::path absolute_for_key(const std::filesystem::path& root, std::string_view key);

}  // namespace code_index::store
