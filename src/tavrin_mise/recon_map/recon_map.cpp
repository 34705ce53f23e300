/*
 * Copies a sealed world-recon decision into the orchestrator's own decision type, shortening the
 * three request lists on the way.
 */
#include "tavrin_mise/recon_map/recon_map.hpp"

namespace tavrin_mise::recon_map {

tavrin::prep::ReconDecision recon_decision_from_world(const world_recon::WorldReconDecision& world) {
  tavrin::prep::ReconDecision decision;
  decision.framework = world.framework;
  decision.framework_root_path = world.framework_root_path;
  // Each list has its own limit, taken from the receiving tavrin::prep side, so many paths do not
  // use up the room for searches or web queries.
  decision.requested_paths = world_recon::cap_list(world.paths_to_read, tavrin::prep::MAX_PATHS_TO_READ);
  decision.search_strings = world_recon::cap_list(world.search_repo_for_strings, tavrin::prep::MAX_SEARCH_STRINGS);
  decision.requested_web_queries = world_recon::cap_list(world.web_queries, tavrin::prep::MAX_WEB_QUERIES);
  decision.building_new_in_empty_repo = world.building_new_in_empty_repo;
  decision.building_new_in_existing_repo = world.building_new_in_existing_repo;
  decision.modifying_existing = world.modifying_existing;
  return decision;
}

}  // namespace tavrin_mise::recon_map
