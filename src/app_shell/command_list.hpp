#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_shell {

// How the router runs a command: on the thread that delivered the call (the
// main thread), in a task of its own, or in a task that waits for the
// blocking pool.
enum class CommandMode { Inline, Task, TaskPool };

// One command the front end may call, as the contract with it fixes: name,
// mode, and the JSON argument keys in their declared order. In `arguments` the
// keys are separated by blanks and an optional key ends in "?"
// ("path threadId? workspaceRootPath?").
struct ListedCommand {
  std::string_view name;
  CommandMode mode;
  int subsystem;  // the subsystem that serves it
  std::string_view arguments;
  bool calling_window;  // it acts on the window that called it
};

struct ArgumentKey {
  std::string key;
  bool optional = false;
  friend bool operator==(const ArgumentKey&, const ArgumentKey&) = default;
};

// Every command name the front end may call. A subsystem registers its
// commands against this list (CommandTable::add), so a name, mode or key that
// drifts from the contract fails at start-up instead of in front of the user.
// In this header for the tests that hold the list, and the live table, to the contract.
std::span<const ListedCommand> command_list();

// nullptr for a name that is not listed (exact, case-sensitive).
const ListedCommand* find_listed_command(std::string_view name);

std::vector<ArgumentKey> listed_arguments(const ListedCommand& command);

std::string_view mode_name(CommandMode mode);

}  // namespace app_shell
