#include "workspace_files/shell_jail/shell_landings.hpp"

#include <pwd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/fs/fs.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/shell_jail/shell_words.hpp"

namespace workspace_files::shell_jail {
namespace {

// Reserved words after which the next word is still a command's name.
constexpr std::array<std::string_view, 10> COMMAND_PREFIXES = {"if",   "then",  "else", "elif", "do",
                                                               "while", "until", "!",    "{",    "time"};

// Builtins whose NAME=value arguments set variables.
constexpr std::array<std::string_view, 5> DECLARATIONS = {"export", "declare", "local", "readonly", "typeset"};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// NAME=value with an unquoted NAME: the shell sets a variable.
bool is_assignment(const ShellWord& word) {
  if (word.text.empty() || !is_name_start(word.text[0]) || word.literal[0]) return false;
  for (std::size_t i = 1; i < word.text.size(); ++i) {
    if (word.literal[i]) return false;
    if (word.text[i] == '=') return true;
    if (!is_name_char(word.text[i])) return false;
  }
  return false;
}

std::string normalized(const std::filesystem::path& path) {
  return paths::forward_slashes(platform::fs::path_to_text_lossy(paths::normalize_lexical_path(path)));
}

std::optional<std::string> named_user_home(const std::string& user) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

bool has_parent_step(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (text.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

// The length of a leading "$HOME" or "${HOME}" the shell expands, or 0.
std::size_t home_parameter_length(const ShellWord& word, std::size_t from) {
  for (std::string_view form : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    if (!word.expands_at(from) || std::string_view(word.text).substr(from, form.size()) != form) continue;
    const std::size_t after = from + form.size();
    if (form == "$HOME" && after < word.text.size() && is_name_char(word.text[after])) continue;
    if (after == word.text.size() || word.text[after] == '/') return form.size();
  }
  return 0;
}

class Walk {
 public:
  Walk(std::string_view working_folder, std::string_view home) : folder_(working_folder), home_(home) {}

  std::vector<ShellLanding> run(const std::vector<ShellItem>& items) {
    for (const ShellItem& item : items) visit(item);
    finish_command();
    return std::move(found_);
  }

 private:
  enum class Mode { command_word, cd_target, declaration, arguments };

  struct Folders {
    std::string now;
    std::string before;
  };

  void visit(const ShellItem& item) {
    switch (item.kind) {
      case ShellItem::Kind::command_end:
        return finish_command();
      case ShellItem::Kind::open_subshell:
        finish_command();
        return outer_.push_back(Folders{folder_, before_});
      case ShellItem::Kind::close_subshell:
        finish_command();
        if (!outer_.empty()) {
          folder_ = outer_.back().now;
          before_ = outer_.back().before;
          outer_.pop_back();
        }
        return;
      case ShellItem::Kind::redirect:
        redirect_target_ = true;
        return;
      case ShellItem::Kind::word:
        return word(item.word);
    }
  }

  void word(const ShellWord& word) {
    if (redirect_target_) {
      redirect_target_ = false;
      return place(word);
    }
    switch (mode_) {
      case Mode::command_word:
        if (is_assignment(word) || is_one_of(COMMAND_PREFIXES, word.text)) return;
        mode_ = word.text == "cd" ? Mode::cd_target
                : is_one_of(DECLARATIONS, word.text) ? Mode::declaration
                                                     : Mode::arguments;
        if (mode_ == Mode::arguments) place(word);
        return;
      case Mode::cd_target:
        return cd_to(word);
      case Mode::declaration:
        if (is_assignment(word)) return;
        return place(word);
      case Mode::arguments:
        return place(word);
    }
  }

  template <std::size_t N>
  static bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view candidate : names) {
      if (name == candidate) return true;
    }
    return false;
  }

  void cd_to(const ShellWord& word) {
    if (word.text == "--" || (word.text.size() > 1 && word.text[0] == '-' && word.expands_at(0))) return;
    mode_ = Mode::arguments;
    std::string landing;
    if (word.text == "-" && !before_.empty()) {
      landing = before_;
    } else if (auto placed = landing_of(word, true)) {
      landing = std::move(*placed);
    } else {
      // An absolute target the text check reads; the folder still moves there.
      landing = normalized(std::filesystem::path(word.text));
    }
    found_.push_back(ShellLanding{word.text, landing});
    move_to(std::move(landing));
  }

  void finish_command() {
    if (mode_ == Mode::cd_target) {
      const std::string home = normalized(std::filesystem::path(home_));
      found_.push_back(ShellLanding{"cd", home});
      move_to(home);
    }
    mode_ = Mode::command_word;
    redirect_target_ = false;
  }

  void move_to(std::string landing) {
    before_ = std::move(folder_);
    folder_ = std::move(landing);
  }

  // The word as a whole, and the value of an `option=value` word, since a
  // program opens that value (dd if=, --output=).
  void place(const ShellWord& word) {
    if (auto landing = landing_of(word, false)) found_.push_back(ShellLanding{word.text, std::move(*landing)});
    const std::size_t equals = word.text.find('=');
    if (equals == std::string::npos || equals == 0 || word.literal[equals]) return;
    ShellWord value;
    value.text = word.text.substr(equals + 1);
    value.literal.assign(word.literal.begin() + static_cast<std::ptrdiff_t>(equals + 1), word.literal.end());
    if (auto landing = landing_of(value, false)) found_.push_back(ShellLanding{word.text, std::move(*landing)});
  }

  // Where the word leads, for a word that names a path only the shell can
  // place; every relative word when `any_relative` (a `cd` target).
  std::optional<std::string> landing_of(const ShellWord& word, bool any_relative) const {
    const std::string& text = word.text;
    if (text.empty()) return std::nullopt;
    if (text[0] == '~' && word.expands_at(0)) {
      const std::size_t slash = text.find('/');
      const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
      const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      if (user.empty()) return normalized(std::filesystem::path(home_) / rest);
      // An unknown user leaves the word as it is: a name in the folder.
      if (auto home = named_user_home(user)) return normalized(std::filesystem::path(*home) / rest);
    }
    if (const std::size_t length = home_parameter_length(word, 0); length > 0) {
      const std::string rest = text.substr(length);
      return normalized(std::filesystem::path(home_ + rest));
    }
    if (text[0] == '/') return std::nullopt;
    if (!any_relative && !has_parent_step(text)) return std::nullopt;
    return normalized(std::filesystem::path(folder_) / text);
  }

  std::string folder_;
  std::string before_;
  std::string home_;
  std::vector<Folders> outer_;
  Mode mode_ = Mode::command_word;
  bool redirect_target_ = false;
  std::vector<ShellLanding> found_;
};

}  // namespace

std::vector<ShellLanding> shell_landings(std::string_view command, std::string_view working_folder,
                                         std::string_view home) {
  return Walk(working_folder, home).run(shell_items(command));
}

}  // namespace workspace_files::shell_jail
