#pragma once

// The command line of the client: a verb first (nothing else makes it a
// client call, so the desktop's own arguments never reach it), then the
// folder and time-limit options, help and the prompt words.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace peer::cli {

inline constexpr std::string_view PROMPT_REQUIRED_TEXT = "A prompt is required.";
inline constexpr std::string_view FOLDER_NEEDS_PATH_TEXT = "`--folder` requires a path.";
inline constexpr std::string_view TIMEOUT_NEEDS_SECONDS_TEXT = "`--timeout` requires a number of seconds.";

struct Invocation {
  std::filesystem::path folder;
  std::string prompt;
  bool handle_mode = false;
  // `--timeout`: the whole call ends within this; none: only the waits' own
  // limits, and `handle` follows the takeover for as long as it runs.
  std::optional<std::chrono::milliseconds> limit;
};

struct HelpRequested {};

// none: the arguments name no verb, and the desktop starts.
std::optional<std::string_view> verb_of(const std::vector<std::string>& args);

// The arguments after the program name, with the verb first. A folder that
// is not absolute is taken under `cwd`; it is neither resolved nor checked.
platform::Result<std::variant<Invocation, HelpRequested>> parse_invocation(const std::vector<std::string>& args,
                                                                           const std::filesystem::path& cwd);

// The usage text, starting and ending with an empty line.
std::string usage_text();

}  // namespace peer::cli
