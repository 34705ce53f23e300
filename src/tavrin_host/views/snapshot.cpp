/*
 * Orders job records for display, counts the running ones and writes a view as JSON. The three
 * parts don't call each other: whoever builds the view fills in its count and its jobs.
 */
#include "tavrin_host/views/snapshot.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"

namespace tavrin_host::store {

std::vector<TavrinJobRecord> snapshot_jobs(std::vector<TavrinJobRecord> records) {
  std::vector<TavrinJobRecord> live;
  std::vector<TavrinJobRecord> paused;
  std::vector<TavrinJobRecord> settled;
  for (auto& record : records) {
    if (record.status == STATUS_RUNNING) {
      live.push_back(std::move(record));
    } else if (record.status == STATUS_PAUSED) {
      paused.push_back(std::move(record));
    } else {
      // Any status other than running or paused lands here, so a newly added status would be
      // listed as settled.
      settled.push_back(std::move(record));
    }
  }
  // Must stay a strict comparison: with >= two equal start times would each precede the other,
  // which std::stable_sort doesn't allow.
  const auto by_start = [](const TavrinJobRecord& a, const TavrinJobRecord& b) {
    return a.started_at_ms > b.started_at_ms;
  };
  // A record without a finish time sorts by its start: one started at 500 falls between those
  // finished at 600 and 400.
  const auto settle_key = [](const TavrinJobRecord& r) { return r.finished_at_ms.value_or(r.started_at_ms); };
  std::stable_sort(live.begin(), live.end(), by_start);
  std::stable_sort(paused.begin(), paused.end(), by_start);
  std::stable_sort(settled.begin(), settled.end(), [&](const TavrinJobRecord& a, const TavrinJobRecord& b) {
    return settle_key(a) > settle_key(b);
  });
  std::vector<TavrinJobRecord> out;
  out.reserve(live.size() + paused.size() + settled.size());
  for (auto* group : {&live, &paused, &settled}) {
    for (auto& record : *group) out.push_back(std::move(record));
  }
  return out;
}

std::uint32_t running_count(const std::vector<TavrinJobRecord>& records) {
  std::uint32_t count = 0;
  for (const auto& record : records) {
    // The kind is trimmed first, so a Lite kind with stray spaces is still left out.
    if (record.status == STATUS_RUNNING && platform::text::trim(record.kind) != KIND_LITE) ++count;
  }
  return count;
}

platform::OrderedJson TavrinView::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["runningCount"] = running_count;
  out["jobs"] = platform::OrderedJson::array();
  for (const auto& job : jobs) out["jobs"].push_back(job);
  return out;
}

}  // namespace tavrin_host::store
