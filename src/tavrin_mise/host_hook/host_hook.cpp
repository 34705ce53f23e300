#include "tavrin_mise/host_hook/host_hook.hpp"

#include <exception>

#include "platform/text/trim.hpp"
#include "tavrin_mise/miseenplace/run.hpp"
#include "tavrin_mise/recon_map/recon_map.hpp"

namespace tavrin_mise::host_hook {

using platform::runtime::CancellationToken;

miseenplace::SalienceCallback salience_callback(MapBuilder build) {
  return [build = std::move(build)](std::string query,
                                    const CancellationToken& cancel) -> platform::Result<miseenplace::SalienceMapResult> {
    if (cancel.is_cancelled()) return platform::fail(std::string(SALIENCE_CANCELLED_TEXT));
    if (!build) return platform::fail(std::string(EMPTY_SALIENCE_MAP_TEXT));
    miseenplace::SalienceMapResult map = VV_TRY(build(query, cancel));
    if (platform::text::is_blank(map.map_text)) return platform::fail(std::string(EMPTY_SALIENCE_MAP_TEXT));
    return map;
  };
}

tavrin::run::ReplaceReconOutput replace_recon_output_from(const miseenplace::MiseEnPlaceResult& result) {
  const world_recon::WorldReconDecision& world = result.artifacts.world_recon;
  tavrin::run::ReplaceReconOutput output;
  output.recon_decision = recon_map::recon_decision_from_world(world);
  output.mock_needed_reason = world.mock_needed_reason;
  output.minimum_inputs_or_data = world.minimum_inputs_or_data;
  if (std::string map = world.responsibilities_map_text(); !platform::text::is_blank(map)) {
    output.responsibilities_map = std::move(map);
  }
  output.mockup_vision = result.mockup_vision;
  output.visual_surfaces = result.visual_surfaces;
  if (std::string_view query = platform::text::trim(result.salience_query); !query.empty()) {
    output.salience_query = std::string(query);
  }
  output.has_ui_surface = world.has_ui_surface;
  output.mock_needed = world.mock_needed;
  // The session still runs its own research pass after this stage.
  output.prep_done = false;
  return output;
}

tavrin::run::ReconHook mise_replace_recon_hook(std::string job_id, MiseHookHost host) {
  return mise_replace_recon_hook(std::move(job_id), std::move(host), std::make_shared<HookProgress>());
}

tavrin::run::ReconHook mise_replace_recon_hook(std::string job_id, MiseHookHost host,
                                               std::shared_ptr<HookProgress> kept) {
  auto shared_host = std::make_shared<const MiseHookHost>(std::move(host));
  return [job_id = std::move(job_id), shared_host, kept](
             const tavrin::brief::DriverLlm& driver, const tavrin::brief::TavrinBrief& brief,
             const std::string& world_state, bool workspace_has_source_files, const CancellationToken& work,
             const tavrin::events::WakeSink& session_sink,
             const std::optional<std::string>& coding_thread_id) -> platform::Result<tavrin::run::ReplaceReconOutput> {
    try {
      if (shared_host->before_run) {
        try {
          shared_host->before_run();
        } catch (...) {
        }
      }
      miseenplace::MiseEnPlaceConfig config;
      config.api_key = driver.api_key;
      config.model = driver.model;
      config.brain_root = brief.brain_root;
      config.endpoint = driver.endpoint;
      config.retry_pause = shared_host->retry_pause;
      miseenplace::MiseEnPlaceInput input;
      input.raw_task = brief.outcome_intent;
      input.notes = brief.notes_for_coding_agent_supervisor;
      input.world_state = world_state;
      input.workspace_had_source_files = workspace_has_source_files;

      miseenplace::MiseProgress progress;
      {
        std::lock_guard lock(kept->mutex);
        progress = kept->progress;
      }
      std::optional<miseenplace::SalienceCallback> salience;
      if (shared_host->salience) salience = shared_host->salience;
      const tavrin::events::WakeSink sink = shared_host->wake_sink ? shared_host->wake_sink : session_sink;
      auto result = miseenplace::run_miseenplace(sink, config, input, job_id, work, progress, coding_thread_id,
                                                 std::move(salience));
      {
        std::lock_guard lock(kept->mutex);
        kept->progress = std::move(progress);
      }
      if (!result) return platform::fail(std::move(result.error()));
      return replace_recon_output_from(*result);
    } catch (const std::exception& failure) {
      return platform::fail(std::string(HOOK_FAILED_PREFIX) + failure.what());
    } catch (...) {
      return platform::fail(std::string(HOOK_FAILED_PREFIX) + "unknown error");
    }
  };
}

}  // namespace tavrin_mise::host_hook
