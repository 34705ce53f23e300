#pragma once

// The sealed world-recon decision as the orchestrator's own recon decision:
// framework, paths, searches, web queries (each list capped) and the three
// world-state flags.

#include "tavrin/prep/recon_decision.hpp"
#include "tavrin_mise/world_recon/style.hpp"

namespace tavrin_mise::recon_map {

tavrin::prep::ReconDecision recon_decision_from_world(const world_recon::WorldReconDecision& world);

}  // namespace tavrin_mise::recon_map
