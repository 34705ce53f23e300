#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace workspace_files::shell_jail {

// A word of a shell command that names a path only a shell would place: the
// token as read (quotes taken off), and the absolute, lexically normalised
// path the shell would reach with it.
struct ShellLanding {
  std::string token;
  std::string landing;
};

// Reads the command as a shell would split it into words (quotes, escapes,
// comments and the operators ; & | && || ( ) < > and backquotes), without
// running anything, and places, in order:
// - a word or an "=" value starting with an unquoted "~" (this user's or a
//   named user's home), or with "$HOME" / "${HOME}" outside single quotes;
// - a relative word or "=" value with a ".." among its names, against the
//   folder the command is in at that point;
// - the target of every `cd` (a bare `cd` lands in the home folder, reported
//   as the token "cd"; `cd -` in the folder before), which also moves that
//   folder for the words after it, up to the `)` closing a subshell.
// Absolute words are not placed here (the text check reads them), and
// variables other than HOME, globs, command output and links are not
// followed. Variable assignments are skipped: what a variable holds is not
// followed either. `home` stands for "~" and $HOME.
std::vector<ShellLanding> shell_landings(std::string_view command, std::string_view working_folder,
                                         std::string_view home);

}  // namespace workspace_files::shell_jail
