#pragma once

// The full index builds running in this process, by root, with how far each
// has come: a turn that needs a root's index while its build runs waits for
// it here, where it can show the build's progress and be stopped, instead of
// blocking on the root's index lock with nothing to show; and a folder that
// a window closes asks its build to stop.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/runtime/cancellation_token.hpp"

namespace workspace_files::watcher {

// A build's error when its folder was closed under it.
inline constexpr std::string_view INDEX_BUILD_STOPPED_TEXT = "The code index build stopped: its folder was closed.";

// How often a waiter looks at the build's progress; the build's end and a
// stop wake it at once.
inline constexpr std::chrono::milliseconds BUILD_PROGRESS_TICK{150};

struct BuildStep {
  std::size_t current = 0;
  std::size_t total = 0;
  friend bool operator==(const BuildStep&, const BuildStep&) = default;
};

// Marks a build of `root` as running for as long as it lives.
class RunningBuild {
 public:
  explicit RunningBuild(const std::filesystem::path& root);
  ~RunningBuild();
  RunningBuild(const RunningBuild&) = delete;
  RunningBuild& operator=(const RunningBuild&) = delete;

  void step(std::size_t current, std::size_t total);
  // The build ended with its index made; without this it counts as failed.
  void succeeded();

 private:
  std::string key_;
};

// Asks the build of `root` running now, if any, to stop at its next file;
// a build started later is not affected.
void stop_running_build(const std::filesystem::path& root);

// Whether the build running now under `lock_key` (the root's
// desktop_block_index_lock_key, worked out once by a build that asks after
// every file) was asked to stop.
bool running_build_stop_requested(std::string_view lock_key);

// Stopped: the waiter's token was cancelled (the build goes on).
enum class BuildWait { NoBuild, Finished, Failed, Stopped };

// Waits for the build of `root` that is running now, if any: `on_progress`
// gets the build's step when the wait begins and whenever it moved, once a
// BUILD_PROGRESS_TICK at most.
BuildWait wait_for_running_build(const std::filesystem::path& root, const platform::runtime::CancellationToken& token,
                                 const std::function<void(BuildStep)>& on_progress);

}  // namespace workspace_files::watcher
