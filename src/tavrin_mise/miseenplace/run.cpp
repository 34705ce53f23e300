#include "tavrin_mise/miseenplace/run.hpp"

#include <memory>
#include <mutex>

#include "llm/provider_errors.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_mise/funnel_gate/funnel_gate.hpp"
#include "tavrin_mise/mockup_vision/mockup_vision.hpp"
#include "tavrin_mise/wake_emit/wake_emit.hpp"
#include "tavrin_mise/world_recon/keepers.hpp"

namespace tavrin_mise::miseenplace {

using platform::runtime::CancellationToken;
using visual_surfaces::VisualSurfaceName;
using wake_emit::WakeActor;

platform::Result<void> check_cancel(const CancellationToken& cancel) {
  if (cancel.is_cancelled()) return platform::fail(std::string(::llm::STOPPED));
  return {};
}

std::string salience_text(std::string_view mock_text, const std::vector<VisualSurfaceName>& surfaces) {
  std::string text(mock_text);
  for (const VisualSurfaceName& surface : surfaces) {
    if (!text.empty()) text += '\n';
    text += platform::text::trim(surface.name);
    const std::string_view duty = platform::text::trim(surface.responsibilities);
    if (!duty.empty()) {
      text += ' ';
      text += duty;
    }
  }
  return text;
}

namespace {

// The run's one sink: the keepers call it from two threads, and the host
// gets one event at a time.
WakeSink serialised(WakeSink sink) {
  if (!sink) return {};
  struct Shared {
    std::mutex mutex;
    WakeSink sink;
  };
  auto shared = std::make_shared<Shared>();
  shared->sink = std::move(sink);
  return [shared](tavrin::ledger::AutopilotWakeEvent event) {
    std::lock_guard lock(shared->mutex);
    shared->sink(std::move(event));
  };
}

std::string trim_copy(std::string_view text) { return std::string(platform::text::trim(text)); }

world_recon::WorldReconRun seal_style_world_with(const world_recon::StyleRecon& style, const MiseEnPlaceInput& input,
                                                 std::string_view salience_text_built,
                                                 std::optional<SalienceCallback>& salience,
                                                 const CancellationToken& cancel) {
  std::string query = world_recon::salience_query_from_keepers(
      trim_copy(input.raw_task), style.what_should_be_true, style.design_tropes, {}, {}, false, "", {}, style.must_do,
      style.can_stop_them);
  const std::string extra = trim_copy(salience_text_built);
  if (!extra.empty()) {
    query += '\n';
    query += extra;
  }

  std::string world_state = trim_copy(input.world_state);
  std::vector<std::string> paths;
  if (input.workspace_had_source_files && salience && *salience) {
    SalienceCallback callback = std::move(*salience);
    salience.reset();
    platform::Result<SalienceMapResult> map = platform::fail(std::string());
    try {
      map = callback(query, cancel);
    } catch (...) {
      map = platform::fail(std::string("salience map failed"));
    }
    if (map && !platform::text::is_blank(map->map_text)) {
      world_state = trim_copy(map->map_text);
      paths = std::move(map->paths);
    }
  }

  world_recon::WorldReconDecision decision = world_recon::seal_from_step1(
      style.what_should_be_true, style.has_ui_surface, style.walk_away_with, style.must_do, style.can_stop_them,
      style.design_tropes, {}, {}, false, "", {}, std::move(paths), input.workspace_had_source_files);
  return world_recon::WorldReconRun{std::move(decision), std::move(query), std::move(world_state)};
}

}  // namespace

platform::Result<MiseEnPlaceResult> run_miseenplace(WakeSink wake_sink, const MiseEnPlaceConfig& config,
                                                    const MiseEnPlaceInput& input, std::string_view job_id,
                                                    const CancellationToken& cancel, MiseProgress& progress,
                                                    const std::optional<std::string>& coding_thread_id,
                                                    std::optional<SalienceCallback> salience) {
  // 1. Start.
  const std::string run_id(job_id);
  const WakeSink sink = serialised(std::move(wake_sink));
  VV_TRY(check_cancel(cancel));

  // 2. Keepers.
  world_recon::StyleRecon style =
      VV_TRY(world_recon::run_style_keepers(config, input, run_id, cancel, progress.world, sink, coding_thread_id));

  // 3-4.
  const bool mockup_wanted = style.has_ui_surface && !input.workspace_had_source_files;
  VV_TRY(check_cancel(cancel));

  const llm::CallSettings settings = config.call_settings();

  // 5. Mockup vision.
  std::optional<std::string> scene;
  if (progress.mockup_vision) {
    scene = *progress.mockup_vision;
  } else if (!mockup_wanted) {
    progress.mockup_vision.emplace();
  } else {
    const wake_emit::StartInstant start = std::chrono::steady_clock::now();
    auto vision = mockup_vision::run_mockup_vision(settings, input.raw_task, style.what_should_be_true,
                                                   style.design_tropes, cancel);
    if (!vision) {
      if (!cancel.is_cancelled()) {
        wake_emit::emit_failed_wake(run_id, WakeActor::UxVision, config.model, vision.error(), coding_thread_id, start,
                                    sink);
      }
      return platform::fail(std::move(vision.error()));
    }
    wake_emit::emit_structured_wake(
        run_id, WakeActor::UxVision, *vision,
        mockup_vision::vision_messages(input.raw_task, style.what_should_be_true, style.design_tropes),
        coding_thread_id, start, sink);
    mockup_vision::MockupVisionArtifacts artifact = mockup_vision::MockupVisionArtifacts::from(vision->value);
    if (!artifact.body.empty()) scene = std::move(artifact.body);
    progress.mockup_vision.emplace(scene);
  }
  const std::string mock_text = scene.value_or(std::string());

  // 6. Empty scene.
  if (mockup_wanted && platform::text::is_blank(mock_text)) {
    return platform::fail(std::string(mockup_vision::EMPTY_SCENE_TEXT));
  }

  // 7. Visual surfaces.
  std::optional<std::vector<VisualSurfaceName>> surfaces;
  if (progress.visual_surfaces) {
    surfaces = *progress.visual_surfaces;
  } else if (!platform::text::is_blank(mock_text)) {
    const wake_emit::StartInstant start = std::chrono::steady_clock::now();
    auto named = visual_surfaces::run_visual_surfaces_name(settings, input.raw_task, style.what_should_be_true,
                                                           mock_text, cancel);
    if (!named) {
      if (!cancel.is_cancelled()) {
        wake_emit::emit_failed_wake(run_id, WakeActor::VisualSurfacesName, config.model, named.error(),
                                    coding_thread_id, start, sink);
      }
      return platform::fail(std::move(named.error()));
    }
    wake_emit::emit_structured_wake(
        run_id, WakeActor::VisualSurfacesName, *named,
        visual_surfaces::name_messages(input.raw_task, style.what_should_be_true, mock_text), coding_thread_id, start,
        sink);
    surfaces = VV_TRY(visual_surfaces::named_from_wake(std::move(named->value.surfaces)));
  }
  if (!progress.visual_surfaces) progress.visual_surfaces.emplace(surfaces);

  // 8. Salience text.
  const std::string built = salience_text(mock_text, surfaces.value_or(std::vector<VisualSurfaceName>{}));

  // 9.
  VV_TRY(check_cancel(cancel));

  // 10. Seal.
  world_recon::WorldReconRun sealed;
  if (progress.world.sealed) {
    sealed = *progress.world.sealed;
  } else {
    if (!progress.world.keeper1) return platform::fail(std::string(SEAL_NEEDS_KEEPER1_TEXT));
    const world_recon::StyleRecon seal_style =
        world_recon::style_from_keepers(*progress.world.keeper1, progress.world.design_tropes);
    sealed = seal_style_world_with(seal_style, input, built, salience, cancel);
    progress.world.sealed = sealed;
  }
  salience.reset();

  // 11. Result notes.
  std::optional<std::string> mockup_note;
  if (scene) {
    std::string note = mockup_vision::render_mockup_vision(mockup_vision::MockupVisionArtifacts{*scene});
    if (!platform::text::is_blank(note)) mockup_note = std::move(note);
  }
  std::optional<std::string> surfaces_note;
  {
    std::string note = visual_surfaces::render_visual_surfaces(surfaces.value_or(std::vector<VisualSurfaceName>{}));
    if (!platform::text::is_blank(note)) surfaces_note = std::move(note);
  }

  // 12. Funnel.
  if (!progress.funnel) progress.funnel = artifacts::FunnelArtifacts::skipped(funnel_gate::should_run_funnel().reason);

  // 13. Artifact record.
  artifacts::MiseEnPlaceArtifacts record;
  record.run_id = run_id;
  record.raw_task = input.raw_task;
  record.notes = input.notes;
  record.world_recon = sealed.decision;
  if (scene) record.mockup_vision = mockup_vision::MockupVisionArtifacts{*scene};
  if (surfaces && !surfaces->empty()) record.visual_surfaces = visual_surfaces::VisualSurfacesArtifacts{*surfaces};
  record.funnel = *progress.funnel;

  // 14. Write.
  const artifacts::ArtifactStore store = artifacts::ArtifactStore::under_brain_root(config.brain_root);
  std::filesystem::path written = VV_TRY(store.write_miseenplace(record));

  // 15. Completion wake.
  wake_emit::emit_marker_wake(run_id, WakeActor::MiseEnPlaceComplete,
                              std::string(COMPLETION_MARKER_PREFIX) + std::string(artifacts::SECOND_BANK_OFF_DISPLAY) +
                                  "; wrote " + platform::fs::path_to_text_lossy(written),
                              coding_thread_id, sink);

  // 16. Result.
  return MiseEnPlaceResult{run_id,
                           std::move(record),
                           std::move(written),
                           sealed.salience_query,
                           sealed.world_state,
                           std::move(mockup_note),
                           std::move(surfaces_note)};
}

}  // namespace tavrin_mise::miseenplace
