#pragma once

// Models often start a shell command with `cd <dir> &&` although every
// command already runs in a known folder. The leading `cd` steps are peeled
// off the text and checked on disk against the bind root instead of being
// run, so a command never silently runs from a fallback folder. A `cd` whose
// target needs the shell to expand it is left for the shell.
//
// Also here: dropping an output cap (`| tail -40`) from build, install and
// deploy commands, whose output the terminal layer condenses by itself.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workspace_files/paths/services.hpp"
#include "workspace_files/leading_cd/terminal_intent_source.hpp"

namespace workspace_files::leading_cd {

inline constexpr std::string_view CD_TARGET_MISSING = "cd_target_missing";
inline constexpr std::string_view CD_OUTSIDE_BIND = "cd_outside_bind";
inline constexpr std::string_view CD_TARGET_NOT_DIRECTORY = "cd_target_not_directory";

// Run `command` in `working_directory`. Without a leading `cd` both are the
// ones passed in.
struct Peeled {
  std::string command;
  std::string working_directory;
  bool operator==(const Peeled&) const = default;
};

// A `cd` target needs shell expansion; `command` is the one passed in.
struct Unresolved {
  std::string command;
  bool operator==(const Unresolved&) const = default;
};

// A `cd` cannot be honoured and nothing may run. `target` is the argument
// after unquoting, `resolved` the path examined, `working_directory` the
// folder in force when this `cd` was reached.
struct Refused {
  std::string code;
  std::string target;
  std::string resolved;
  std::string working_directory;
  bool operator==(const Refused&) const = default;
};

using PeelOutcome = std::variant<Peeled, Unresolved, Refused>;

PeelOutcome peel_existing_workspace_cd(const paths::BrainDataFolders& brain, std::string_view command,
                                       std::string_view working_directory, std::string_view bind_root);

struct Settlement {
  std::string message;
  std::string advice;
};

// The text a caller reports for a refusal instead of running anything. For a
// missing target it lists the folders that do exist in `listing_folder`.
Settlement unresolved_cd_settlement(std::string_view code, std::string_view target,
                                    const std::filesystem::path& resolved,
                                    const std::filesystem::path& listing_folder);

// Equal name by name, or both canonicalise to the same folder.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `cd target` means "stay in the bind root": ".", the root's own name
// or text, the working directory's text, or an absolute path to either.
bool bind_identity_target(const std::filesystem::path& bind_root, const std::filesystem::path& working_directory,
                          std::string_view target);

// Byte index of the first "|" outside quotes and brackets that is a plain
// pipe (not part of "||" or "|&").
std::optional<std::size_t> first_top_level_pipe(std::string_view command);

// For verify, prepare and deploy commands, drops the pipe that caps the first
// segment's output; every other command comes back unchanged.
std::string strip_redundant_output_cap(const TerminalIntentSource& intents, std::string_view command);

}  // namespace workspace_files::leading_cd
