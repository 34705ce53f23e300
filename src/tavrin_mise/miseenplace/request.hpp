#pragma once

// The contract between the host and a preparation run: the model settings,
// the input, the progress record the host keeps between attempts of one
// job, the host's callbacks and the run's result. A slot of the progress
// record moves only from empty to filled; a filled slot stands in for its
// step in every later attempt, so a retried job asks the model only for
// what it does not have yet.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "llm/chat_post.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin_mise/artifacts/artifacts.hpp"
#include "tavrin_mise/llm/structured.hpp"
#include "tavrin_mise/visual_surfaces/visual_surfaces.hpp"
#include "tavrin_mise/world_recon/style.hpp"

namespace tavrin_mise::miseenplace {

struct MiseEnPlaceConfig {
  std::string api_key;
  std::string model;
  // The job's brain folder; the artifacts go under "<brain_root>/tavrin_mise".
  std::string brain_root;
  // Absent: the OpenRouter default.
  std::optional<std::string> endpoint;
  // The pause between attempts of one call; tests shorten it.
  std::chrono::milliseconds retry_pause = ::llm::RETRY_PAUSE;

  llm::CallSettings call_settings() const { return llm::CallSettings{api_key, model, endpoint, retry_pause}; }
};

struct MiseEnPlaceInput {
  std::string raw_task;
  std::string notes;
  std::string world_state;
  bool workspace_had_source_files = false;
};

struct MiseProgress {
  world_recon::WorldReconProgress world;
  // Outer empty: not decided yet; inner empty: decided, none.
  std::optional<std::optional<std::vector<visual_surfaces::VisualSurfaceName>>> visual_surfaces;
  std::optional<std::optional<std::string>> mockup_vision;
  std::optional<artifacts::FunnelArtifacts> funnel;
  bool operator==(const MiseProgress&) const = default;
};

struct SalienceMapResult {
  std::string map_text;
  std::vector<std::string> paths;
};

// The host's workspace map rebuilt around `query`. Blocks; any error (and a
// blank map) makes the run fall back to the input's world state.
using SalienceCallback = std::function<platform::Result<SalienceMapResult>(
    std::string query, const platform::runtime::CancellationToken& cancel)>;

using tavrin::events::WakeSink;

struct MiseEnPlaceResult {
  std::string run_id;
  artifacts::MiseEnPlaceArtifacts artifacts;
  std::filesystem::path artifact_path;
  std::string salience_query;
  std::string world_state;
  // Present only when not blank.
  std::optional<std::string> mockup_vision;
  std::optional<std::string> visual_surfaces;
};

}  // namespace tavrin_mise::miseenplace
