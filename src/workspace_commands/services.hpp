#pragma once

// What the workspace commands need of their neighbours, passed in once at
// registration. The window registry and the event channel come from the
// calling context instead.

#include <memory>

#include "workspace_brain/tavrin_jobs.hpp"
#include "workspace_files/paths/services.hpp"
#include "workspace_files/watcher/code_index.hpp"

namespace workspace_commands {

struct WorkspaceCommandServices {
  // A chat's binding; none: the chat lane host of the application's state.
  std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes;
  // Every folder that some chat is bound to; with the windows' roots these
  // are the only folders a command may name explicitly. None: the chat lane
  // host's bindings.
  std::shared_ptr<const workspace_files::paths::OpenFolderList> bound_folders;
  // Where "/.WorkspaceBrain/..." paths lead.
  std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain;
  // The code index's per-path updates; none until the code index is wired,
  // and then writes, deletes and moves leave the index to the watcher.
  std::shared_ptr<const workspace_files::watcher::WorkspaceCodeIndex> code_index;
  // The orchestrator's jobs, when the application's state holds no job
  // registry of its own.
  std::shared_ptr<const workspace_brain::TavrinJobRegistry> jobs;
};

}  // namespace workspace_commands
