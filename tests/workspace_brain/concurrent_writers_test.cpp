#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/brain_fixture.hpp"
#include "workspace_brain/journal/mutation_journal.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/turn_upsert.hpp"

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

// Two instances of the program on one history: each stores its own turns
// (the turn row, then every event as the turn grows), records its edits and
// saves a thread of its own, all at once. A writer that finds the other
// one writing waits for it; none fails as "database is locked".
class BrainTwoProcessWriters : public BrainTest {
 protected:
  static constexpr int PROCESS_ROUNDS = 60;

  // The errors one instance met over every round, one per line.
  std::string store_rounds(const std::string& who) {
    std::string errors;
    const auto note = [&](const char* what, const platform::Result<void>& done) {
      if (!done) errors += who + " " + what + ": " + done.error() + "\n";
    };
    const std::string thread = "thread-" + who;
    Json turn = {{"id", "turn-" + who}, {"userMessage", "go"}, {"rawEvents", Json::array()}};
    for (int round = 0; round < PROCESS_ROUNDS; ++round) {
      turn["rawEvents"].push_back(
          {{"id", who + "-" + std::to_string(round)}, {"type", "message"}, {"role", "assistant"}, {"content", "x"}});
      note("turn", workspace_brain::upsert_turn(db_path(), thread, turn));
      note("edit", workspace_brain::journal::record_mutation(
          db_path(), Json{{"id", who + "-edit-" + std::to_string(round)},
                          {"threadId", thread},
                          {"files", Json::array({{{"path", "/a.txt"}, {"beforeContent", ""},
                                                  {"afterContent", "a"}}})}}));
      note("thread", upsert_thread(db_path(), UpsertThreadArgs{Json{{"id", "side-" + who}, {"title", "T"}},
                                                               std::nullopt, std::nullopt}));
    }
    return errors;
  }
};

TEST_F(BrainTwoProcessWriters, EveryStoreOfBothInstancesLands) {
  ok(upsert_thread(db_path(), UpsertThreadArgs{Json{{"id", "thread-parent"}}, std::nullopt, std::nullopt}));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const std::string errors = store_rounds("child");
    std::size_t done = 0;
    while (done < errors.size()) {
      const ssize_t n = ::write(fds[1], errors.data() + done, errors.size() - done);
      if (n <= 0) ::_exit(2);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string errors = store_rounds("parent");
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    errors.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(errors, "");

  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events"), 2 * PROCESS_ROUNDS);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM workspace_mutations"), 2 * PROCESS_ROUNDS);
}

}  // namespace
