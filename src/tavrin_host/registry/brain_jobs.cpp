/*
 * Answers questions about the registered jobs by forwarding them to the controller, reshaping its
 * JSON job records into plain views for the snapshot.
 */
#include "tavrin_host/registry/brain_jobs.hpp"

namespace tavrin_host {

std::vector<workspace_brain::TavrinJobView> BrainJobRegistry::snapshot() const {
  std::vector<workspace_brain::TavrinJobView> out;
  auto view = controller_->snapshot();
  // A snapshot that fails is answered as an empty list, the same as having no jobs.
  if (!view) return out;
  for (const auto& job : view->jobs) {
    // Filled by position, so the order must follow the view's fields; an absent key becomes an
    // empty string.
    out.push_back({job.value("id", ""), job.value("status", ""), job.value("outcomeIntent", ""),
                   job.value("projectFolder", ""), job.value("kind", "")});
  }
  return out;
}

std::optional<std::string> BrainJobRegistry::coding_thread_for(std::string_view job_id) const {
  return controller_->coding_thread_for(job_id);
}

std::optional<std::string> BrainJobRegistry::coding_thread_b_for(std::string_view job_id) const {
  return controller_->coding_thread_b_for(job_id);
}

std::set<std::string> BrainJobRegistry::live_job_ids() const { return controller_->live_job_ids(); }

}  // namespace tavrin_host
