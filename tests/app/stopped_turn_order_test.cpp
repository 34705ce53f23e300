// A turn stopped while its answer floods in seals before its record is
// stored. Whatever reads or rewrites the chat next (the next message, a
// feed load, a rewind, a fork, the program's way out) must still find that
// turn stored first, with its partial answer. The stopped turn's store is
// kept pending until the next step is under way: by holding every worker of
// the pool that runs it (for the next turn and the way out, which need no
// pool worker to start), or by holding the history file's write lock (for
// the history commands, which run on that pool).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_services.hpp"
#include "host_chat_turn/loop_harness.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/sqlite/connection.hpp"
#include "program_exit.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_commands/workspace_command_registration.hpp"

namespace {

using namespace std::chrono_literals;
using loop_test::LoopHarness;
using loop_test::THREAD;
using platform::Json;
using support::FakeModelServer;

constexpr std::string_view PARTIAL = "Halfway through the plan:";
// Long enough for the step under test to have read what it reads.
constexpr auto STORE_HELD = 400ms;

app_shell::CommandTable workspace_commands_table() {
  app_shell::CommandTable table;
  auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
  services->brain = std::make_shared<app::BrainStoreDataFolders>();
  EXPECT_TRUE(workspace_commands::register_workspace_commands(table, services));
  return table;
}

// An answer that keeps pouring in until the turn is stopped.
FakeModelServer::Reply flooding_answer() {
  std::vector<Json> events{loop_test::text_chunk(std::string(PARTIAL) + "\n")};
  for (int line = 0; line < 400; ++line) events.push_back(loop_test::text_chunk(std::string(255, 'a') + "\n"));
  return FakeModelServer::Reply::sse(events, false).then_hang();
}

// Every worker of the blocking pool kept busy until let go: a store
// submitted meanwhile waits, as a slow one would.
class BusyPool {
 public:
  BusyPool() : gate_(release_.get_future().share()) {
    auto& pool = platform::runtime::blocking_pool();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      held_.push_back(pool.submit([this, gate = gate_] {
        ++busy_;
        gate.wait();
      }));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (busy_ < pool.size() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  BusyPool(const BusyPool&) = delete;
  BusyPool& operator=(const BusyPool&) = delete;
  ~BusyPool() { let_go(); }

  bool all_busy() const { return busy_ == held_.size(); }
  void let_go() {
    if (let_go_) return;
    let_go_ = true;
    release_.set_value();
    for (auto& held : held_) held.wait();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> gate_;
  std::vector<std::future<void>> held_;
  std::atomic<std::size_t> busy_{0};
  bool let_go_ = false;
};

struct StoppedTurnProgram {
  LoopHarness h{{}, true, false, workspace_commands_table()};
  std::filesystem::path database;
  std::optional<platform::sqlite::Connection> writer;
  // Declared last, so that it lets the pool go before anything else goes.
  std::optional<BusyPool> busy;

  StoppedTurnProgram() {
    auto registry = h.turn.app.state->get<app_shell::AppRegistry>();
    EXPECT_TRUE(registry);
    if (registry) (**registry->windows.lock())["main"].workspace_root = h.root;
    auto path = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
    EXPECT_TRUE(path);
    if (path) database = *path;
  }

  app_shell::CommandReply call(std::string name, Json args) { return h.turn.invoke("main", std::move(name), std::move(args)); }

  enum class Hold { pool, history_file };

  // Starts the turn, waits until its answer shows, holds its store back and
  // stops the turn; returns once the window has its seal.
  ::testing::AssertionResult stop_with_the_store_held(const std::string& turn_id, Hold hold) {
    h.server.push(flooding_answer());
    const std::size_t sealed_before = seals();
    if (!h.start("Plan the release", Json{{"turnId", turn_id}})) return ::testing::AssertionFailure() << "no start";
    if (!wait_for([&] { return loop_test::shown_answer(h.feed_deltas()).find(PARTIAL) != std::string::npos; })) {
      return ::testing::AssertionFailure() << "the answer never showed";
    }
    if (hold == Hold::pool) {
      busy.emplace();
      if (!busy->all_busy()) return ::testing::AssertionFailure() << "the pool was never all busy";
    } else {
      auto opened = platform::sqlite::Connection::open(database);
      if (!opened) return ::testing::AssertionFailure() << opened.error().message;
      writer.emplace(std::move(*opened));
      if (auto locked = writer->execute("BEGIN IMMEDIATE"); !locked) {
        return ::testing::AssertionFailure() << locked.error().message;
      }
    }
    if (!h.stop()) return ::testing::AssertionFailure() << "the stop failed";
    if (!wait_for([&] { return seals() > sealed_before; })) return ::testing::AssertionFailure() << "no seal";
    return ::testing::AssertionSuccess();
  }

  void let_the_store_through() {
    if (busy) busy->let_go();
    if (writer) (void)writer->execute("ROLLBACK");
    writer.reset();
  }

  // Runs `step` while the stopped turn's store is held, then lets it land.
  template <class Step>
  auto with_the_store_pending(Step step) {
    auto running = std::async(std::launch::async, std::move(step));
    std::this_thread::sleep_for(STORE_HELD);
    let_the_store_through();
    return running.get();
  }

  std::size_t seals() {
    std::size_t count = 0;
    for (const auto& event : h.events()) {
      count += event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn";
    }
    return count;
  }

  Json stored_thread() {
    auto thread = workspace_brain::load_thread(database, THREAD);
    return thread && *thread ? **thread : Json::object();
  }

  static bool wait_for(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

std::vector<std::string> turn_ids(const Json& thread) {
  std::vector<std::string> ids;
  for (const Json& turn : thread.value("turns", Json::array())) ids.push_back(turn.value("id", ""));
  return ids;
}

bool holds_the_partial_answer(const Json& turn) {
  for (const Json& row : turn.value("rawEvents", Json::array())) {
    if (row.value("role", "") == "assistant" && row.value("content", "").find(PARTIAL) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(StoppedTurnOrderIntegration, TheNextMessageFollowsTheStoppedTurnAndCarriesItsPartialAnswer) {
  StoppedTurnProgram p;
  ASSERT_TRUE(p.stop_with_the_store_held("turn_stopped", StoppedTurnProgram::Hold::pool));
  p.h.server.push(loop_test::speech_reply("Carrying on."));
  const std::size_t asked_before = p.h.wake_requests().size();
  auto started = p.with_the_store_pending([&] { return p.h.start("Go on", Json{{"turnId", "turn_next"}}); });
  ASSERT_TRUE(started) << started.error();
  auto sealed = p.h.seal(20s, "turn_next");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->value("status", ""), "turn_complete");

  const auto asked = p.h.wake_requests();
  ASSERT_GT(asked.size(), asked_before);
  EXPECT_NE(asked[asked_before].body.dump().find(PARTIAL), std::string::npos)
      << "the next request does not carry the stopped turn's answer";

  const Json thread = p.stored_thread();
  EXPECT_EQ(turn_ids(thread), (std::vector<std::string>{"turn_stopped", "turn_next"}));
  const Json& stopped = thread["turns"][0];
  EXPECT_EQ(stopped.value("status", ""), "cancelled") << stopped.dump().substr(0, 600);
  EXPECT_TRUE(holds_the_partial_answer(stopped)) << stopped.dump().substr(0, 600);
}

// The window's history commands right after the Stop: each sees the stopped
// turn as it ended, and a rewind past it is not undone by its store.
TEST(StoppedTurnOrderIntegration, HistoryCommandsRightAfterTheStopSeeTheStoppedTurnStored) {
  struct Case {
    const char* name;
    bool with_a_turn_before;
    std::function<std::string(StoppedTurnProgram&)> step;  // what the step saw, as text
    std::function<void(StoppedTurnProgram&, const std::string&)> expect;
  };
  const Case cases[] = {
      {"feed load", false,
       [](StoppedTurnProgram& p) {
         auto feed = p.call("virelo_desktop_brain_load_feed", Json{{"threadId", THREAD}});
         return feed ? feed->dump() : feed.error();
       },
       [](StoppedTurnProgram&, const std::string& feed) {
         EXPECT_NE(feed.find(PARTIAL), std::string::npos) << feed.substr(0, 600);
       }},
      {"fork", false,
       [](StoppedTurnProgram& p) {
         auto fork = p.call("virelo_desktop_brain_create_thread",
                            Json{{"args", {{"folder", p.h.root.string()}, {"forkFromThreadId", THREAD}}}});
         return fork ? fork->dump() : fork.error();
       },
       [](StoppedTurnProgram&, const std::string& fork) {
         EXPECT_NE(fork.find(PARTIAL), std::string::npos) << fork.substr(0, 600);
         EXPECT_NE(fork.find("cancelled"), std::string::npos) << fork.substr(0, 600);
       }},
      {"rewind to the turn before", true,
       [](StoppedTurnProgram& p) {
         // As the window rewinds: the chat as stored, cut after the turn.
         auto stored = p.call("virelo_desktop_brain_load_thread", Json{{"threadId", THREAD}});
         if (!stored) return stored.error();
         Json kept = Json::array();
         for (const Json& turn : stored->value("turns", Json::array())) {
           kept.push_back(turn);
           if (turn.value("id", "") == "turn_before") break;
         }
         auto cut = p.call("virelo_desktop_brain_truncate_thread", Json{{"args", {{"threadId", THREAD}, {"turns", kept}}}});
         return cut ? cut->dump() : cut.error();
       },
       [](StoppedTurnProgram& p, const std::string&) {
         // The stopped turn's store has long landed once the chat is idle.
         EXPECT_TRUE(p.h.wait_window_unbound());
         EXPECT_EQ(turn_ids(p.stored_thread()), (std::vector<std::string>{"turn_before"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoppedTurnProgram p;
    if (c.with_a_turn_before) {
      p.h.server.push(loop_test::speech_reply("First answer."));
      ASSERT_TRUE(p.h.start("First", Json{{"turnId", "turn_before"}}));
      ASSERT_TRUE(p.h.seal(20s, "turn_before"));
      ASSERT_TRUE(p.h.wait_window_unbound());
    }
    ASSERT_TRUE(p.stop_with_the_store_held("turn_stopped", StoppedTurnProgram::Hold::history_file));
    const std::string seen = p.with_the_store_pending([&] { return c.step(p); });
    c.expect(p, seen);
  }
}

// Every worker of the pool busy (history commands that wait for this very
// store take them): the stopped turn's own thread makes the store.
TEST(StoppedTurnOrderIntegration, TheStoppedTurnIsStoredWhileEveryPoolWorkerIsBusy) {
  StoppedTurnProgram p;
  ASSERT_TRUE(p.stop_with_the_store_held("turn_stopped", StoppedTurnProgram::Hold::pool));
  EXPECT_TRUE(StoppedTurnProgram::wait_for([&] {
    const Json thread = p.stored_thread();
    return !thread.value("turns", Json::array()).empty() &&
           thread["turns"][0].value("status", "") == "cancelled" && holds_the_partial_answer(thread["turns"][0]);
  })) << p.stored_thread().dump().substr(0, 600);
  p.let_the_store_through();
}

// SIGTERM and quit take this way out: it returns only once the stopped
// turn is stored, so the next start finds it as it ended.
TEST(StoppedTurnOrderIntegration, QuitRightAfterTheStopStillStoresTheStoppedTurn) {
  StoppedTurnProgram p;
  ASSERT_TRUE(p.stop_with_the_store_held("turn_stopped", StoppedTurnProgram::Hold::pool));
  const auto unfinished = p.with_the_store_pending(
      [&] { return app::shut_down_program(p.h.turn.handle(), app::ExitOptions{.refuse_later_tasks = false}); });
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();

  const Json thread = p.stored_thread();
  ASSERT_EQ(turn_ids(thread), (std::vector<std::string>{"turn_stopped"}));
  const Json& stopped = thread["turns"][0];
  EXPECT_EQ(stopped.value("status", ""), "cancelled") << stopped.dump().substr(0, 600);
  EXPECT_TRUE(stopped.value("completedAt", Json()).is_string()) << stopped.dump().substr(0, 600);
  EXPECT_TRUE(holds_the_partial_answer(stopped)) << stopped.dump().substr(0, 600);
}

}  // namespace
