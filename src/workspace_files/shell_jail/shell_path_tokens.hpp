#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace workspace_files::shell_jail {

// Every token of a shell command that looks like a path, read as text with
// single and double quotes tracked: a token starts at any "/" (also inside a
// word: "notes/etc/app.conf" gives "/etc/app.conf") or at a drive form
// ("C:\" not glued to a preceding letter or digit), and runs to white space or
// a shell operator outside quotes, or to the closing quote inside them.
// Trailing slashes and backslashes are dropped, and tokens that were nothing
// else are left out. Variables, globs and links are not followed.
std::vector<std::string> shell_path_tokens(std::string_view command);

}  // namespace workspace_files::shell_jail
