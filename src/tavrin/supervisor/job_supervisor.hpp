#pragma once

// The registry of live Tavrin jobs (full jobs and takeovers) by job id. The
// desktop commands and the exit path change a job's state through it; the
// job's own run holds a clone of its gate and its tokens. Every operation
// locks the registry for its whole run and takes a gate's lock inside it,
// never the other way round. Nothing here touches a file: a restart forgets
// every live job.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime/guarded.hpp"
#include "tavrin/supervisor/job_pause_gate.hpp"

namespace tavrin::supervisor {

inline constexpr const char* JOB_ALREADY_LIVE_PREFIX = "Tavrin job already live: ";
inline constexpr const char* REGISTRY_LOCK_FAILED = "Tavrin live-job registry lock failed.";

struct LiveJob {
  JobPauseGate gate;
};

// What `start` hands to the job: clones of the gate's own tokens, then the gate.
struct JobControls {
  CancellationToken cancel;
  CancellationToken pause;
  CancellationToken disconnect;
  CancellationToken work;
  JobPauseGate gate;
};

class JobSupervisor {
 public:
  // Fresh tokens and a running gate under `job_id`; an id already live is
  // refused and left as it was.
  platform::Result<JobControls> start(const std::string& job_id);
  std::optional<JobPauseGate> gate(const std::string& job_id);
  // JOB_UNKNOWN for an id that is not registered.
  std::uint8_t state(const std::string& job_id);
  PauseRequestResult pause(const std::string& job_id);
  ResumeRequestResult resume(const std::string& job_id);
  CancelRequestResult cancel(const std::string& job_id);
  // Forgets the job without cancelling or waking anything; clones of its gate
  // stay usable.
  void finish(const std::string& job_id);
  // Application exit: every job that is not cancelled is asked to stop as a
  // disconnect pause. The ids reached, in the registry's order.
  std::vector<std::string> disconnect_all();

 private:
  platform::runtime::Guarded<std::unordered_map<std::string, LiveJob>> registry_{{}, REGISTRY_LOCK_FAILED};
};

}  // namespace tavrin::supervisor
