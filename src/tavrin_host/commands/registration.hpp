#pragma once

// Registration of the job commands with the command table, and of the host
// controller and its services with the application state.

#include <memory>

#include "app_shell/command_table.hpp"
#include "app_shell/managed_state.hpp"
#include "platform/result.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/runner/host_services.hpp"

namespace tavrin_host {

// "virelo_tavrin_start", "virelo_tavrin_resume_job", "virelo_tavrin_snapshot",
// "virelo_tavrin_job_wakes", "virelo_tavrin_past_jobs", "virelo_tavrin_seal_exists",
// "virelo_tavrin_coding_ready" and "virelo_tavrin_coding_reply".
platform::Result<void> register_tavrin_host_commands(app_shell::CommandTable& table);

// An empty registry (stamping seated threads in the brain), its links for
// the coding backend and the brain's thread commands, and the given
// services, in the state; the registry is also
// handed back for the exit hook.
std::shared_ptr<TavrinHostController> manage_tavrin_host(app_shell::ManagedState& state,
                                                         TavrinHostServices services);

}  // namespace tavrin_host
