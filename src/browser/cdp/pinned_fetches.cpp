/*
 * Fetches paused requests on a limited number of tasks and passes each outcome to the answer
 * function. A new task is spawned only while there is room; running tasks work through the queue
 * until it is empty. The mutex guards the queue and the task count, but is not held while fetching
 * or answering.
 */
#include "browser/cdp/pinned_fetches.hpp"

#include <utility>

namespace browser::cdp {

PinnedFetches::PinnedFetches(Answer answer) : answer_(std::move(answer)) {}

PinnedFetches::~PinnedFetches() { tasks_.drain(); }

void PinnedFetches::start(platform::Json paused, PublicReach::PinnedRequest pinned, std::string session) {
  bool spawn_one = false;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() < PINNED_FETCHES_WAITING_LIMIT) {
      waiting_.push_back(Job{std::move(paused), std::move(pinned), std::move(session)});
      spawn_one = running_ < PINNED_FETCHES_AT_ONCE;
      if (spawn_one) ++running_;
      // Null marks the job as queued; if it is still set after the block, the queue was full and
      // the request is failed at once.
      paused = platform::Json();
    }
  }
  if (!paused.is_null()) {
    answer_("Fetch.failRequest", {{"requestId", paused.value("requestId", platform::Json(""))}, {"errorReason", "Failed"}},
            session);
    return;
  }
  if (!spawn_one) return;
  if (!tasks_.spawn("pinned-fetch", [this] { run_jobs(); })) {
    std::lock_guard lock(mutex_);
    --running_;
  }
}

// One fetch task: takes waiting jobs until there are none.
void PinnedFetches::run_jobs() {
  const platform::runtime::CancellationToken& cancel = platform::runtime::this_task_token();
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty() || cancel.is_cancelled()) {
        // The slot is given up under the same lock that found the queue empty, so a job queued
        // just afterwards sees the lower count and gets a task.
        --running_;
        return;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    auto [method, params] = fetch_pinned(job.paused, job.pinned, &cancel);
    if (cancel.is_cancelled()) continue;
    answer_(method, std::move(params), job.session);
  }
}

}  // namespace browser::cdp
