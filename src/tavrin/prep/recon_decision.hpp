#pragma once

// What the recon stage decided a fresh job needs before its first wake: a
// framework scaffold, workspace paths to read, strings to search the
// repository for, web queries, and its verdict on the state of the world.
// Preparation takes only cleaned forms of its lists (blank, repeated and
// escaping entries dropped, each list capped), and settles the world-state
// verdict against whether the workspace really holds source files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavrin::prep {

inline constexpr std::size_t MAX_PATHS_TO_READ = 8;
inline constexpr std::size_t MAX_SEARCH_STRINGS = 8;
inline constexpr std::size_t MAX_WEB_QUERIES = 6;

// Followed by the trimmed, lower-cased kind.
inline constexpr std::string_view UNKNOWN_SCAFFOLD_PREFIX = "Unknown framework scaffold: ";

// A scaffold kind ("next", "vite-jsx" or "vite-tsx") and the folder, relative
// to the workspace, it goes into.
struct FrameworkChoice {
  std::string kind;
  std::string root_path;
  bool operator==(const FrameworkChoice&) const = default;
};

struct ReconDecision {
  std::string framework;
  // Blank means the workspace folder itself.
  std::string framework_root_path;
  // As the recon gave them; read through the cleaning operations below.
  std::vector<std::string> requested_paths;
  std::vector<std::string> search_strings;
  std::vector<std::string> requested_web_queries;
  bool building_new_in_empty_repo = false;
  bool building_new_in_existing_repo = false;
  bool modifying_existing = false;

  // Cleaned, at most MAX_WEB_QUERIES.
  std::vector<std::string> web_queries() const;
  // Trimmed, leading "./" and "/" taken off; paths that are empty, climb out
  // with "..", or carry a drive letter are dropped, as are repeats (ASCII
  // case ignored); at most MAX_PATHS_TO_READ.
  std::vector<std::string> paths_to_read() const;
  // The scaffold to install, if the recon chose one that exists.
  std::optional<FrameworkChoice> framework_choice() const;
};

// Trims each entry and drops blank ones and repeats (ASCII case ignored),
// keeping the first spelling; no cap.
// In this header for its test that cleaning alone has no cap.
std::vector<std::string> clean_queries(const std::vector<std::string>& queries);

// The label the scaffold runs under, or the unknown-scaffold error.
platform::Result<std::string> framework_bake_label(std::string_view kind, std::string_view root_path);

// The research instruction: what the research pass was asked to seal into
// CURRENT VERSIONS, as numbered lists; empty for three empty lists.
std::string format_prep_instruction(const std::vector<std::string>& paths,
                                    const std::vector<std::string>& search_strings,
                                    const std::vector<std::string>& web_queries);

struct Reconciliation {
  bool building_new_in_empty_repo = false;
  bool building_new_in_existing_repo = false;
  bool modifying_existing = false;
  std::vector<std::string> paths_to_read;
  std::vector<std::string> search_strings;
  bool operator==(const Reconciliation&) const = default;
};

// A workspace without source files is an empty repository whatever the
// recon said, and has nothing to read or search; otherwise the recon's
// verdict stands, read as modifying when it lists paths or searches.
Reconciliation reconcile_recon_with_workspace(const ReconDecision& decision, bool workspace_had_source_files);

}  // namespace tavrin::prep
