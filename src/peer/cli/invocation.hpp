#pragma once

// The command line of the client: a verb first (nothing else makes it a
// client call, so the desktop's own arguments never reach it), then the
// folder option, help and the prompt words.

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

struct Invocation {
  std::filesystem::path folder;
  std::string prompt;
  bool handle_mode = false;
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
