// A turn's first store and its workspace map: the person's message reaches
// the chat's history while the map is still being drawn (on a large folder
// that is the tree's walk, on a busy disk the store's sync), and the first
// request still carries the map.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host_chat_turn/loop/workspace_map.hpp"
#include "loop_harness.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/turn_owner.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;
using namespace std::chrono_literals;

constexpr const char* MESSAGE = "Where is the login form drawn?";

// A map that holds its first mint until release(), as a walk of a large
// folder would.
class HeldMapMint final : public host_chat_turn::loop::WorkspaceMapMint {
 public:
  platform::Result<host_chat_turn::loop::WorkspaceMapMintResult> mint_workspace_map_result(
      const std::filesystem::path&, std::string_view, std::string_view,
      const host_chat_turn::loop::WorkspaceMapMintOpts&) const override {
    std::unique_lock lock(mutex_);
    if (!entered_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 20s, [this] { return released_; });
    }
    host_chat_turn::loop::WorkspaceMapMintResult result;
    result.file_tree = "WORKSPACE TREE\nsrc/login.ts";
    result.has_source_files = true;
    return result;
  }

  bool wait_entered() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return entered_; });
  }

  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  mutable bool released_ = false;
};

// The harness's turn as the history holds it now, once it is there.
std::optional<Json> wait_stored(const LoopHarness& h, std::chrono::milliseconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto stored = h.stored_turn(); stored && stored->value("id", "") == "turn_loop_1") return stored;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(TurnFirstStoreIntegration, TheMessageIsStoredWhileTheMapIsStillDrawn) {
  LoopHarness h;
  auto mint = std::make_shared<HeldMapMint>();
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(mint);
  h.server.push(loop_test::speech_reply("In src/login.ts."));
  ASSERT_TRUE(h.start(MESSAGE));
  ASSERT_TRUE(mint->wait_entered()) << "the turn never drew its map";

  // Before, the store waited for the map, so a slow walk and a slow sync
  // added up ahead of the first request.
  const auto stored = wait_stored(h, 5s);
  mint->release();
  ASSERT_TRUE(stored) << "the message was not stored until the map was drawn";
  EXPECT_NE(stored->dump().find(MESSAGE), std::string::npos) << stored->dump();
  EXPECT_TRUE(h.server.requests().empty()) << "the model was asked before the map was in";

  auto seal = h.seal();
  ASSERT_TRUE(seal) << "the turn never ended";
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body["messages"].dump().find("WORKSPACE TREE"), std::string::npos)
      << requests[0].body["messages"].dump().substr(0, 2000);
  ASSERT_TRUE(h.wait_turn_stored("turn_loop_1"));
  EXPECT_NE(h.stored_turn()->dump().find("In src/login.ts."), std::string::npos);
}

// The turn is stored running, this process its owner, by the time the
// start is answered: before its preparation call (a message of 100
// characters or more makes one) and before its folder's first index build,
// so another desktop on the home sees the chat taken at once.
TEST(TurnFirstStoreIntegration, TheTurnIsStoredRunningWithItsOwnerBeforeTheStartIsAnswered) {
  LoopHarness h;
  h.server.on(support::FakeModelServer::any(), support::FakeModelServer::Reply::no_answer());
  const std::string message(150, 'x');
  auto started = h.start(message);
  ASSERT_TRUE(started) << started.error();
  const auto stored = h.stored_turn();
  ASSERT_TRUE(stored) << "nothing was stored when the start was answered";
  EXPECT_EQ(stored->value("id", ""), "turn_loop_1");
  EXPECT_EQ(stored->value("status", ""), "running") << stored->dump();
  EXPECT_NE(stored->dump().find(message), std::string::npos);
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  ASSERT_TRUE(database);
  {
    auto brain = workspace_brain::open(*database);
    ASSERT_TRUE(brain) << brain.error();
    auto owner = brain->query("SELECT owner_process_space FROM turns WHERE id = 'turn_loop_1'");
    ASSERT_TRUE(owner);
    auto row = owner->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(owner->column_optional_text(0).value(), workspace_brain::this_process_owner());
  }

  ASSERT_TRUE(h.wait_requests(1)) << "the turn never asked the model";
  ASSERT_TRUE(h.stop());
  ASSERT_TRUE(h.seal());
  ASSERT_TRUE(h.wait_turn_stored("turn_loop_1"));
}

}  // namespace
