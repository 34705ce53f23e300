#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workspace_files::shell_jail {

// A word as the shell reads it: its characters with quotes and escapes taken
// off, each marked when quoting or an escape kept the shell from expanding it.
struct ShellWord {
  std::string text;
  std::vector<bool> literal;
  // Some of its characters came out of a $'…' string's escapes ("\057" for
  // "/"), which no reading of the command's text sees.
  bool decoded = false;

  void add(char c, bool is_literal) {
    text.push_back(c);
    literal.push_back(is_literal);
  }
  bool expands_at(std::size_t i) const { return i < text.size() && !literal[i]; }
};

struct ShellItem {
  enum class Kind { word, command_end, open_subshell, close_subshell, redirect };
  Kind kind;
  ShellWord word;
};

// A command split as the shell splits it, without running anything: words
// (single and double quotes, $'…' with its escapes decoded, $"…",
// backslashes, a "#" comment), the ends of
// commands (; & | && || line breaks and backquotes), subshell parentheses and
// redirections (< > and their & forms).
std::vector<ShellItem> shell_items(std::string_view command);

// The words brace expansion makes of `word`, as the shell makes them before
// anything else: every unquoted "{a,b}" (nested too) gives one word per
// choice; "{a..b}", "${…}" and braces without a comma stay as written. None
// when that would be more than `limit` words.
std::optional<std::vector<ShellWord>> brace_expansions(const ShellWord& word, std::size_t limit);

}  // namespace workspace_files::shell_jail
