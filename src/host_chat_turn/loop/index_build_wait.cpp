#include "workspace_files/watcher/running_builds.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "host_chat_turn/loop/turn_loop.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

namespace watcher = workspace_files::watcher;

namespace {

// The window draws these as one line of the turn, replaced as the build goes.
inline constexpr std::string_view INDEX_BUILD_ACTIVITY_KIND = "index_build";
inline constexpr std::string_view PREP_ACTIVITY_KIND = "prep_activity";

// The turn's own readiness build, shared with the pool task that runs it: the
// task may outlive a stopped turn by a file, so it holds only this and copies.
struct OwnBuild {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> started = false;
  std::optional<bool> ready;

  void end(bool made) {
    {
      std::lock_guard lock(mutex);
      ready = made;
    }
    changed.notify_all();
  }
};

enum class OwnBuildEnd { Ready, Failed, Stopped };

std::shared_ptr<OwnBuild> start_own_build(std::shared_ptr<const WorkspaceMapMint> mint,
                                          const std::filesystem::path& root,
                                          const platform::runtime::CancellationToken& cancel) {
  auto build = std::make_shared<OwnBuild>();
  auto body = [mint = std::move(mint), root, cancel, build] {
    bool made = false;
    // A turn stopped before the pool came to its build has no use for it.
    if (cancel.is_cancelled()) return build->end(false);
    try {
      made = mint
                 ->make_index_ready(root,
                                    [build](std::size_t, std::size_t) {
                                      if (build->started.exchange(true)) return;
                                      { std::lock_guard lock(build->mutex); }
                                      build->changed.notify_all();
                                    },
                                    cancel)
                 .has_value();
    } catch (...) {
      made = false;
    }
    build->end(made);
  };
  try {
    // Not waited for once the turn is stopped: the build ends at its next file.
    (void)platform::runtime::blocking_pool().submit(std::move(body));
  } catch (...) {
    build->end(false);
  }
  return build;
}

// Follows whichever build of the folder runs (the turn's own, or one that
// held the folder's index lock first) until the turn's own has ended.
OwnBuildEnd wait_for_own_build(OwnBuild& build, const std::filesystem::path& root,
                               const platform::runtime::CancellationToken& cancel,
                               const std::function<void(watcher::BuildStep)>& on_progress) {
  platform::runtime::detail::CancelWake wake(&cancel, build.mutex, build.changed);
  for (;;) {
    if (watcher::wait_for_running_build(root, cancel, on_progress) == watcher::BuildWait::Stopped) {
      return OwnBuildEnd::Stopped;
    }
    std::unique_lock lock(build.mutex);
    // Between builds (before its own has begun, or behind another's lock)
    // the turn looks again once a tick; its own start and end wake it at once.
    const bool started_before = build.started.load();
    build.changed.wait_for(lock, watcher::BUILD_PROGRESS_TICK, [&] {
      return wake.cancelled() || build.ready.has_value() || (!started_before && build.started.load());
    });
    if (wake.cancelled()) return OwnBuildEnd::Stopped;
    if (build.ready) return *build.ready ? OwnBuildEnd::Ready : OwnBuildEnd::Failed;
  }
}

}  // namespace

// The folder's index must be ready before the turn's map reads it. A build
// already running (the window's, started when it opened the folder) is
// waited for; otherwise the turn builds it itself. Either way the person sees
// how far it has come, and Stop ends the wait at once.
StepEnd TurnLoop::wait_for_index_build() {
  if (!in_.workspace_root || platform::text::is_blank(*in_.workspace_root)) return std::nullopt;
  const std::filesystem::path root(std::string(platform::text::trim(*in_.workspace_root)));
  bool told = false;
  watcher::BuildStep last;
  auto tell = [&](std::string_view phase, watcher::BuildStep step) {
    told = true;
    Json body = base_body(route_.address);
    body["kind"] = INDEX_BUILD_ACTIVITY_KIND;
    body["phase"] = phase;
    body["turnId"] = turn_id_;
    body["current"] = step.current;
    body["total"] = step.total;
    stamp_workspace_root(body, in_.workspace_root);
    dispatch_notify(in_.app, *in_.bus, PREP_ACTIVITY_KIND, std::move(body), overlay_);
  };
  auto on_progress = [&](watcher::BuildStep step) {
    last = step;
    tell("running", step);
  };
  const auto waited = watcher::wait_for_running_build(root, in_.cancel, on_progress);
  if (waited == watcher::BuildWait::Stopped) return cancel_exit(true);
  bool ready = waited != watcher::BuildWait::Failed;
  // After a build that failed (its folder closed under it) the map would
  // build the index again itself, so the turn does it here, in sight.
  if (auto mint = in_.app.get<WorkspaceMapMint>()) {
    auto own = start_own_build(mint, root, in_.cancel);
    switch (wait_for_own_build(*own, root, in_.cancel, on_progress)) {
      case OwnBuildEnd::Stopped: return cancel_exit(true);
      case OwnBuildEnd::Ready: ready = true; break;
      case OwnBuildEnd::Failed: ready = false; break;
    }
  }
  // Nothing was built: the index was current.
  if (!told) return std::nullopt;
  // The map goes on without the index, as it does whenever a build fails.
  if (ready) {
    tell("done", {last.total, last.total});
  } else {
    tell("error", last);
  }
  return std::nullopt;
}

}  // namespace host_chat_turn::loop
