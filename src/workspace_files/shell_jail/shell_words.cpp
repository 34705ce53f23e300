/*
 * Splits a command into items in one left-to-right pass, and offers brace expansion as a separate
 * step on a single word. The lexer builds up one pending word: quotes and escapes append to it,
 * while blanks, operators and the end of the text flush it into the item list. Each character
 * carries a flag telling whether quoting kept it from expanding, and the brace code checks that
 * flag along with the character, so a quoted brace or comma is plain text to it.
 */
#include "workspace_files/shell_jail/shell_words.hpp"

#include <cctype>
#include <cstdint>
#include <utility>

#include "platform/text/utf8.hpp"

namespace workspace_files::shell_jail {
namespace {

// Characters a backslash escapes inside double quotes.
constexpr std::string_view DOUBLE_QUOTE_ESCAPES = "$`\"\\\n";

// Holds a view of the command, which has to outlive the lexer. items() moves the list out, so a
// second call would return an empty one.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::vector<ShellItem> items() {
    while (pos_ < text_.size()) step();
    end_word();
    return std::move(items_);
  }

 private:
  // The order of the tests matters: two-character redirections come before the single characters,
  // so "&>" is not taken for the end of a command. "&&" has no test of its own and gives two
  // command_end items.
  void step() {
    const char c = text_[pos_];
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (c == ' ' || c == '\t') return end_word(1);
    // A "#" opens a comment only where no word is under way, so "a#b" stays one word.
    if (c == '#' && !in_word_) return skip_comment();
    if ((c == '<' || c == '>') && next == '&') return op(ShellItem::Kind::redirect, 2);
    if (c == '&' && next == '>') return op(ShellItem::Kind::redirect, 2);
    if (c == '<' || c == '>') return op(ShellItem::Kind::redirect, 1);
    if (c == '\n' || c == ';' || c == '&' || c == '|' || c == '`') return op(ShellItem::Kind::command_end, 1);
    if (c == '(') return op(ShellItem::Kind::open_subshell, 1);
    if (c == ')') return op(ShellItem::Kind::close_subshell, 1);
    // Set before the quote handlers run, so that '' still yields a word, one with empty text.
    in_word_ = true;
    if (c == '$' && next == '\'') return ansi_c_quoted();
    // $"…" is a double-quoted string looked up in a message catalogue.
    if (c == '$' && next == '"') {
      // Skips only the "$", because double_quoted expects pos_ on the opening quote.
      ++pos_;
      return double_quoted();
    }
    if (c == '\\') return escaped();
    if (c == '\'') return single_quoted();
    if (c == '"') return double_quoted();
    word_.add(c, false);
    ++pos_;
  }

  // Flushes the pending word, if there is one, then moves past the `skip` characters that ended
  // it. A run of blanks therefore gives no empty words.
  void end_word(std::size_t skip = 0) {
    if (in_word_) items_.push_back(ShellItem{ShellItem::Kind::word, std::move(word_)});
    word_ = ShellWord{};
    in_word_ = false;
    pos_ += skip;
  }

  void op(ShellItem::Kind kind, std::size_t length) {
    end_word(length);
    items_.push_back(ShellItem{kind, {}});
  }

  void skip_comment() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  void escaped() {
    if (pos_ + 1 >= text_.size()) {
      word_.add('\\', true);
      ++pos_;
      return;
    }
    // A backslash before a line break joins the lines.
    if (text_[pos_ + 1] != '\n') word_.add(text_[pos_ + 1], true);
    pos_ += 2;
  }

  // $'…': the escapes of C strings, each character literal. A NUL ends
  // what the shell keeps of the string.
  void ansi_c_quoted() {
    std::size_t j = pos_ + 2;
    bool ended = false;
    // After a NUL the scan still runs to the closing quote, so later characters are dropped but
    // the rest of the command is split in the right place.
    const auto add = [&](char c) {
      if (c == '\0') ended = true;
      if (!ended) word_.add(c, true);
    };
    while (j < text_.size() && text_[j] != '\'') {
      if (text_[j] != '\\' || j + 1 >= text_.size()) {
        add(text_[j++]);
        continue;
      }
      // Set for every backslash pair, even one that is then copied as written.
      word_.decoded = true;
      const char e = text_[j + 1];
      j += 2;
      switch (e) {
        case 'a': add('\a'); break;
        case 'b': add('\b'); break;
        case 'e':
        case 'E': add('\x1b'); break;
        case 'f': add('\f'); break;
        case 'n': add('\n'); break;
        case 'r': add('\r'); break;
        case 't': add('\t'); break;
        case 'v': add('\v'); break;
        case 'c':
          // Keeps the low five bits: \cA is 0x41 and gives 0x01.
          if (j < text_.size()) add(static_cast<char>(text_[j++] & 0x1F));
          break;
        case 'x':
        case 'u':
        case 'U': {
          const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          std::uint32_t value = 0;
          std::size_t digits = 0;
          // Stops at the digit limit of the escape, so \x41b gives 4 * 16 + 1 = 65, "A", followed
          // by a plain "b".
          while (digits < most && j < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[j]))) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(text_[j++]));
            ++digits;
          }
          if (digits == 0) {
            add('\\');
            add(e);
          } else if (e == 'x') {
            add(static_cast<char>(value));
          } else {
            std::string bytes;
            // The encoded bytes are added singly because the word keeps one flag per byte, not per
            // code point.
            platform::text::append_utf8(bytes, value > 0x10FFFF ? 0xFFFD : value);
            for (char b : bytes) add(b);
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            // Takes up to two more octal digits: \057 goes 0, 5, then 5 * 8 + 7 = 47, which is
            // "/".
            for (int more = 0; more < 2 && j < text_.size() && text_[j] >= '0' && text_[j] <= '7'; ++more) {
              value = value * 8 + static_cast<unsigned>(text_[j++] - '0');
            }
            // Three digits can reach 511, so the value is cut to a byte: \400 is 256, becomes 0
            // and ends the string as a NUL does.
            add(static_cast<char>(value & 0xFF));
          } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
            add(e);
          } else {
            add('\\');
            add(e);
          }
      }
    }
    // An unclosed quote runs to the end of the text, and pos_ then stays at that end.
    pos_ = j < text_.size() ? j + 1 : j;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  }

  void single_quoted() {
    std::size_t j = pos_ + 1;
    while (j < text_.size() && text_[j] != '\'') word_.add(text_[j++], true);
    pos_ = j < text_.size() ? j + 1 : j;
  }

  // A backslash before a character outside DOUBLE_QUOTE_ESCAPES is kept, so "a\b" in double quotes
  // is three characters long.
  void double_quoted() {
    std::size_t j = pos_ + 1;
    while (j < text_.size() && text_[j] != '"') {
      if (text_[j] == '\\' && j + 1 < text_.size() && DOUBLE_QUOTE_ESCAPES.find(text_[j + 1]) != std::string_view::npos) {
        word_.add(text_[j + 1], true);
        j += 2;
        continue;
      }
      // Parameters still expand inside double quotes; nothing else does.
      word_.add(text_[j], text_[j] != '$');
      ++j;
    }
    pos_ = j < text_.size() ? j + 1 : j;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  ShellWord word_;
  bool in_word_ = false;
  std::vector<ShellItem> items_;
};

}  // namespace

std::vector<ShellItem> shell_items(std::string_view command) { return Lexer(command).items(); }

namespace {

// Reads text[i] before expands_at checks the bound, so callers keep i inside the word.
bool unquoted(const ShellWord& word, std::size_t i, char c) { return word.text[i] == c && word.expands_at(i); }

// The index of the "}" that closes the "{" at `open`, or npos.
std::size_t closing_brace(const ShellWord& word, std::size_t open) {
  // In "{a,{b,c}}" from index 0 the depth reaches 2, and the brace at index 8 brings it back to 0.
  int depth = 0;
  for (std::size_t i = open; i < word.text.size(); ++i) {
    if (unquoted(word, i, '{')) ++depth;
    if (unquoted(word, i, '}') && --depth == 0) return i;
  }
  return std::string::npos;
}

// Takes from `from` up to but not including `to`, keeping text and flags the same length. The part
// inherits `decoded` from the whole word, even if the decoded characters lie elsewhere.
ShellWord slice(const ShellWord& word, std::size_t from, std::size_t to) {
  ShellWord part;
  part.text = word.text.substr(from, to - from);
  part.literal.assign(word.literal.begin() + static_cast<std::ptrdiff_t>(from),
                      word.literal.begin() + static_cast<std::ptrdiff_t>(to));
  part.decoded = word.decoded;
  return part;
}

ShellWord joined(const ShellWord& a, const ShellWord& b) {
  ShellWord whole = a;
  whole.text += b.text;
  whole.literal.insert(whole.literal.end(), b.literal.begin(), b.literal.end());
  whole.decoded = a.decoded || b.decoded;
  return whole;
}

// Appends the expansions of `word` to `out`; false once `out` would pass
// `limit`. Every level down makes at least one more word, so `depth` stays
// within the limit too.
bool expand_into(const ShellWord& word, std::size_t limit, std::vector<ShellWord>& out, std::size_t depth = 0) {
  if (depth > limit) return false;
  for (std::size_t open = 0; open < word.text.size(); ++open) {
    if (!unquoted(word, open, '{')) continue;
    const std::size_t close = closing_brace(word, open);
    if (close == std::string::npos) continue;
    // A parameter's braces are the parameter's.
    if (open > 0 && unquoted(word, open - 1, '$')) {
      // Jumps to the closing brace so that commas and braces inside "${…}" are not read as
      // choices.
      open = close;
      continue;
    }
    std::vector<std::size_t> commas;
    int depth = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (unquoted(word, i, '{')) ++depth;
      if (unquoted(word, i, '}')) --depth;
      if (depth == 0 && unquoted(word, i, ',')) commas.push_back(i);
    }
    // The group stays as written, but the scan goes on inside it: "{a{b,c}}" gives "{ab}" and
    // "{ac}".
    if (commas.empty()) continue;
    const ShellWord before = slice(word, 0, open);
    const ShellWord after = slice(word, close + 1, word.text.size());
    std::size_t start = open + 1;
    // The closing brace ends the last choice, so "{a,}" gives "a" and an empty choice.
    commas.push_back(close);
    for (std::size_t end : commas) {
      if (!expand_into(joined(joined(before, slice(word, start, end)), after), limit, out, depth + 1)) return false;
      start = end + 1;
    }
    return true;
  }
  // Checked before the push, so exactly `limit` words still fit.
  if (out.size() >= limit) return false;
  out.push_back(word);
  return true;
}

}  // namespace

std::optional<std::vector<ShellWord>> brace_expansions(const ShellWord& word, std::size_t limit) {
  std::vector<ShellWord> out;
  if (!expand_into(word, limit, out)) return std::nullopt;
  return out;
}

}  // namespace workspace_files::shell_jail
