#pragma once

// The registry as the coding backend reaches it through the application
// state: the job's seated threads and project folder, the threads it
// settles, and the disk pulse after a coding turn.

#include <memory>

#include "tavrin_host/backend/job_registry_link.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host {

class ControllerRegistryLink final : public backend::JobRegistryLink {
 public:
  explicit ControllerRegistryLink(std::shared_ptr<TavrinHostController> controller)
      : controller_(std::move(controller)) {}

  std::optional<std::string> coding_thread_for(std::string_view job_id) const override;
  std::optional<std::string> coding_thread_b_for(std::string_view job_id) const override;
  std::optional<std::string> project_folder_for(std::string_view job_id) const override;
  void set_coding_threads(const app_shell::AppHandle& app, std::string_view job_id, std::string_view thread_a,
                          std::string_view thread_b) override;
  void refresh_disk_pulse(const app_shell::AppHandle& app, std::string_view job_id) override;

 private:
  std::shared_ptr<TavrinHostController> controller_;
};

}  // namespace tavrin_host
