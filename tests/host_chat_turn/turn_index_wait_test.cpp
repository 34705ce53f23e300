// A message sent while the folder's first index build still runs: the turn
// waits for that build, the chat shows how far it has come, and Stop ends the
// wait at once, with the build still going. A real build of the folder runs
// beside the turn, held part-way by its own progress callback.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "host_chat_turn/loop/code_index_map_mint.hpp"
#include "loop_harness.hpp"
#include "workspace_files/watcher/running_builds.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;
using namespace std::chrono_literals;

constexpr std::size_t FILES = 40;
// Must not exceed FILES or FRESH_FILES: the hold waits for a progress report of exactly this
// count, and with fewer files it would never come.
constexpr std::size_t HELD_AT = 7;

// The folder's build on a thread of its own, held after HELD_AT files until
// release().
class HeldBuild {
 public:
  // Works out the index path from the root's block cache directory, then starts the build at once.
  // The thread uses this object's members through this, so the object must outlive it; the
  // destructor sees to that by joining.
  explicit HeldBuild(const std::filesystem::path& root) {
    auto cache = workspace_brain::workspace_block_cache_dir_for_root(root);
    EXPECT_TRUE(cache) << cache.error();
    const auto database = *cache / std::string(code_index::store::INDEX_FILE_NAME);
    thread_ = std::thread([this, root, database] {
      // The build calls this progress callback on its own thread, so blocking here stops the build
      // itself. Counts other than HELD_AT pass straight through.
      result_ = code_index::store::ensure_workspace_index_ready(root, database, [this](std::size_t current, std::size_t) {
        std::unique_lock lock(mutex_);
        if (current == HELD_AT) {
          held_ = true;
          changed_.notify_all();
          // There is no timeout, so the build stays put until release(). The predicate also covers
          // a release() that came before the hold: the wait then returns at once.
          changed_.wait(lock, [this] { return released_; });
        }
      });
    });
  }
  // Releasing first matters when a failed assertion leaves the test early: joining a thread still
  // held would hang. The joinable check covers a test that already called finish().
  ~HeldBuild() {
    release();
    if (thread_.joinable()) thread_.join();
  }

  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Lets the build run on and waits for its end. The join puts the thread's write of result_
  // before the read here, which is why no lock is taken. Call it once, as a thread can't be joined
  // twice.
  platform::Result<void> finish() {
    release();
    thread_.join();
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  platform::Result<void> result_;
  std::thread thread_;
};

// The index build lines the window was sent, as "phase current/total".
std::vector<std::string> index_notices(LoopHarness& h) {
  // Keeps only notify events whose action is prep_activity and whose body kind is index_build. A
  // body with phase "running", current 7 and total 40 becomes "running 7/40"; a missing count
  // shows as -1. Each line kept is also checked to belong to this thread and turn, so polling
  // repeats that check.
  std::vector<std::string> out;
  for (const auto& event : h.events()) {
    if (event.name != turn_bus::NOTIFY_EVENT || event.payload.value("action", "") != "prep_activity") continue;
    const Json& body = event.payload["body"];
    if (body.value("kind", "") != "index_build") continue;
    EXPECT_EQ(body.value("threadId", ""), loop_test::THREAD) << body.dump();
    EXPECT_EQ(body.value("turnId", ""), "turn_loop_1") << body.dump();
    out.push_back(body.value("phase", "") + " " + std::to_string(body.value("current", -1)) + "/" +
                  std::to_string(body.value("total", -1)));
  }
  return out;
}

// Reads the whole event list again on each pass, so a notice sent before the call counts too.
// Gives up with false after 10 seconds.
bool wait_notice(LoopHarness& h, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto seen = index_notices(h);
    if (std::find(seen.begin(), seen.end(), wanted) != seen.end()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The files are written before the test body runs, so a HeldBuild started there finds all 40 and
// its notices carry that total.
struct IndexWaitTest : ::testing::Test {
  LoopHarness h;
  void SetUp() override {
    for (std::size_t i = 0; i < FILES; ++i) {
      // For i = 3 this writes module_3.py with a function f3 that returns 3, the one the tests'
      // message asks about. The unnamed stream closes at the end of the statement, so the file is
      // complete before any build reads it.
      std::ofstream(h.root / ("module_" + std::to_string(i) + ".py")) << "def f" << i << "():\n    return " << i << "\n";
    }
  }
};

TEST_F(IndexWaitTest, StopEndsTheWaitAtOnceWhileTheBuildGoesOn) {
  // Started and held before the message is sent, so the turn is sure to meet a running build. As a
  // local it is destroyed before the fixture's harness, so its thread has ended while the folder's
  // owner still exists.
  HeldBuild build(h.root);
  ASSERT_TRUE(build.wait_held());
  h.server.push(loop_test::speech_reply("never asked"));
  auto started = h.start("Where is f3?");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(wait_notice(h, "running " + std::to_string(HELD_AT) + "/" + std::to_string(FILES)))
      << "the chat was not shown the build's progress";

  // Taken before the stop call, so the two-second limit covers both the stop and the sealing of
  // the turn.
  const auto pressed = std::chrono::steady_clock::now();
  auto stopped = h.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  auto seal = h.seal();
  ASSERT_TRUE(seal) << "the stopped turn never ended";
  // Without the wait's own stop the turn sat on the index lock until the
  // build ended, which here is never.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
  EXPECT_EQ(seal->value("status", ""), "cancelled") << seal->dump();
  EXPECT_TRUE(h.wake_requests().empty());
  // The build is let go only here, after the turn has sealed. Its success shows that stopping the
  // turn did not cancel a build the turn was merely waiting for.
  EXPECT_TRUE(build.finish());
}

TEST_F(IndexWaitTest, ATurnGoesOnToTheModelOnceTheBuildIsDone) {
  HeldBuild build(h.root);
  ASSERT_TRUE(build.wait_held());
  h.server.push(loop_test::speech_reply("It is in module_3.py."));
  auto started = h.start("Where is f3?");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(wait_notice(h, "running " + std::to_string(HELD_AT) + "/" + std::to_string(FILES)));
  // The build is still held at 7 of 40 here, so a request by now would mean the turn had not
  // waited.
  EXPECT_TRUE(h.wake_requests().empty()) << "the turn asked the model before the index was built";

  ASSERT_TRUE(build.finish());
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();
  auto notices = index_notices(h);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "done " + std::to_string(FILES) + "/" + std::to_string(FILES));
  EXPECT_EQ(h.wake_requests().size(), 1u);
}

TEST_F(IndexWaitTest, ABuildThatFailsIsSaidSoAndTheTurnGoesOn) {
  HeldBuild build(h.root);
  ASSERT_TRUE(build.wait_held());
  h.server.push(loop_test::speech_reply("It is in module_3.py."));
  auto started = h.start("Where is f3?");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(wait_notice(h, "running " + std::to_string(HELD_AT) + "/" + std::to_string(FILES)));

  // The folder closed under its build.
  workspace_files::watcher::stop_running_build(h.root);
  // The stop was asked for while the callback held the build, so the build can act on it only once
  // finish() releases it. It then ends in an error instead of indexing the remaining files.
  auto ended = build.finish();
  EXPECT_FALSE(ended);
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();
  auto notices = index_notices(h);
  ASSERT_FALSE(notices.empty());
  // The closing line keeps the last count reached, 7/40, under the phase "error". The seal above
  // is still turn_complete: a failed index build does not fail the turn.
  EXPECT_EQ(notices.back(), "error " + std::to_string(HELD_AT) + "/" + std::to_string(FILES));
}

// A folder no build has started on (opened by the peer server or the command
// line, or a message sent at once): the turn builds its index itself, in
// sight, before it asks the model anything.
constexpr std::size_t FRESH_FILES = 300;

// Writes the files and works out where the index will be, but builds nothing, so each test decides
// whether an index exists before its turn starts.
struct OwnBuildTest : ::testing::Test {
  LoopHarness h;
  std::filesystem::path index_file;
  void SetUp() override {
    for (std::size_t i = 0; i < FRESH_FILES; ++i) {
      std::ofstream(h.root / ("unit_" + std::to_string(i) + ".ts"))
          << "export function unit" << i << "(value: number): number {\n  return value + " << i << ";\n}\n";
    }
    auto cache = workspace_brain::workspace_block_cache_dir_for_root(h.root);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // index_file.
    ASSERT_TRUE(cache) << cache.error();
    index_file = *cache / std::string(code_index::store::INDEX_FILE_NAME);
  }
};

TEST_F(OwnBuildTest, TheTurnShowsItsOwnBuildBeforeItsFirstModelRequest) {
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(
      std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
  // What the window had been told when the model was first asked.
  std::mutex mutex;
  // Left empty until a request comes, which tells "never asked" apart from "asked before any
  // notice was shown".
  std::optional<std::vector<std::string>> at_first_request;
  h.server.on(
      [&](const support::FakeModelServer::Request&) {
        // The matcher runs as a request arrives, before its reply, so this captures what the
        // window had been told by then. Later requests leave the first snapshot alone, and
        // returning true gives every request the same reply.
        auto seen = index_notices(h);
        std::lock_guard lock(mutex);
        if (!at_first_request) at_first_request = std::move(seen);
        return true;
      },
      loop_test::speech_reply("It is in unit_3.ts."));
  auto started = h.start("Where is unit3?");
  ASSERT_TRUE(started) << started.error();
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();

  // Held to the end of the test because shown refers to the vector inside at_first_request rather
  // than to a copy.
  std::lock_guard lock(mutex);
  ASSERT_TRUE(at_first_request) << "the model was never asked";
  const std::vector<std::string>& shown = *at_first_request;
  ASSERT_GE(shown.size(), 2u) << "the chat was not shown the build";
  EXPECT_TRUE(shown.front().starts_with("running ")) << shown.front();
  EXPECT_EQ(shown.back(), "done " + std::to_string(FRESH_FILES) + "/" + std::to_string(FRESH_FILES));
  // Compares the full list after the seal with the snapshot: a single notice sent after the first
  // request would make them differ.
  EXPECT_EQ(index_notices(h), shown) << "the build was still told of after the model was asked";
  EXPECT_TRUE(std::filesystem::exists(index_file));
}

// The real map, whose build is held after HELD_AT files until released; it
// keeps how the build ended.
class HeldOwnBuildMint final : public host_chat_turn::loop::WorkspaceMapMint {
 public:
  platform::Result<host_chat_turn::loop::WorkspaceMapMintResult> mint_workspace_map_result(
      const std::filesystem::path& root, std::string_view user_text, std::string_view assistant_text,
      const host_chat_turn::loop::WorkspaceMapMintOpts& opts) const override {
    // Drawing the map is passed on unheld; only the index build below is stopped part-way.
    return real_.mint_workspace_map_result(root, user_text, assistant_text, opts);
  }
  platform::Result<void> make_index_ready(const std::filesystem::path& root, const IndexProgress& progress,
                                          const platform::runtime::CancellationToken& stop) const override {
    auto made = real_.make_index_ready(
        root,
        [&](std::size_t current, std::size_t total) {
          // Passed on before the hold, so the chat can show "running 7/300" while the build stands
          // still. In the other order the test would wait in vain for that line. The lock comes
          // after it, so the mutex is not held while the turn's own callback runs.
          progress(current, total);
          std::unique_lock lock(mutex_);
          if (current != HELD_AT) return;
          held_ = true;
          changed_.notify_all();
          // Waits for release() alone and does not look at the stop token, so the build stays
          // stuck even after Stop. That is what lets the test show that the turn ends without it.
          changed_.wait(lock, [this] { return released_; });
        },
        stop);
    std::lock_guard lock(mutex_);
    // Kept for the test's thread, which has no other way to the result: it is returned to the
    // turn, and the turn may have ended by then.
    ended_ = made;
    changed_.notify_all();
    return made;
  }

  bool wait_held() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return held_; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Empty means the build had not ended within 10 seconds. Otherwise the inner result tells
  // whether it succeeded or with which error it stopped.
  std::optional<platform::Result<void>> wait_ended() const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return ended_.has_value(); });
    return ended_;
  }

 private:
  host_chat_turn::loop::CodeIndexWorkspaceMapMint real_;
  // Mutable because the interface's methods are const, yet they have to lock and to record the
  // hold and the ending.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
  mutable bool released_ = false;
  mutable std::optional<platform::Result<void>> ended_;
};

TEST_F(OwnBuildTest, StopDuringTheTurnsOwnBuildEndsTheTurnAtOnceAndTheBuild) {
  auto mint = std::make_shared<HeldOwnBuildMint>();
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(mint);
  h.server.push(loop_test::speech_reply("never asked"));
  auto started = h.start("Where is unit3?");
  ASSERT_TRUE(started) << started.error();
  const bool held = mint->wait_held();
  // If the wait timed out, a build reaching the hold later would block for good, so it is released
  // before the assertion leaves the test.
  if (!held) mint->release();
  ASSERT_TRUE(held) << "the turn did not build the index";
  ASSERT_TRUE(wait_notice(h, "running " + std::to_string(HELD_AT) + "/" + std::to_string(FRESH_FILES)))
      << "the chat was not shown the build's progress";

  const auto pressed = std::chrono::steady_clock::now();
  auto stopped = h.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  auto seal = h.seal();
  // The build is still held here: the stopped turn does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
  // Comes after the time is measured, so the build is still held during the measurement, and
  // before the seal is asserted, so a missing seal does not leave the build stuck.
  mint->release();
  ASSERT_TRUE(seal) << "the stopped turn never ended";
  EXPECT_EQ(seal->value("status", ""), "cancelled") << seal->dump();
  EXPECT_TRUE(h.server.requests().empty());

  // Once released, the build meets the turn's stop and ends with the stopped text, leaving no
  // index file behind. Unlike a build the turn only waits for, its own build ends with it.
  auto ended = mint->wait_ended();
  ASSERT_TRUE(ended) << "the build went on after the turn was stopped";
  ASSERT_FALSE(*ended) << "the build ran to its end after the turn was stopped";
  EXPECT_EQ(ended->error(), workspace_files::watcher::INDEX_BUILD_STOPPED_TEXT);
  EXPECT_FALSE(std::filesystem::exists(index_file));
}

TEST_F(OwnBuildTest, AnIndexAlreadyCurrentIsNotShown) {
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(
      std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
  // Builds the index in full before the turn starts, so the turn has nothing left to build and
  // sends no index notice, not even a "done" line.
  ASSERT_TRUE(code_index::store::ensure_workspace_index_ready(h.root, index_file));
  h.server.push(loop_test::speech_reply("Hello."));
  auto started = h.start("Hi");
  ASSERT_TRUE(started) << started.error();
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();
  EXPECT_TRUE(index_notices(h).empty());
}

// The folder has its 40 files, but no HeldBuild is started and no CodeIndexWorkspaceMapMint is set
// up here, so the turn goes to the model without an index notice.
TEST_F(IndexWaitTest, NoBuildRunningMeansNoLineAndNoWait) {
  h.server.push(loop_test::speech_reply("Hello."));
  auto started = h.start("Hi");
  ASSERT_TRUE(started) << started.error();
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();
  EXPECT_TRUE(index_notices(h).empty());
}

}  // namespace
