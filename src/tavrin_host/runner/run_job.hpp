#pragma once

// The task body of one full Tavrin job: runs the orchestrator's session with
// the desktop's coding backend, storing the slot-A thread and every wake on
// the registry as they come, releases the job on the backend, settles its
// record, drops its task handle and window binding, and announces the end on
// "virelo://tavrin-finished" when this run was the one that settled it. It
// never answers the front end: the command that spawned it already has.
// Blocks its task until the job ends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin/supervisor/job_supervisor.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host {

inline constexpr std::string_view JOB_FAILED_PREFIX = "Tavrin failed: ";

struct JobRunInputs {
  app_shell::AppHandle app;
  std::shared_ptr<TavrinHostController> controller;
  std::string job_id;
  tavrin::brief::TavrinBrief brief;
  tavrin::brief::DriverLlm driver;
  tavrin::supervisor::JobControls controls;
  // Present: the job resumes from this seal and gets no recon hook.
  std::optional<tavrin::seals::TavrinSeal> seal;
  bool open_router_key = false;
};

void run_tavrin_job(JobRunInputs inputs);

// Settles a job that could not run (its brief could not be read): "failed",
// summary "Tavrin failed: " and the error, handle and window released, the
// finished receipt sent when this call settled it.
void fail_job_before_run(const app_shell::AppHandle& app, const std::shared_ptr<TavrinHostController>& controller,
                         const std::string& job_id, const std::string& error);

}  // namespace tavrin_host
