#pragma once

// The user's marks on workspace paths: hidden from the agent, or closed to
// its edits. Stored as "ai-file-policy.json" in the workspace's brain data
// folder and read afresh by every consulting operation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/paths/services.hpp"
#include "workspace_files/tree/tree.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_files::policy {

inline constexpr std::string_view POLICY_FILE_NAME = "ai-file-policy.json";
inline constexpr std::string_view HIDDEN_REFUSAL = "File not found.";
inline constexpr std::string_view BLOCKED_REFUSAL = "AI edits are blocked for this path.";
inline constexpr std::string_view ROOT_NOT_A_FOLDER = "workspaceRootPath is not a folder.";

struct AiFilePolicy {
  std::vector<std::string> hidden_paths;
  std::vector<std::string> edit_blocked_paths;
  // A policy file exists but cannot be read: the marks it holds are unknown,
  // so every path counts as hidden (and blocked) until a valid file is
  // written, rather than silently exposing what the user hid.
  bool unreadable = false;
};

// The object form (either key may be missing, extra keys ignored) or the
// list form (up to two lists, hidden first). Anything else is an error.
platform::Result<AiFilePolicy> parse_policy(const platform::Json& value);

// No file: the empty policy. A file that cannot be read or parsed: unreadable.
AiFilePolicy load_for_root(const paths::BrainDataFolders& brain, const std::filesystem::path& root);

std::string normalize_url(std::string_view text);
// In this header for its table of cases.
std::string to_workspace_url(const std::filesystem::path& root, std::string_view path);
bool matches_policy_path(std::string_view path, const std::vector<std::string>& entries);

// Both test the path relative to the root as written and as it resolves on
// disk (links and ".." followed), so an alias cannot slip past a mark.
std::optional<std::string> refuse_agent_write(const paths::BrainDataFolders& brain,
                                              const std::filesystem::path& root, std::string_view path);
std::optional<std::string> refuse_hidden_read(const paths::BrainDataFolders& brain,
                                              const std::filesystem::path& root, std::string_view path);

// A file directly in the root, letter case ignored on both sides.
bool is_hidden_root_file(std::string_view file_name, const AiFilePolicy& policy);

std::vector<tree::WorkspaceTreeNode> filter_visible_tree(std::vector<tree::WorkspaceTreeNode> nodes,
                                                                 const AiFilePolicy& policy);

// "virelo_set_ai_file_policy": checks the root, then writes the file
// atomically, so a crash or a full disk leaves the previous policy whole.
platform::Result<void> store_policy(const paths::BrainDataFolders& brain, std::string_view workspace_root,
                                    const AiFilePolicy& policy);

}  // namespace workspace_files::policy
