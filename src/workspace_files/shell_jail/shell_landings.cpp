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

// More words than this from one word's braces are not read one by one: the
// word is refused instead.
constexpr std::size_t MAX_BRACE_WORDS = 256;

// The variables whose value the jail knows.
enum class Known { home, pwd, oldpwd };

// A leading $HOME, $PWD or $OLDPWD the shell expands, braced or not.
struct Parameter {
  Known name;
  std::size_t length;  // through the closing brace
  // An operator that computes something else from the value ("%/*", ":+x").
  bool computed;
};

std::optional<Known> known_variable(std::string_view name) {
  if (name == "HOME") return Known::home;
  if (name == "PWD") return Known::pwd;
  if (name == "OLDPWD") return Known::oldpwd;
  return std::nullopt;
}

std::optional<Parameter> leading_parameter(const ShellWord& word) {
  const std::string& text = word.text;
  if (text.size() < 2 || text[0] != '$' || !word.expands_at(0)) return std::nullopt;
  const bool braced = text[1] == '{';
  std::size_t end = braced ? 2 : 1;
  while (end < text.size() && is_name_char(text[end])) ++end;
  const auto name = known_variable(std::string_view(text).substr(braced ? 2 : 1, end - (braced ? 2 : 1)));
  if (!name) return std::nullopt;
  if (!braced) return Parameter{*name, end, false};
  int depth = 1;
  std::size_t close = end;
  for (; close < text.size(); ++close) {
    if (text[close] == '{') ++depth;
    if (text[close] == '}' && --depth == 0) break;
  }
  if (close == text.size()) return std::nullopt;
  const std::string_view op = std::string_view(text).substr(end, close - end);
  bool keeps_value = op.empty();
  // With the variable set (the value the jail reads), these give the value.
  for (std::string_view form : {":-", ":=", ":?", "-", "=", "?"}) {
    if (op.starts_with(form)) keeps_value = true;
  }
  return Parameter{*name, close + 1, !keeps_value};
}

bool is_folder_stack_index(std::string_view prefix) {
  if (prefix.starts_with('+') || prefix.starts_with('-')) prefix.remove_prefix(1);
  if (prefix.empty()) return false;
  for (char c : prefix) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of an assignment word, cut at its unquoted ":": the shell expands
// a tilde at the start of each piece, and a list variable (PATH, CDPATH)
// names a folder with each.
std::vector<ShellWord> assignment_pieces(const ShellWord& word) {
  std::vector<ShellWord> pieces(1);
  const std::size_t equals = word.text.find('=');
  for (std::size_t i = equals + 1; i < word.text.size(); ++i) {
    if (word.text[i] == ':' && word.expands_at(i)) {
      pieces.emplace_back();
      continue;
    }
    pieces.back().add(word.text[i], word.literal[i]);
  }
  for (auto& piece : pieces) piece.decoded = word.decoded;
  return pieces;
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
    std::optional<std::vector<ShellWord>> cdpath;
  };

  using Place = std::pair<std::string, ShellLanding::Kind>;

  void visit(const ShellItem& item) {
    switch (item.kind) {
      case ShellItem::Kind::command_end:
        return finish_command();
      case ShellItem::Kind::open_subshell:
        finish_command();
        return outer_.push_back(Folders{folder_, before_, cdpath_});
      case ShellItem::Kind::close_subshell:
        finish_command();
        if (!outer_.empty()) {
          folder_ = outer_.back().now;
          before_ = outer_.back().before;
          cdpath_ = outer_.back().cdpath;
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
      return place_expanded(word);
    }
    switch (mode_) {
      case Mode::command_word:
        if (is_assignment(word)) return assign(word);
        if (is_one_of(COMMAND_PREFIXES, word.text)) return;
        mode_ = word.text == "cd" ? Mode::cd_target
                : is_one_of(DECLARATIONS, word.text) ? Mode::declaration
                                                     : Mode::arguments;
        if (mode_ == Mode::arguments) place_expanded(word);
        return;
      case Mode::cd_target:
        return cd_to(word);
      case Mode::declaration:
        if (is_assignment(word)) return assign(word);
        return place_expanded(word);
      case Mode::arguments:
        return place_expanded(word);
    }
  }

  template <std::size_t N>
  static bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view candidate : names) {
      if (name == candidate) return true;
    }
    return false;
  }

  // NAME=value: every piece of the value is judged where it leads, and a
  // CDPATH is kept for the `cd`s after it.
  void assign(const ShellWord& word) {
    const std::vector<ShellWord> pieces = assignment_pieces(word);
    for (const ShellWord& piece : pieces) {
      if (auto landing = landing_of(piece, false)) add(word.text, std::move(*landing));
    }
    if (word.text.starts_with("CDPATH=")) cdpath_ = pieces;
  }

  void cd_to(const ShellWord& word) {
    if (word.text == "--" || (word.text.size() > 1 && word.text[0] == '-' && word.expands_at(0))) return;
    mode_ = Mode::arguments;
    const auto words = brace_expansions(word, MAX_BRACE_WORDS);
    if (!words) return add(word.text, {"", ShellLanding::Kind::unknown});
    std::optional<std::string> moved;
    for (const ShellWord& target : *words) {
      for (Place& landing : cd_landings(target)) {
        if (!moved) moved = landing.first;
        add(word.text, std::move(landing));
      }
    }
    if (moved) move_to(std::move(*moved));
  }

  // Where `cd target` may land: the folders of a CDPATH the command set, for
  // a plain relative target, then the target itself.
  std::vector<Place> cd_landings(const ShellWord& target) {
    std::vector<Place> landings;
    // `cd ""` stays where it is.
    if (target.text == "-" || target.text.empty()) {
      const std::string& folder = target.text.empty() ? folder_ : before_;
      landings.push_back(folder.empty() ? Place{"", ShellLanding::Kind::unknown}
                                        : Place{folder, ShellLanding::Kind::placed});
      return landings;
    }
    const char first = target.text.empty() ? '\0' : target.text[0];
    if (cdpath_ && first != '/' && first != '.' && first != '~' && first != '$') {
      for (const ShellWord& entry : *cdpath_) {
        auto base = entry.text.empty() ? Place{folder_, ShellLanding::Kind::placed} : folder_named(entry);
        if (base.second == ShellLanding::Kind::unknown || folder_.empty()) {
          landings.push_back({"", ShellLanding::Kind::unknown});
          continue;
        }
        landings.push_back({normalized(std::filesystem::path(base.first) / target.text), ShellLanding::Kind::placed});
      }
    }
    if (auto placed = landing_of(target, true)) {
      landings.push_back(std::move(*placed));
    } else {
      // An absolute target the text check reads; the folder still moves there.
      landings.push_back({normalized(std::filesystem::path(target.text)), ShellLanding::Kind::placed});
    }
    return landings;
  }

  // A folder a word names, relative ones from the current folder.
  Place folder_named(const ShellWord& word) const {
    if (auto placed = landing_of(word, true)) return *placed;
    return {normalized(std::filesystem::path(word.text)), ShellLanding::Kind::placed};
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

  void add(const std::string& token, Place landing) {
    found_.push_back(ShellLanding{token, std::move(landing.first), landing.second});
  }

  void place_expanded(const ShellWord& word) {
    const auto words = brace_expansions(word, MAX_BRACE_WORDS);
    if (!words) return add(word.text, {"", ShellLanding::Kind::unknown});
    for (const ShellWord& one : *words) place(one, word.text);
  }

  // The word as a whole, and the value of an `option=value` word, since a
  // program opens that value (dd if=, --output=).
  void place(const ShellWord& word, const std::string& token) {
    if (auto landing = landing_of(word, false)) add(token, std::move(*landing));
    const std::size_t equals = word.text.find('=');
    if (equals == std::string::npos || equals == 0 || word.literal[equals]) return;
    ShellWord value;
    value.text = word.text.substr(equals + 1);
    value.literal.assign(word.literal.begin() + static_cast<std::ptrdiff_t>(equals + 1), word.literal.end());
    value.decoded = word.decoded;
    if (auto landing = landing_of(value, false)) add(token, std::move(*landing));
  }

  std::optional<std::string> value_of(Known name) const {
    switch (name) {
      case Known::home:
        return home_;
      case Known::pwd:
        return folder_.empty() ? std::nullopt : std::optional<std::string>(folder_);
      case Known::oldpwd:
        return before_.empty() ? std::nullopt : std::optional<std::string>(before_);
    }
    return std::nullopt;
  }

  // Where the word leads, for a word that names a path only the shell can
  // place; every relative word when `any_relative` (a `cd` target).
  std::optional<Place> landing_of(const ShellWord& word, bool any_relative) const {
    const std::string& text = word.text;
    const Place unknown{"", ShellLanding::Kind::unknown};
    if (text.empty()) return std::nullopt;
    if (text[0] == '~' && word.expands_at(0)) {
      const std::size_t slash = text.find('/');
      const std::size_t end = slash == std::string::npos ? text.size() : slash;
      bool quoted = false;
      for (std::size_t i = 1; i < end; ++i) quoted = quoted || !word.expands_at(i);
      const std::string prefix = text.substr(1, end - 1);
      const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
      std::optional<std::string> base;
      if (quoted) {
        // A quoted tilde prefix is a name in the folder.
      } else if (prefix.empty()) {
        base = home_;
      } else if (prefix == "+") {
        if (folder_.empty()) return unknown;
        base = folder_;
      } else if (prefix == "-") {
        if (before_.empty()) return unknown;
        base = before_;
      } else if (is_folder_stack_index(prefix)) {
        return unknown;
      } else {
        // An unknown user leaves the word as it is: a name in the folder.
        base = named_user_home(prefix);
      }
      if (base) return Place{normalized(std::filesystem::path(*base) / rest), ShellLanding::Kind::placed};
    }
    if (const auto parameter = leading_parameter(word)) {
      const auto value = value_of(parameter->name);
      if (!value || parameter->computed) return unknown;
      // "$PWD:/app" (a mount, a copy's target) names the folder, then
      // something else.
      std::string rest = text.substr(parameter->length);
      if (rest.starts_with(':')) rest.clear();
      return Place{normalized(std::filesystem::path(*value + rest)), ShellLanding::Kind::placed};
    }
    if (text[0] == '/') {
      if (!word.decoded) return std::nullopt;
      return Place{normalized(std::filesystem::path(text)), ShellLanding::Kind::written};
    }
    if (!any_relative && !has_parent_step(text)) return std::nullopt;
    if (folder_.empty()) return unknown;
    return Place{normalized(std::filesystem::path(folder_) / text), ShellLanding::Kind::placed};
  }

  std::string folder_;
  std::string before_;
  std::string home_;
  std::optional<std::vector<ShellWord>> cdpath_;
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
