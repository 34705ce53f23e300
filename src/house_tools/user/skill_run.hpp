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

bool is_valid_skill_name(std::string_view name);

// CRLF read as LF, anything from the first output-truncation marker on
// dropped, then trimmed.
std::string strip_truncated_envelope(std::string_view text);

// Depth-first in listing order: the first folder named `name` (the start
// folder included) that holds one of the skill file spellings, at most
// PROJECT_SKILL_MAX_DEPTH levels below the start. Folders and files whose
// canonical path leaves `jail` are skipped.
std::optional<std::filesystem::path> find_project_skill_file(const std::filesystem::path& dir, std::string_view name,
                                                             int depth, const std::filesystem::path& jail);

platform::Json skill_courier(const dispatch::ExpandedToolCall& call, std::string_view skill, std::string_view content,
                             const std::optional<std::string>& error);

// Without a binding only the built-ins are found; without `brain` no
// workspace skill file is.
void execute_skill(const workspace_files::paths::BrainDataFolders* brain,
                   const std::optional<workspace_files::paths::ChatBinding>& binding,
                   const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out);

}  // namespace house_tools::user
