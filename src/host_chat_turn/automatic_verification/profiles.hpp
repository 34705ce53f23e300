#pragma once

// Which project a turn's changes belong to and which command checks it,
// decided from the changed paths and the files on disk alone (no model
// call): the deepest folder holding a changed file and a manifest wins. The
// build profile is a finite build or compile check; the render profile
// starts a preview or development server of a Vite or Next project. Every
// call looks at the disk again; nothing here fails: an unreadable manifest,
// missing dependencies or an unknown project type give no profile, and the
// caller skips that check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace host_chat_turn::automatic_verification {

struct BuildProfile {
  std::string ecosystem;      // "node", "vite", "next", "rust", "go" or "python"
  std::filesystem::path dir;  // the root joined with the manifest folder: where the command runs
  std::string cwd;            // that folder relative to the root, "/"-separated; "." for the root
  std::string command;        // the shell command of the check
  std::string label;          // a short name of the check
  bool operator==(const BuildProfile&) const = default;
};

// A workspace-relative folder ("" for the root) and the manifest found there.
struct ManifestCandidate {
  std::string folder;
  std::string manifest;
  bool operator==(const ManifestCandidate&) const = default;
};

// The distinct "path" texts of the turn's mutation receipts, trimmed, with
// "/" separators, compared without ASCII case, in first-seen order.
std::vector<std::string> mutation_paths(const std::vector<platform::Json>& receipts);

std::optional<BuildProfile> resolve_build_profile(const std::filesystem::path& root,
                                                  const std::vector<std::string>& paths);
std::optional<BuildProfile> resolve_render_profile(const std::filesystem::path& root,
                                                   const std::vector<std::string>& paths);

// The address of an app server that one of the turn's terminal results
// reports as running or ready in the background, or "".
std::string ready_url_from_results(const std::vector<platform::Json>& results);

// These three are in this header for their tests; the profile search calls them from this file only.
std::string parent_dir(std::string_view path);
std::size_t depth(std::string_view folder);
bool path_under_dir(std::string_view path, std::string_view folder);

}  // namespace host_chat_turn::automatic_verification
