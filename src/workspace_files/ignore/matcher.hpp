#pragma once

// One folder's gitignore lines, compiled. Patterns follow git's rules:
// anchoring by a leading or inner "/", a trailing "/" for folders only, "*",
// "?", "**", bracket classes (ranges, "!"/"^", POSIX names), backslash
// escapes, "!" negation, unescaped trailing spaces dropped. Case-sensitive,
// byte-wise like git.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workspace_files/ignore/defaults.hpp"

namespace workspace_files::ignore {

enum class MatchVerdict { None, Ignore, Whitelist };

struct GitignorePattern {
  std::string glob;        // without "!", the leading "/" and the trailing "/"
  bool negated = false;
  bool dir_only = false;
  bool basename_only = false;  // no "/" inside: matches the last segment at any depth
};

// nullopt when git would never let the line match anything (an unclosed
// class, a trailing lone backslash) or the line holds no pattern at all.
std::optional<GitignorePattern> parse_gitignore_line(std::string_view line);

// Whole-text glob match under git's path rules ("*" and "?" stop at "/").
// In this header for its table of cases.
bool glob_matches(std::string_view glob, std::string_view text);

class GitignoreMatcher {
 public:
  void add(GitignorePattern pattern);
  bool empty() const { return lines_.empty(); }

  // `relative` is the path below the matcher's base folder, "/"-separated.
  // The last matching line decides.
  MatchVerdict matched(std::string_view relative, bool is_dir) const;

 private:
  // Most lines of real ignore files are a plain name ("/git-add") or a star
  // and a plain ending ("*.o"). Plain lines are looked up by the name they
  // match, and a star and an ending are told without the backtracking glob:
  // every entry of a folder is asked of every line, and a root file of 250
  // lines cost a folder of a thousand files four times its listing.
  enum class Form { Plain, StarThenPlain, Glob };
  struct Line {
    GitignorePattern pattern;
    Form form;
  };
  // Indices into `lines_`, in order, of the plain lines with each text.
  using PlainLines = std::unordered_map<std::string, std::vector<std::size_t>, StringHash, std::equal_to<>>;

  std::optional<std::size_t> latest_plain(const PlainLines& lines, std::string_view text, bool is_dir) const;

  std::vector<Line> lines_;
  PlainLines plain_names_;  // lines without a "/", by the last segment they match
  PlainLines plain_paths_;  // the other plain lines, by the path they match
  std::vector<std::size_t> others_;  // every line that is not plain, in order
};

}  // namespace workspace_files::ignore
