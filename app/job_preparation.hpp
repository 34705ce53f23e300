#pragma once

// The preparation stage a fresh orchestrator job runs before its first wake,
// joined to the desktop: its wake events go to the job's record and windows,
// its salience map is the code index's map of the project folder, and the
// built-in design skill is written before each attempt.

#include "tavrin_host/runner/host_services.hpp"

namespace app {

tavrin_host::TavrinHostServices::MakeReconHook job_preparation_hook();

}  // namespace app
