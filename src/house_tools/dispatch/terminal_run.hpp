#pragma once

// The terminal_run route: the command is checked (not blank, no path outside
// the bound folders), run by the agent terminal in the chat's terminal folder,
// and the folder it ends in is remembered for the chat's next command.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"

namespace house_tools::dispatch {

// The route refuses a blank command before its path check, and the terminal
// tool refuses one on its own as well.
inline constexpr std::string_view EMPTY_COMMAND_TEXT = "terminal.run requires a non-empty command.";

// The brain store's data folders, where "/.WorkspaceBrain" in a command
// leads: the route's path check and the terminal tool's `cd` read the same.
const workspace_files::paths::BrainDataFolders& brain_store_folders();

// Identity, "wireKind": "terminal", the trimmed "command" argument ("" when
// not a string), "error" and "terminalStatus": "failed".
Json terminal_error_courier(const ExpandedToolCall& call, std::string_view error);

// Where the chat's next command runs: the stored folder in canonical form
// when it lies inside one of the chat's bound folders, else the main folder.
// A stored folder is only ever what an earlier command ended in, and that
// command may have left the bound folders behind.
// In this header for its table of cases.
std::string terminal_working_folder(const std::optional<std::filesystem::path>& stored,
                                    const workspace_files::paths::ChatBinding& binding);

// The bind is present: the folder gate ran before. `runner` is none when the
// window has no terminal core or no terminal route is bound.
void execute_terminal_run(const ExpandedToolCall& call, const RoundScope& scope, TerminalRunner* runner,
                          HouseExecuteOut& out);

}  // namespace house_tools::dispatch
