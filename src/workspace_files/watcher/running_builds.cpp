#include "workspace_files/watcher/running_builds.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "workspace_files/watcher/index_locks.hpp"

namespace workspace_files::watcher {

namespace {

struct Entry {
  BuildStep step;
  // Two builds of one root never overlap (the root's index lock), but a
  // waiter must not take the next build's entry for the one it waited on.
  std::uint64_t build = 0;
  bool stop = false;
  bool succeeded = false;
};

// How the last build of a root ended, for a waiter that wakes after it did.
struct Ending {
  std::uint64_t build = 0;
  bool succeeded = false;
  // Where it got to: a build that ends between two looks of a waiter still
  // shows its last step.
  BuildStep step;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Entry> running;
  std::map<std::string, Ending> ended;
  std::uint64_t next_build = 1;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

RunningBuild::RunningBuild(const std::filesystem::path& root)
    : key_(desktop_block_index_lock_key(root)) {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  all.running[key_] = Entry{{}, all.next_build++};
}

RunningBuild::~RunningBuild() {
  auto& all = registry();
  {
    std::lock_guard lock(all.mutex);
    if (auto found = all.running.find(key_); found != all.running.end()) {
      all.ended[key_] = Ending{found->second.build, found->second.succeeded, found->second.step};
      all.running.erase(found);
    }
  }
  all.changed.notify_all();
}

void RunningBuild::succeeded() {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  all.running[key_].succeeded = true;
}

void RunningBuild::step(std::size_t current, std::size_t total) {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  all.running[key_].step = BuildStep{current, total};
}

void stop_running_build(const std::filesystem::path& root) {
  const std::string key = desktop_block_index_lock_key(root);
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  if (auto found = all.running.find(key); found != all.running.end()) found->second.stop = true;
}

bool running_build_stop_requested(std::string_view lock_key) {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  auto found = all.running.find(std::string(lock_key));
  return found != all.running.end() && found->second.stop;
}

BuildWait wait_for_running_build(const std::filesystem::path& root, const platform::runtime::CancellationToken& token,
                                 const std::function<void(BuildStep)>& on_progress) {
  const std::string key = desktop_block_index_lock_key(root);
  auto& all = registry();
  platform::runtime::detail::CancelWake wake(&token, all.mutex, all.changed);
  std::optional<std::uint64_t> build;
  std::optional<BuildStep> told;
  for (;;) {
    BuildStep step;
    std::optional<BuildWait> ended;
    {
      std::unique_lock lock(all.mutex);
      if (wake.cancelled()) return BuildWait::Stopped;
      auto found = all.running.find(key);
      if (found == all.running.end() || (build && found->second.build != *build)) {
        if (!build) return BuildWait::NoBuild;
        auto ending = all.ended.find(key);
        const bool ours = ending != all.ended.end() && ending->second.build == *build;
        ended = ours && !ending->second.succeeded ? BuildWait::Failed : BuildWait::Finished;
        if (!ours) return *ended;
        step = ending->second.step;
      } else {
        build = found->second.build;
        step = found->second.step;
      }
    }
    // The progress is told outside the lock: it goes out as an event.
    if (on_progress && step != told) {
      on_progress(step);
      told = step;
    }
    if (ended) return *ended;
    std::unique_lock lock(all.mutex);
    all.changed.wait_for(lock, BUILD_PROGRESS_TICK, [&] {
      auto found = all.running.find(key);
      return wake.cancelled() || found == all.running.end() || found->second.build != *build;
    });
  }
}

}  // namespace workspace_files::watcher
