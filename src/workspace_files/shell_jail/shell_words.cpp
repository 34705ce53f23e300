#include "workspace_files/shell_jail/shell_words.hpp"

#include <utility>

namespace workspace_files::shell_jail {
namespace {

// Characters a backslash escapes inside double quotes.
constexpr std::string_view DOUBLE_QUOTE_ESCAPES = "$`\"\\\n";

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::vector<ShellItem> items() {
    while (pos_ < text_.size()) step();
    end_word();
    return std::move(items_);
  }

 private:
  void step() {
    const char c = text_[pos_];
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (c == ' ' || c == '\t') return end_word(1);
    if (c == '#' && !in_word_) return skip_comment();
    if ((c == '<' || c == '>') && next == '&') return op(ShellItem::Kind::redirect, 2);
    if (c == '&' && next == '>') return op(ShellItem::Kind::redirect, 2);
    if (c == '<' || c == '>') return op(ShellItem::Kind::redirect, 1);
    if (c == '\n' || c == ';' || c == '&' || c == '|' || c == '`') return op(ShellItem::Kind::command_end, 1);
    if (c == '(') return op(ShellItem::Kind::open_subshell, 1);
    if (c == ')') return op(ShellItem::Kind::close_subshell, 1);
    in_word_ = true;
    if (c == '\\') return escaped();
    if (c == '\'') return single_quoted();
    if (c == '"') return double_quoted();
    word_.add(c, false);
    ++pos_;
  }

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

  void single_quoted() {
    std::size_t j = pos_ + 1;
    while (j < text_.size() && text_[j] != '\'') word_.add(text_[j++], true);
    pos_ = j < text_.size() ? j + 1 : j;
  }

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

}  // namespace workspace_files::shell_jail
