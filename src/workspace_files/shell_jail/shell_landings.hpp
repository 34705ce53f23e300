#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace workspace_files::shell_jail {

// A word of a shell command that names a path only a shell would place: the
// token as read (quotes taken off), and the absolute, lexically normalised
// path the shell would reach with it.
struct ShellLanding {
  enum class Kind {
    // Placed by the shell: judged by where it lands.
    placed,
    // An absolute path the command's text does not show (it came out of a
    // $'…' string's escapes): judged as the absolute paths of the text are.
    written,
    // The shell would place it somewhere the jail cannot know (the folder
    // before any `cd` of the command, the folder stack, a value computed
    // from $HOME, more brace choices than are read): refused.
    unknown,
  };
  std::string token;
  std::string landing;
  Kind kind = Kind::placed;
};

// Reads the command as a shell would split it into words (quotes, $'…'
// escapes, comments and the operators ; & | && || ( ) < > and backquotes),
// without running anything, and places, in order, after brace expansion
// ("~{,/.ssh}" is "~" and "~/.ssh"):
// - a word, an "=" value, or a ":" piece of a variable assignment's value,
//   starting with an unquoted tilde: "~" and "~/…" (this user's home),
//   "~name" (a named user's), "~+" (the folder the command is in), "~-" (the
//   folder before); "~N", "~+N" and "~-N" (the folder stack) are unknown;
// - one starting with $HOME, $PWD or $OLDPWD outside single quotes, braced
//   or not, with ":-", "-", ":=", "=", ":?" or "?" (which give the value
//   itself); any other operator on them ("${HOME%/*}") is unknown;
// - a relative one with a ".." among its names, against the folder the
//   command is in at that point;
// - the target of every `cd` (a bare `cd` lands in the home folder, reported
//   as the token "cd"; `cd -` in the folder before, unknown before any `cd`
//   of the command), and with a CDPATH the command sets, every folder of it
//   a relative target could land in; the first moves the folder for the
//   words after it, up to the `)` closing a subshell.
// Absolute words are not placed here (the text check reads them) unless
// they came out of escapes. Variables other than HOME, PWD, OLDPWD and
// CDPATH, globs, command output and links are not followed. `home` stands
// for "~" and $HOME.
std::vector<ShellLanding> shell_landings(std::string_view command, std::string_view working_folder,
                                         std::string_view home);

}  // namespace workspace_files::shell_jail
