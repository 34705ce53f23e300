#pragma once

// The registry as the workspace brain's thread commands and the in-flight
// menu read it: the jobs, their coding threads, and which jobs are live, so
// that deleting or archiving a chat leaves a running job's threads alone.

#include <memory>

#include "tavrin_host/registry/controller.hpp"
#include "workspace_brain/tavrin_jobs.hpp"

namespace tavrin_host {

class BrainJobRegistry final : public workspace_brain::TavrinJobRegistry {
 public:
  explicit BrainJobRegistry(std::shared_ptr<TavrinHostController> controller) : controller_(std::move(controller)) {}

  std::vector<workspace_brain::TavrinJobView> snapshot() const override;
  std::optional<std::string> coding_thread_for(std::string_view job_id) const override;
  std::optional<std::string> coding_thread_b_for(std::string_view job_id) const override;
  std::set<std::string> live_job_ids() const override;

 private:
  std::shared_ptr<TavrinHostController> controller_;
};

}  // namespace tavrin_host
