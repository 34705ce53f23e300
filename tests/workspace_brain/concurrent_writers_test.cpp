#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "support/brain_fixture.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

constexpr int ROUNDS = 100;

// Writers that read the file before they write, started together on one
// file: each must wait its turn for the write lock instead of failing as
// busy when another writer took it between its read and its write.
class BrainConcurrentWriters : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    // A turn with a stored trace, so that a fork reads before it writes.
    ok(upsert_thread(db_path(), UpsertThreadArgs{Json::parse(R"({"id": "src", "title": "Work", "turns": [
        {"id": "turn-1", "userMessage": "hi", "modelCallTraces": [{"messageCount": 1}]}]})"),
                                                  std::nullopt, std::nullopt}));
    source_ = *value_of(load_thread(db_path(), "src"));
  }

  // Runs every writer ROUNDS times, all at once; the errors they met.
  std::vector<std::string> run_together(const std::vector<std::function<platform::Result<void>(int)>>& writers) {
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (const auto& writer : writers) {
      threads.emplace_back([&, writer] {
        for (int round = 0; round < ROUNDS; ++round) {
          if (auto done = writer(round); !done) {
            std::lock_guard lock(mutex);
            errors.push_back(done.error());
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return errors;
  }

  std::function<platform::Result<void>(int)> meta_writer(std::string key) {
    return [this, key](int round) -> platform::Result<void> {
      Json patch = {{"id", "src"}, {"metadata", {{key, round}}}};
      VV_TRY(update_thread_meta(db_path(), patch));
      return {};
    };
  }

  std::function<platform::Result<void>(int)> forker() {
    return [this](int) -> platform::Result<void> {
      VV_TRY(create_thread(db_path(), CreateThreadArgs{"/w", std::nullopt, std::nullopt}, source_));
      return {};
    };
  }

  Json source_;
};

TEST_F(BrainConcurrentWriters, MetadataWritersAllLandAndNoKeyIsLost) {
  EXPECT_EQ(run_together({meta_writer("a"), meta_writer("b")}), std::vector<std::string>{});
  const Json stored = *value_of(load_thread(db_path(), "src"));
  EXPECT_EQ(stored["metadata"], (Json{{"a", ROUNDS - 1}, {"b", ROUNDS - 1}}));
}

TEST_F(BrainConcurrentWriters, ForkingWritersAllLand) {
  EXPECT_EQ(run_together({forker(), forker()}), std::vector<std::string>{});
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 1 + 2 * ROUNDS);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_traces"), 1 + 2 * ROUNDS);
}

}  // namespace
