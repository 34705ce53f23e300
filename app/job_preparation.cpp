#include "job_preparation.hpp"

#include <filesystem>
#include <utility>

#include "code_index/map/mint.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/skills/skills.hpp"
#include "tavrin_mise/host_hook/host_hook.hpp"

namespace app {

namespace {

// The folder's own name as the map's heading; a name that is not valid
// UTF-8 is shown with replacement characters rather than refused.
std::string folder_display_name(const std::filesystem::path& folder) {
  std::filesystem::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  return name.string();
}

}  // namespace

tavrin_host::TavrinHostServices::MakeReconHook job_preparation_hook() {
  return [](const app_shell::AppHandle& app, const std::string& job_id, const std::string& project_folder,
            bool /*open_router_key*/) -> tavrin::run::ReconHook {
    namespace hook = tavrin_mise::host_hook;
    hook::MiseHookHost host;
    if (auto controller = app.get<tavrin_host::TavrinHostController>()) {
      host.wake_sink = [app, controller](tavrin::ledger::AutopilotWakeEvent event) {
        (void)controller->push_wake(app, std::move(event));
      };
    }
    std::filesystem::path root(project_folder);
    host.salience = hook::salience_callback(
        [root](const std::string& query,
               const platform::runtime::CancellationToken&) -> platform::Result<tavrin_mise::miseenplace::SalienceMapResult> {
          code_index::map::WorkspaceMapMintOpts opts;
          opts.folder_name = folder_display_name(root);
          opts.empty_as_tree = true;
          auto minted = code_index::map::mint_workspace_map_result(root, query, "", opts);
          if (!minted) return platform::fail(minted.error());
          return tavrin_mise::miseenplace::SalienceMapResult{std::move(minted->workspace_file_tree),
                                                             std::move(minted->likely_relevant_paths)};
        });
    host.before_run = [app, project_folder] {
      // The design skill is a help to the stage, not a condition of it.
      (void)tavrin_host::skills::load_ux_design_skill_body(app, project_folder);
    };
    return hook::mise_replace_recon_hook(job_id, std::move(host));
  };
}

}  // namespace app
