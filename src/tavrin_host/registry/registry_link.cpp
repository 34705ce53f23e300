/*
 * Passes each call on to the shared controller and keeps no copy of its answers, so callers get
 * what the registry holds at that moment.
 */
#include "tavrin_host/registry/registry_link.hpp"

#include "platform/text/trim.hpp"

namespace tavrin_host {

std::optional<std::string> ControllerRegistryLink::coding_thread_for(std::string_view job_id) const {
  return controller_->coding_thread_for(job_id);
}

std::optional<std::string> ControllerRegistryLink::coding_thread_b_for(std::string_view job_id) const {
  return controller_->coding_thread_b_for(job_id);
}

std::optional<std::string> ControllerRegistryLink::project_folder_for(std::string_view job_id) const {
  // The pair is outcome intent first, project folder second; a job without goal fields gives
  // nullopt, not an empty folder.
  auto goal = controller_->job_goal_fields(job_id);
  if (!goal) return std::nullopt;
  return goal->second;
}

void ControllerRegistryLink::set_coding_threads(const app_shell::AppHandle& app, std::string_view job_id,
                                                std::string_view thread_a, std::string_view thread_b) {
  // Only the job id is trimmed; both thread ids go on as given.
  controller_->set_coding_threads(app, std::string(platform::text::trim(job_id)), std::string(thread_a),
                                  std::string(thread_b));
}

void ControllerRegistryLink::refresh_disk_pulse(const app_shell::AppHandle& app, std::string_view job_id) {
  controller_->refresh_disk_pulse(app, job_id);
}

}  // namespace tavrin_host
