/*
 * Turns gitignore lines into patterns and tells what the last matching one says about a path.
 * parse_gitignore_line strips a line's markers and refuses a malformed glob; add then files the
 * pattern by its shape, plain text in hash tables and the rest in lists by the bytes a match can
 * end with. matched asks the tables first and then walks the lists from the latest line back,
 * stopping where no later line is left. Positions in lines_ order the lines across all these
 * containers, so patterns must be added in file order.
 */
#include "workspace_files/ignore/matcher.hpp"

#include <cctype>

namespace workspace_files::ignore {

namespace {

// `c` is unsigned because the <cctype> calls are undefined for the negative values a plain char
// may hold from 0x80 up.
bool posix_class_matches(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// Reads the class that opens at glob[pos] ("["). Returns the index after its
// closing "]", or npos when the class never closes or names an unknown POSIX
// class; `matched` tells whether `c` belongs to it.
std::size_t read_class(std::string_view glob, std::size_t pos, unsigned char c, bool& matched) {
  std::size_t i = pos + 1;
  bool negate = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  for (;;) {
    if (i >= glob.size()) return std::string_view::npos;
    unsigned char low = static_cast<unsigned char>(glob[i]);
    // A "]" in first place, also after "!" or "^", is a member and not the end: "[]a]" holds "]"
    // and "a".
    if (low == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    if (low == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
      std::size_t end = glob.find(":]", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      std::string_view name = glob.substr(i + 2, end - i - 2);
      static constexpr std::string_view KNOWN[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                    "lower", "print", "punct", "space", "upper", "xdigit"};
      bool known = false;
      for (auto k : KNOWN) known = known || k == name;
      // Told apart from a known class that `c` is not in: npos makes glob_is_valid refuse the
      // whole line.
      if (!known) return std::string_view::npos;
      hit = hit || posix_class_matches(name, c);
      i = end + 2;
      continue;
    }
    if (low == '\\') {
      if (++i >= glob.size()) return std::string_view::npos;
      low = static_cast<unsigned char>(glob[i]);
    }
    ++i;
    // A "-" just before the closing "]" is a member, so "[a-]" holds "a" and "-". A range that
    // runs backwards, as "[z-a]", holds nothing.
    if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
      ++i;
      unsigned char high = static_cast<unsigned char>(glob[i]);
      if (high == '\\') {
        if (++i >= glob.size()) return std::string_view::npos;
        high = static_cast<unsigned char>(glob[i]);
      }
      ++i;
      hit = hit || (c >= low && c <= high);
    } else {
      hit = hit || c == low;
    }
  }
  // A class never takes "/", not even a negated one such as "[!a]", so it cannot reach across
  // folders.
  matched = (hit != negate) && c != '/';
  return i;
}

// Whether p from `pi` on matches all of t from `ti` on. Other tokens take exactly one byte and
// move both indices; a star recurses once for each length it could take.
bool match_from(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti) {
  while (pi < p.size()) {
    char pc = p[pi];
    if (pc == '*') {
      std::size_t start = pi;
      while (pi < p.size() && p[pi] == '*') ++pi;
      // Two or more stars cross folders only as a whole segment. In "a**" the run has been skipped
      // as one, so it acts like a single "*".
      bool double_star = pi - start >= 2 && (start == 0 || p[start - 1] == '/') &&
                         (pi == p.size() || p[pi] == '/');
      if (double_star) {
        if (pi == p.size()) return true;
        // "**/": zero or more whole folders.
        for (std::size_t k = ti; k <= t.size(); ++k) {
          if ((k == ti || t[k - 1] == '/') && match_from(p, pi + 1, t, k)) return true;
        }
        return false;
      }
      for (std::size_t k = ti; k <= t.size(); ++k) {
        if (match_from(p, pi, t, k)) return true;
        if (k < t.size() && t[k] == '/') return false;
      }
      return false;
    }
    if (ti >= t.size()) return false;
    unsigned char tc = static_cast<unsigned char>(t[ti]);
    if (pc == '?') {
      if (tc == '/') return false;
      ++pi;
    } else if (pc == '[') {
      bool matched = false;
      std::size_t next = read_class(p, pi, tc, matched);
      if (next == std::string_view::npos || !matched) return false;
      pi = next;
    } else {
      if (pc == '\\') ++pi;  // parse_gitignore_line refuses a trailing lone backslash
      if (pi >= p.size() || p[pi] != t[ti]) return false;
      ++pi;
    }
    ++ti;
  }
  // Text left over is no match: "a" does not match "ab".
  return ti == t.size();
}

// Whether the glob is well formed: every class closes, no lone trailing "\".
bool glob_is_valid(std::string_view glob) {
  for (std::size_t i = 0; i < glob.size();) {
    // Both bytes of an escape are stepped over, so the "[" of "\[" opens no class.
    if (glob[i] == '\\') {
      if (i + 1 >= glob.size()) return false;
      i += 2;
    } else if (glob[i] == '[') {
      bool ignored = false;
      // Any byte would do for 'a': where a class ends does not depend on the byte asked about.
      std::size_t next = read_class(glob, i, 'a', ignored);
      if (next == std::string_view::npos) return false;
      i = next;
    } else {
      ++i;
    }
  }
  return true;
}

// Trailing spaces go unless the last of them is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    std::size_t backslashes = 0;
    for (std::size_t k = end - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
    if (backslashes % 2 == 1) break;
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

bool glob_matches(std::string_view glob, std::string_view text) { return match_from(glob, 0, text, 0); }

// The steps depend on their order: spaces go before the trailing "/" is looked for, and "!" before
// the anchoring is judged. "\#x" and "\!x" pass the first-byte tests, and their backslash is left
// for the glob to read.
std::optional<GitignorePattern> parse_gitignore_line(std::string_view line) {
  line = trim_trailing_spaces(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  GitignorePattern pattern;
  if (line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    pattern.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  // Judged after the trailing "/" is gone and before the leading one is. "build/" thus stays a
  // name for any depth, while "/build" becomes the glob "build" matched against the whole path, so
  // "src/build" is not hit.
  pattern.basename_only = line.find('/') == std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  if (line.empty() || !glob_is_valid(line)) return std::nullopt;
  pattern.glob = std::string(line);
  return pattern;
}

namespace {

// A backslash counts as special too: a plain glob must equal, byte for byte, the text it matches,
// since add uses it as the lookup key.
bool is_plain(std::string_view glob) { return glob.find_first_of("*?[\\") == std::string_view::npos; }

using ByteSet = std::bitset<256>;

// The bytes that the token of the glob at `pos` matches one of, and where
// the token after it starts, read as match_from reads them. A token that
// never matches, or matches a run of any length, counts as every byte.
std::size_t token_bytes(std::string_view glob, std::size_t pos, ByteSet& bytes) {
  bytes.reset();
  const char token = glob[pos];
  if (token == '*') {
    bytes.set();
    return pos + 1;
  }
  if (token == '?') {
    bytes.set();
    bytes.reset('/');
    return pos + 1;
  }
  if (token == '[') {
    std::size_t next = std::string_view::npos;
    for (unsigned byte = 0; byte < 256; ++byte) {
      bool matched = false;
      next = read_class(glob, pos, static_cast<unsigned char>(byte), matched);
      if (next == std::string_view::npos) break;
      if (matched) bytes.set(byte);
    }
    if (next != std::string_view::npos) return next;
    // The set may be too wide but never too narrow: a byte too many costs one vain try, a missing
    // one would make matched skip a line that matches.
    bytes.set();
    return glob.size();
  }
  if (token == '\\') ++pos;
  if (pos >= glob.size()) {
    bytes.set();
    return glob.size();
  }
  bytes.set(static_cast<unsigned char>(glob[pos]));
  return pos + 1;
}

// A text's sign among `signs`: its first and last bytes and its length.
std::size_t sign_of(std::string_view text, std::size_t signs) {
  // front() and back() need at least one byte.
  if (text.empty()) return 0;
  const std::size_t mixed = (static_cast<unsigned char>(text.front()) * 0x9E3779B1u) ^
                            (static_cast<unsigned char>(text.back()) * 0x85EBCA77u) ^ (text.size() * 0xC2B2AE3Du);
  return (mixed ^ (mixed >> 15)) % signs;
}

}  // namespace

void GitignoreMatcher::add(GitignorePattern pattern) {
  const std::string_view glob = pattern.glob;
  const auto at = static_cast<std::uint32_t>(lines_.size());
  Line line{};
  line.form = Form::Glob;
  if (is_plain(glob)) {
    line.form = Form::Plain;
    PlainLines& plain = pattern.basename_only ? plain_names_ : plain_paths_;
    plain.by_text[pattern.glob].push_back(at);
    plain.signs.set(sign_of(glob, PLAIN_SIGNS));
  } else {
    // "*" alone counts here too, with an empty ending; "**" does not, as what follows its first
    // star is not plain.
    if (glob.starts_with('*') && is_plain(glob.substr(1))) line.form = Form::StarThenPlain;
    std::size_t next = token_bytes(glob, 0, line.first);
    // Each call resets the set it fills, so the loop leaves the bytes of the last token. For
    // "*.o", `first` is every byte and `last` is just "o".
    line.last = line.first;
    while (next < glob.size()) next = token_bytes(glob, next, line.last);
    others_.push_back(at);
    // "*.[a-z]" can end with 26 bytes and goes into 26 lists; "log*" can end with any of 256 and
    // goes into the shared one.
    if (line.last.count() > BYTES_LISTED_APART) {
      others_ending_anyhow_.push_back(at);
    } else {
      for (unsigned byte = 0; byte < 256; ++byte) {
        if (line.last.test(byte)) others_by_last_[byte].push_back(at);
      }
    }
  }
  // Moved only now, because `glob` looks into pattern.glob until here.
  line.pattern = std::move(pattern);
  lines_.push_back(std::move(line));
}

std::optional<std::size_t> GitignoreMatcher::latest_plain(const PlainLines& lines, std::string_view text,
                                                          bool is_dir) const {
  // An unset sign proves the text is absent; a set one may be another text's, so the table still
  // has to be asked.
  if (!lines.signs.test(sign_of(text, PLAIN_SIGNS))) return std::nullopt;
  const auto found = lines.by_text.find(text);
  if (found == lines.by_text.end()) return std::nullopt;
  // Indices were added in rising order, so the first usable one from the back is the latest. With
  // "build" and then "build/", a file named build skips the second and gets the first.
  for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
    if (is_dir || !lines_[*it].pattern.dir_only) return *it;
  }
  return std::nullopt;
}

bool GitignoreMatcher::line_matches(const Line& line, std::string_view base_name, std::string_view relative) const {
  const GitignorePattern& pattern = line.pattern;
  const std::string_view text = pattern.basename_only ? base_name : relative;
  if (line.form == Form::StarThenPlain) {
    // The star takes whatever comes before the ending, short of a "/".
    const std::string_view ending = std::string_view(pattern.glob).substr(1);
    return text.ends_with(ending) && text.substr(0, text.size() - ending.size()).find('/') == std::string_view::npos;
  }
  return glob_matches(pattern.glob, text);
}

MatchVerdict GitignoreMatcher::matched(std::string_view relative, bool is_dir) const {
  if (relative.empty()) return MatchVerdict::None;
  std::size_t slash = relative.rfind('/');
  std::string_view base_name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // The last line that matches decides: the latest plain one, unless a
  // later line of another form matches too.
  std::optional<std::size_t> decides = latest_plain(plain_names_, base_name, is_dir);
  if (const auto by_path = latest_plain(plain_paths_, relative, is_dir); by_path && (!decides || *by_path > *decides)) {
    decides = by_path;
  }
  const auto tried = [&](std::uint32_t at) {
    const Line& line = lines_[at];
    return (is_dir || !line.pattern.dir_only) && line_matches(line, base_name, relative);
  };
  if (base_name.empty()) {
    // A path that ends with "/": its last segment is empty, so no byte
    // tells which lines it may match.
    for (auto it = others_.rbegin(); it != others_.rend() && !(decides && *it < *decides); ++it) {
      if (tried(*it)) {
        decides = *it;
        break;
      }
    }
  } else {
    // Both lists in order, latest first; only lines that may begin and end
    // as the text does are tried.
    const unsigned char last = static_cast<unsigned char>(relative.back());
    // The path's last byte is also the last segment's, as that is not empty here, so one list
    // serves lines of both kinds.
    const std::vector<std::uint32_t>& by_last = others_by_last_[last];
    std::size_t listed = by_last.size();
    std::size_t anyhow = others_ending_anyhow_.size();
    while (listed > 0 || anyhow > 0) {
      // Takes the larger of the two lists' last indices. add puts a line in one kind of list or
      // the other, so none comes up twice.
      const bool from_listed =
          anyhow == 0 || (listed > 0 && by_last[listed - 1] > others_ending_anyhow_[anyhow - 1]);
      const std::uint32_t at = from_listed ? by_last[--listed] : others_ending_anyhow_[--anyhow];
      if (decides && at < *decides) break;
      const Line& line = lines_[at];
      const std::string_view text = line.pattern.basename_only ? base_name : relative;
      if (!line.first.test(static_cast<unsigned char>(text.front())) || !line.last.test(last)) continue;
      if (tried(at)) {
        decides = at;
        break;
      }
    }
  }
  if (!decides) return MatchVerdict::None;
  return lines_[*decides].pattern.negated ? MatchVerdict::Whitelist : MatchVerdict::Ignore;
}

}  // namespace workspace_files::ignore
