#pragma once

// The job registry's baselines and the two tasks around them: taking a
// job's baseline when it starts or resumes, and refreshing its disk pulse
// while it runs. A job keeps its first baseline until the registry settles
// the job (`clear`), so the pulse measures the change since the start of the
// job's current run. The file work runs on the blocking pool; the registry's
// own lock is never held while it runs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.hpp"
#include "platform/runtime/guarded.hpp"
#include "tavrin_host/disk_pulse/run_disk_pulse.hpp"

namespace tavrin_host::disk_pulse {

inline constexpr std::string_view BASELINES_LOCK_TEXT = "tavrin baselines lock";

class RunBaselines {
 public:
  RunBaselines();

  // Keeps `baseline` only when the job holds none yet.
  platform::Result<void> store_baseline(std::string_view job_id, DiskBaseline baseline);
  // A copy of the job's baseline; without one, a capture of `project_folder`
  // now, which is also kept for later refreshes.
  platform::Result<DiskBaseline> get_or_capture_baseline(std::string_view job_id, std::string_view project_folder);
  // The job is settled (finished, cancelled or paused): its next run starts
  // from a new baseline.
  platform::Result<void> clear(std::string_view job_id);
  platform::Result<bool> holds(std::string_view job_id);

 private:
  platform::runtime::Guarded<std::unordered_map<std::string, DiskBaseline>> baselines_;
};

// Takes the job's baseline on the blocking pool and waits for it. Blank
// job id or folder: nothing happens. Never fails.
void capture_run_baseline(RunBaselines& baselines, std::string_view job_id, std::string_view project_folder);

// How a refresh reaches the job registry. `live_project_folder`: the job's
// project folder when the job is "running" or "cancelling", nothing
// otherwise. `store_pulse`: stores the pulse if the job is still running or
// cancelling. `publish`: sends the registry's view to every window.
struct PulseRegistry {
  std::function<std::optional<std::string>(std::string_view job_id)> live_project_folder;
  std::function<void(std::string_view job_id, const DiskPulse& pulse)> store_pulse;
  std::function<void()> publish;
};

// Compares the running job's folder with its baseline on the blocking pool,
// stores the pulse and publishes. A job that is missing or not running
// stores and publishes nothing; a failed comparison stores the empty pulse.
void refresh_disk_pulse(RunBaselines& baselines, const PulseRegistry& registry, std::string_view job_id);

}  // namespace tavrin_host::disk_pulse
