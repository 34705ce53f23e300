#pragma once

// What the coding backend asks of the job registry, kept in the application
// state under this type. The registry owns the job records; the backend only
// reads a job's seated coding threads and project folder, records the
// threads it settles, and asks for the job's disk pulse after a coding turn.
// Without one in the state, attach fails with HOST_CONTROLLER_MISSING_TEXT
// and a coding turn skips the pulse.

#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"

namespace tavrin_host::backend {

class JobRegistryLink {
 public:
  virtual ~JobRegistryLink() = default;
  // Job ids are trimmed for the look-up; none for a blank id, an unknown job
  // or a thread that was never seated.
  virtual std::optional<std::string> coding_thread_for(std::string_view job_id) const = 0;
  virtual std::optional<std::string> coding_thread_b_for(std::string_view job_id) const = 0;
  // The job's project folder; none for an unknown job.
  virtual std::optional<std::string> project_folder_for(std::string_view job_id) const = 0;
  // Stores both threads on the job's record, stamps the job onto them and
  // publishes the registry.
  virtual void set_coding_threads(const app_shell::AppHandle& app, std::string_view job_id, std::string_view thread_a,
                                  std::string_view thread_b) = 0;
  // Recomputes the job's disk pulse after a completed coding turn, stores it
  // and publishes the registry. Called on the coding turn's task.
  virtual void refresh_disk_pulse(const app_shell::AppHandle& app, std::string_view job_id) = 0;
};

}  // namespace tavrin_host::backend
