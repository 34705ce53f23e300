#pragma once

// Handing a path or an address to the desktop: the browser, the file
// manager, a terminal emulator, the default application, a code editor.
// Programs are started by name from an argument vector, never through a
// shell, except the command a user asks to run in a new terminal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace desktop {

inline constexpr std::string_view PATH_EMPTY_TEXT = "Path is empty.";
inline constexpr std::string_view PATH_NOT_FOUND_PREFIX = "Path not found: ";
inline constexpr std::string_view NO_TERMINAL_DIRECTORY_PREFIX = "Could not determine a directory for Terminal from: ";
inline constexpr std::string_view NO_TERMINAL_TEXT = "No supported terminal emulator was found on this machine.";
inline constexpr std::string_view UNKNOWN_EDITOR_PREFIX = "Unknown editor: ";
inline constexpr std::string_view NO_EDITOR_TEXT = "No supported IDE was found on this machine.";
inline constexpr std::string_view EDITOR_NOT_ON_PATH_SUFFIX = " is not available on PATH.";
// Anything else handed to xdg-open could run a local program or open a file
// the page was never meant to reach.
inline constexpr std::string_view URL_SCHEME_REFUSED_TEXT = "Only http, https and mailto addresses can be opened.";

struct PreferredEditor {
  std::string id;
  std::string label;
  std::string app_name;
  friend bool operator==(const PreferredEditor&, const PreferredEditor&) = default;
};

// "id", "label", "appName".
platform::OrderedJson to_json(const PreferredEditor& editor);

// Asks the file manager to show the item, else opens its folder.
platform::Result<void> reveal_path_in_file_manager(std::string_view path);

// The operating-system integration commands.
platform::Result<void> register_os_integration_commands(app_shell::CommandTable& table);

}  // namespace desktop
