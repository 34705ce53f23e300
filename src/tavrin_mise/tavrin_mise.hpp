#pragma once

// tavrin_mise: the preparation stage of a fresh orchestrator job, run in
// place of the session's plain recon before its first wake. Two keepers ask
// the model what must be true of the outcome and which design tropes to
// avoid; an empty workspace building something with a screen gets a
// first-open mockup tour and its named surfaces; a world-recon decision is
// sealed around a salience map of the workspace and the run's artifacts are
// written into the job's brain folder. Every model call and the end of the
// stage go to the job's wake ledger.
//
// Uses: platform, llm, tavrin. No desktop code: the host supplies the wake
// sink and the salience map through the callbacks of miseenplace/request.hpp
// and installs host_hook's recon hook in the session runner.

#include "tavrin_mise/artifacts/artifacts.hpp"
#include "tavrin_mise/funnel_gate/funnel_gate.hpp"
#include "tavrin_mise/host_hook/host_hook.hpp"
#include "tavrin_mise/llm/structured.hpp"
#include "tavrin_mise/miseenplace/request.hpp"
#include "tavrin_mise/miseenplace/run.hpp"
#include "tavrin_mise/mockup_vision/mockup_vision.hpp"
#include "tavrin_mise/recon_map/recon_map.hpp"
#include "tavrin_mise/visual_surfaces/visual_surfaces.hpp"
#include "tavrin_mise/wake_emit/wake_emit.hpp"
#include "tavrin_mise/world_recon/keeper_records.hpp"
#include "tavrin_mise/world_recon/keepers.hpp"
#include "tavrin_mise/world_recon/style.hpp"
