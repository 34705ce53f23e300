#pragma once

// The agent's terminal.run tool: one call in, one courier out. It refuses a
// blank command, settles a leading `cd`, answers without running anything
// when a pre-flight check shows the command cannot work where it would run,
// runs the rest to a boundary, answers a program that waits for input (at
// most twice), repairs a broken node_modules and reruns a failed build once,
// settles the purpose of verification runs, and condenses huge output.
//
// Commands run only inside the chat's bound folder: a call without one is
// refused rather than run in the program's own working folder, and a
// remembered directory outside the folder (the chat was bound elsewhere
// since) gives way to the folder itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "house_tools/terminal/courier.hpp"
#include "house_tools/terminal/runner.hpp"
#include "house_tools/terminal/settlement.hpp"
#include "house_tools/terminal/side_calls.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "workspace_files/paths/services.hpp"

namespace house_tools::terminal {

inline constexpr std::string_view EXECUTE_FAILED_PREFIX = "terminal execute failed: ";
inline constexpr std::string_view NO_BOUND_FOLDER_TEXT =
    "terminal.run runs commands only in a folder bound to this chat, and this chat has none.";

// Output longer than this (in characters, after ignored-folder lines are
// dropped) is condensed by a side call instead of shown.
inline constexpr std::size_t CONDENSE_THRESHOLD_CHARS = 32999;
inline constexpr std::size_t CONDENSE_INPUT_CHARS = 33000;
// A stopped command is not condensed (nothing more is asked after a stop):
// when its output is too long for its receipt, the receipt ends with its last
// lines, at most this many characters of them.
inline constexpr std::size_t STOPPED_TAIL_MAX_CHARS = 4000;

struct TerminalExecuteRequest {
  std::string call_id;
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::string> workspace_root;
};

struct TerminalExecuteResult {
  TerminalCourier courier;
  // Set when a leading `cd` moved the chat's terminal directory.
  std::optional<std::string> settled_cwd;
  // A person stopped the command from a window while the turn ran on.
  bool stopped_by_person = false;
};

// Where "/.WorkspaceBrain" in a `cd` leads; unset means the brain store's.
struct TerminalToolSetup {
  std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain;
};

platform::Result<TerminalExecuteResult> execute_terminal(const TerminalExecuteRequest& request, TerminalRunner& runner,
                                                         const SideCallHook& side_calls,
                                                         const TerminalToolSetup& setup = {});

// What the outcome of a run resolves to: the boundary to show, with either
// a settlement or the reason it cannot complete.
struct ResolvedOutcome {
  TerminalBoundary boundary;
  std::optional<PurposeSettlement> settlement;
  std::optional<WatchedOutcome::CannotComplete> cannot_complete;
};

// In this header for its test of a prompt answered twice, started on a core the test holds.
ResolvedOutcome resolve_outcome(const WatchedOutcome& outcome, const TerminalExecuteRequest& request,
                                TerminalRunner& runner, const SideCallHook& side_calls);

// The reinstall of a folder's node_modules, by the lockfile found there.
// In this header for its table of cases.
std::string dep_store_repair_command(const std::filesystem::path& folder);

}  // namespace house_tools::terminal
