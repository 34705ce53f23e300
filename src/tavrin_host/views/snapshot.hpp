#pragma once

// The registry snapshot the windows are sent after every visible change and
// that the snapshot command answers: running jobs newest first, then paused
// ones newest first, then settled ones by their settle time, newest first.

#include <cstdint>
#include <vector>

#include "platform/json.hpp"
#include "tavrin_host/registry/job_record.hpp"

namespace tavrin_host::store {

// The records in snapshot order. Sorts are stable: equal keys keep the order
// they were given in.
std::vector<TavrinJobRecord> snapshot_jobs(std::vector<TavrinJobRecord> records);

// Running jobs that are not Lite takeovers (a running Designer job counts).
std::uint32_t running_count(const std::vector<TavrinJobRecord>& records);

// The snapshot as JSON: {"runningCount", "jobs"}, each job view with its usage.
struct TavrinView {
  std::uint32_t running_count = 0;
  std::vector<platform::OrderedJson> jobs;

  platform::OrderedJson to_json() const;
};

}  // namespace tavrin_host::store
