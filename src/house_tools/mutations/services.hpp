#pragma once

// What the file mutation tools need of their neighbours: the chat's folder
// binding and the brain's data folders for path resolution, the code index for
// the re-index after a write, and where the post-write checks and toolchain
// probes find their programs.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app_shell/app_handle.hpp"
#include "workspace_files/paths/services.hpp"
#include "workspace_files/watcher/code_index.hpp"

namespace house_tools::mutations {

// A check or probe that runs longer is stopped; the mutation's result must
// not wait on a hung interpreter.
inline constexpr std::chrono::milliseconds CHECK_TIME_LIMIT{20'000};

struct MutationServices {
  std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes;
  std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain;
  // None: the watcher re-indexes written files.
  std::shared_ptr<const workspace_files::watcher::WorkspaceCodeIndex> code_index;
  // Where "node" and "python3" of the checks are looked up; none: this
  // process's PATH.
  std::optional<std::string> check_search_path;
  // Where the toolchain probes look; none: the login shell's search path,
  // else this process's PATH.
  std::optional<std::string> probe_search_path;
  std::chrono::milliseconds time_limit = CHECK_TIME_LIMIT;
};

// The chat a call runs for and where the change event goes.
struct MutationScope {
  const MutationServices& services;
  const app_shell::AppHandle* events = nullptr;
  std::string thread_id;
};

}  // namespace house_tools::mutations
