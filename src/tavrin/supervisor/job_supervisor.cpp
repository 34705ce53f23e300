/*
 * Finds a job's gate by its id and passes the request on while the registry lock is still held, so
 * the entry cannot be erased halfway through. The gate's own lock is taken inside the registry's,
 * and that order must be kept to avoid a deadlock. When the registry cannot be locked, start
 * returns the error, while requests by id answer as they do for an id that is not registered.
 */
#include "tavrin/supervisor/job_supervisor.hpp"

#include <utility>

namespace tavrin::supervisor {

platform::Result<JobControls> JobSupervisor::start(const std::string& job_id) {
  auto jobs = VV_TRY(registry_.lock());
  if (jobs->contains(job_id)) return platform::fail(JOB_ALREADY_LIVE_PREFIX + job_id);
  CancellationToken cancel, pause, disconnect, work;
  JobPauseGate gate(cancel, pause, disconnect, work);
  // The registry keeps one clone of the gate and the caller receives another, so a later pause or
  // cancel by id reaches the running job.
  jobs->emplace(job_id, LiveJob{gate});
  return JobControls{std::move(cancel), std::move(pause), std::move(disconnect), std::move(work),
                     std::move(gate)};
}

std::optional<JobPauseGate> JobSupervisor::gate(const std::string& job_id) {
  auto jobs = registry_.lock();
  if (!jobs) return std::nullopt;
  const auto found = (*jobs)->find(job_id);
  if (found == (*jobs)->end()) return std::nullopt;
  // Returned as a clone sharing the gate's state, so it still works after finish has erased the
  // entry.
  return found->second.gate;
}

std::uint8_t JobSupervisor::state(const std::string& job_id) {
  auto jobs = registry_.lock();
  if (!jobs) return JOB_UNKNOWN;
  const auto found = (*jobs)->find(job_id);
  return found == (*jobs)->end() ? JOB_UNKNOWN : found->second.gate.state();
}

PauseRequestResult JobSupervisor::pause(const std::string& job_id) {
  auto jobs = registry_.lock();
  if (!jobs) return PauseRequestResult::UnknownJob;
  const auto found = (*jobs)->find(job_id);
  if (found == (*jobs)->end()) return PauseRequestResult::UnknownJob;
  return found->second.gate.request_pause();
}

ResumeRequestResult JobSupervisor::resume(const std::string& job_id) {
  auto jobs = registry_.lock();
  if (!jobs) return ResumeRequestResult::UnknownJob;
  const auto found = (*jobs)->find(job_id);
  if (found == (*jobs)->end()) return ResumeRequestResult::UnknownJob;
  return found->second.gate.resume();
}

CancelRequestResult JobSupervisor::cancel(const std::string& job_id) {
  auto jobs = registry_.lock();
  if (!jobs) return CancelRequestResult::UnknownJob;
  const auto found = (*jobs)->find(job_id);
  if (found == (*jobs)->end()) return CancelRequestResult::UnknownJob;
  return found->second.gate.cancel();
}

void JobSupervisor::finish(const std::string& job_id) {
  auto jobs = registry_.lock();
  if (!jobs) return;
  (*jobs)->erase(job_id);
}

std::vector<std::string> JobSupervisor::disconnect_all() {
  std::vector<std::string> reached;
  auto jobs = registry_.lock();
  if (!jobs) return reached;
  for (const auto& [job_id, job] : **jobs) {
    // A gate that is already cancelled answers false, so its id is left out.
    if (job.gate.disconnect()) reached.push_back(job_id);
  }
  return reached;
}

}  // namespace tavrin::supervisor
