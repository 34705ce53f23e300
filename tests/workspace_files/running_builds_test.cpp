#include "workspace_files/watcher/running_builds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/runtime/cancellation_token.hpp"

namespace {

using namespace workspace_files::watcher;
using namespace std::chrono_literals;

// A build that moves and ends between two looks of its waiter (a small
// folder, a fast machine): the waiter still tells where it got to, so the
// chat's line does not read "done 0/0" for a build of 300 files.
TEST(RunningBuilds, ABuildThatEndsBetweenTwoLooksStillTellsItsLastStep) {
  for (const bool succeeded : {true, false}) {
    const std::filesystem::path root = succeeded ? "/running-builds-test/made" : "/running-builds-test/failed";
    std::optional<RunningBuild> build(std::in_place, root);
    std::mutex mutex;
    std::vector<BuildStep> told;
    auto waited = std::async(std::launch::async, [&] {
      return wait_for_running_build(root, platform::runtime::CancellationToken(), [&](BuildStep step) {
        std::lock_guard lock(mutex);
        told.push_back(step);
      });
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!told.empty()) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the waiter never told the first step";
      std::this_thread::sleep_for(1ms);
    }
    // Well inside one look: the step alone wakes no waiter, the end does.
    build->step(300, 300);
    if (succeeded) build->succeeded();
    build.reset();
    EXPECT_EQ(waited.get(), succeeded ? BuildWait::Finished : BuildWait::Failed);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), (BuildStep{0, 0}));
    EXPECT_EQ(told.back(), (BuildStep{300, 300})) << "succeeded: " << succeeded;
  }
}

}  // namespace
