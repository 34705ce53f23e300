#pragma once

// The agent's skill tool, `skill_use`: returns the text of one skill by name.
// Three built-in skills come first; then the workspace's own skill files
// ("/.WorkspaceBrain/skills/<name>.md"); then a project skill folder named
// after the skill somewhere below "/.agents/skills", holding "SKILL.md" (or
// one of its spellings). Files are only found and read inside the chat's
// bound folders, on canonical paths: a link that leads out is skipped. One
// result courier and one tool event per call; a failure is a courier with
// "error", never raised.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "house_tools/dispatch/execute_out.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"

namespace house_tools::user {

// How deep below the project skills folder a skill folder may sit.
inline constexpr int PROJECT_SKILL_MAX_DEPTH = 5;

// The trimmed text of a built-in skill, or none for any other name (names
// compare exactly, letter case included).
std::optional<std::string> builtin_skill_text(std::string_view name);

// Without a binding only the built-ins are found; without `brain` no
// workspace skill file is.
void execute_skill(const workspace_files::paths::BrainDataFolders* brain,
                   const std::optional<workspace_files::paths::ChatBinding>& binding,
                   const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out);

}  // namespace house_tools::user
