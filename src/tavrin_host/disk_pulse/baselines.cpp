/*
 * Keeps one text snapshot per job in a locked map and measures running jobs against it. Folder
 * walks happen outside the map's lock, so a slow disk does not hold up other jobs, and the first
 * snapshot stored for a job wins over later ones.
 */
#include "tavrin_host/disk_pulse/baselines.hpp"

#include <cstdio>

#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"

namespace tavrin_host::disk_pulse {

RunBaselines::RunBaselines() : baselines_({}, std::string(BASELINES_LOCK_TEXT)) {}

platform::Result<void> RunBaselines::store_baseline(std::string_view job_id, DiskBaseline baseline) {
  auto held = VV_TRY(baselines_.lock());
  // An existing entry stays untouched and the call still succeeds, so the caller cannot tell which
  // snapshot was kept.
  held->try_emplace(std::string(job_id), std::move(baseline));
  return {};
}

platform::Result<DiskBaseline> RunBaselines::get_or_capture_baseline(std::string_view job_id,
                                                                     std::string_view project_folder) {
  {
    // The copy is made while the lock is held, so a later `clear` cannot pull the map entry from
    // under the caller.
    auto held = VV_TRY(baselines_.lock());
    if (const auto found = held->find(std::string(job_id)); found != held->end()) return found->second;
  }
  // Captured outside the lock; should another capture have landed first,
  // that one is the job's baseline and the one to compare with.
  DiskBaseline fresh = capture_baseline(project_folder);
  auto held = VV_TRY(baselines_.lock());
  const auto [slot, inserted] = held->try_emplace(std::string(job_id), std::move(fresh));
  return slot->second;
}

platform::Result<void> RunBaselines::clear(std::string_view job_id) {
  auto held = VV_TRY(baselines_.lock());
  held->erase(std::string(job_id));
  return {};
}

platform::Result<bool> RunBaselines::holds(std::string_view job_id) {
  auto held = VV_TRY(baselines_.lock());
  return held->contains(std::string(job_id));
}

void capture_run_baseline(RunBaselines& baselines, std::string_view job_id_text, std::string_view folder_text) {
  const std::string job_id(platform::text::trim(job_id_text));
  const std::string folder(platform::text::trim(folder_text));
  if (job_id.empty() || folder.empty()) return;
  // Capturing by reference relies on the call waiting for the work to end.
  auto done = platform::runtime::run_blocking(
      [&] { return baselines.store_baseline(job_id, capture_baseline(folder)); });
  // Two layers can fail: the outer result is the pool's, the inner one comes from the baselines
  // lock.
  if (!done) {
    std::fprintf(stderr, "[desktop] tavrin baseline for %s: %s\n", job_id.c_str(), done.error().c_str());
  } else if (!*done) {
    std::fprintf(stderr, "[desktop] tavrin baseline for %s: %s\n", job_id.c_str(), done->error().c_str());
  }
}

void refresh_disk_pulse(RunBaselines& baselines, const PulseRegistry& registry, std::string_view job_id_text) {
  const std::string job_id(platform::text::trim(job_id_text));
  if (job_id.empty()) return;
  const std::optional<std::string> folder = registry.live_project_folder(job_id);
  if (!folder) return;
  auto measured = platform::runtime::run_blocking([&]() -> platform::Result<DiskPulse> {
    // With no baseline yet, the folder is captured and at once compared with itself, so that first
    // pulse is normally empty.
    auto baseline = VV_TRY(baselines.get_or_capture_baseline(job_id, *folder));
    return diff_against_baseline(*folder, baseline);
  });
  DiskPulse pulse;
  if (measured && *measured) pulse = **measured;
  // The job may settle during the walk; `store_pulse` checks that again, and publishing follows
  // either way.
  registry.store_pulse(job_id, pulse);
  registry.publish();
}

}  // namespace tavrin_host::disk_pulse
