#pragma once

// Seating workspace files into a job chat's CURRENT VERSIONS: the paths the
// orchestrator or the preparation stage names are read under the chat's
// folder binding and turned into file blocks (the caller puts them in its
// deposit; nothing here writes one) and one receipt line per path. The
// coding handoff's file lists are seated the same way, after its new files
// are created empty. Synchronous: the reads run on the calling thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin/current_versions/seating.hpp"

namespace tavrin_host::inspect_seating {

inline constexpr std::string_view NO_VALID_PATHS_TEXT = "No valid workspace paths to inspect.";
inline constexpr std::string_view NO_SEALABLE_BODIES_TEXT = "Inspection produced no sealable bodies.";
inline constexpr std::string_view HANDOFF_HEAD_TEXT =
    "CURRENT VERSIONS handoff \u2014 live set is now exactly the carried paths.";
inline constexpr std::string_view HANDOFF_EMPTY_TEXT = "(empty lists \u2014 CURRENT VERSIONS cleared for this handoff)";

// Root-relative with forward slashes and one leading "/"; empty when nothing
// is left ("src\\a.ts" and "//src/a.ts" both give "/src/a.ts").
// In this header for its table of cases.
std::string clean_path(std::string_view raw);
// Each path cleaned; empty and "/" dropped, later repeats dropped.
// In this header for its edge cases.
std::vector<std::string> clean_paths(const std::vector<std::string>& raw);
// Whether the deposit's path coverage marks the path as seated whole.
// In this header for its table of cases.
bool coverage_complete(const std::optional<platform::Json>& coverage, std::string_view raw);

struct InspectSeating {
  std::vector<platform::Json> blocks;
  std::vector<tavrin::current_versions::InspectPathSeat> seats;  // covered paths first
};

// Paths the coverage holds whole are seated "complete" without a read (the
// chat need not be bound for them); the rest are read in the chat's folder.
platform::Result<InspectSeating> seat_inspect_paths(const app_shell::AppHandle& app, std::string_view thread_id,
                                                    const std::vector<std::string>& paths,
                                                    const std::optional<platform::Json>& coverage);
platform::Result<std::vector<platform::Json>> seat_prep_paths(const app_shell::AppHandle& app,
                                                              std::string_view thread_id,
                                                              const std::vector<std::string>& paths);

struct InspectToolAnswer {
  std::string text;
  std::vector<platform::Json> blocks;
};
platform::Result<InspectToolAnswer> inspect_file_tool_result(const app_shell::AppHandle& app,
                                                             std::string_view thread_id,
                                                             const std::vector<std::string>& paths,
                                                             const std::optional<platform::Json>& coverage);

struct FilesToPassLists {
  std::vector<std::string> existing;
  std::vector<std::string> created;
};
// "existing_files_to_edit" / "existingFilesToEdit" and "new_files_to_create"
// / "newFilesToCreate"; when both are empty, "paths" / "Paths" as existing.
FilesToPassLists files_to_pass_lists_from_args(const platform::Json& args);

struct FilesToPassAnswer {
  std::string text;
  std::vector<platform::Json> blocks;
  std::vector<std::string> carried;
  bool nothing_carried = false;
};
// Creates the new files (empty; an existing file is left as it is), then
// seats existing and new files; `carried` is what was seated.
platform::Result<FilesToPassAnswer> files_to_pass_tool_result(const app_shell::AppHandle& app,
                                                              std::string_view thread_id,
                                                              const std::vector<std::string>& existing,
                                                              const std::vector<std::string>& created);

}  // namespace tavrin_host::inspect_seating
