#pragma once

// One folder's gitignore lines, compiled. Patterns follow git's rules:
// anchoring by a leading or inner "/", a trailing "/" for folders only, "*",
// "?", "**", bracket classes (ranges, "!"/"^", POSIX names), backslash
// escapes, "!" negation, unescaped trailing spaces dropped. Case-sensitive,
// byte-wise like git.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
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
  // How many signs the plain lines' texts are told by: a few hundred lines
  // take a few percent of them.
  static constexpr std::size_t PLAIN_SIGNS = 4096;
  // A line whose last byte may be more of them than this is tried for
  // every text, instead of from the list of each byte it may end with.
  static constexpr std::size_t BYTES_LISTED_APART = 32;
  // Bytes, as a set: which ones a whole match can begin or end with.
  using ByteSet = std::bitset<256>;
  struct Line {
    GitignorePattern pattern;
    Form form;
    ByteSet first;  // of the text the line is matched against
    ByteSet last;
  };
  // Plain lines by the text they match, with a sign of each text (its
  // ends and its length) in a small set, so that most names are told apart
  // from every line at once, without hashing them whole.
  struct PlainLines {
    // Indices into `lines_`, in order, of the plain lines with each text.
    std::unordered_map<std::string, std::vector<std::size_t>, StringHash, std::equal_to<>> by_text;
    std::bitset<PLAIN_SIGNS> signs;
  };

  std::optional<std::size_t> latest_plain(const PlainLines& lines, std::string_view text, bool is_dir) const;
  bool line_matches(const Line& line, std::string_view base_name, std::string_view relative) const;

  std::vector<Line> lines_;
  PlainLines plain_names_;  // lines without a "/", by the last segment they match
  PlainLines plain_paths_;  // the other plain lines, by the path they match
  // Every line that is not plain, in order: by the byte it must end with
  // (a text is matched against the lines of its own last byte only), and
  // those that may end with nearly any byte.
  std::array<std::vector<std::uint32_t>, 256> others_by_last_;
  std::vector<std::uint32_t> others_ending_anyhow_;
  std::vector<std::uint32_t> others_;  // all of them, for a path that ends with "/"
};

}  // namespace workspace_files::ignore
