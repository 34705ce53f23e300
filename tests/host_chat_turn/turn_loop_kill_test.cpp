// A turn whose process dies mid-way keeps what it did: the test binary runs
// itself again as a child that starts a turn against this process's fake
// model server, kills it with SIGKILL while its second wake is streaming, and
// reads the brain file the child left behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "loop_harness.hpp"

namespace {

using loop_test::call_chunk;
using loop_test::finish_chunk;
using loop_test::LoopHarness;
using loop_test::text_chunk;
using platform::Json;
using support::FakeModelServer;

constexpr const char* CHILD_ENDPOINT_VARIABLE = "VV_TEST_KILLED_TURN_ENDPOINT";
constexpr const char* CHILD_REPORT_VARIABLE = "VV_TEST_KILLED_TURN_REPORT";

// The child's side: only runs when the parent names an endpoint. It reports
// where its brain file and home are, starts the turn and waits to be killed.
TEST(TurnLoopKilledChild, RunsATurnUntilKilled) {
  const char* endpoint = std::getenv(CHILD_ENDPOINT_VARIABLE);
  const char* report = std::getenv(CHILD_REPORT_VARIABLE);
  if (endpoint == nullptr || report == nullptr) GTEST_SKIP() << "run by KillingTheProcessKeepsTheFirstWake";
  LoopHarness h;
  Json llm = h.llm();
  llm["endpoint"] = endpoint;
  ASSERT_TRUE(h.start("Look around", Json{{"llm", llm}}));
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  ASSERT_TRUE(database);
  {
    std::ofstream out(std::string(report) + ".part");
    out << database->string() << "\n" << h.turn.home.root().string() << "\n";
  }
  std::filesystem::rename(std::string(report) + ".part", report);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  ADD_FAILURE() << "the parent never killed this process";
}

TEST(TurnLoopKillIntegration, KillingTheProcessKeepsTheFirstWake) {
  support::TempDir scratch("vv-killed-turn");
  FakeModelServer server;
  // Wake 1 answers with text and a call; wake 2 streams a little, then hangs.
  server.push(FakeModelServer::Reply::sse(
      {text_chunk("Looking around first."),
       call_chunk(0, "call_look", "workspace_query", Json{{"query", "entry point"}}.dump()),
       finish_chunk("tool_calls")}));
  server.push(FakeModelServer::Reply::sse({text_chunk("Still")}, false).then_hang());

  const std::string report = (scratch.path() / "report").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(CHILD_ENDPOINT_VARIABLE, server.endpoint().c_str(), 1);
    ::setenv(CHILD_REPORT_VARIABLE, report.c_str(), 1);
    ::execl("/proc/self/exe", "host_chat_turn_tests", "--gtest_filter=TurnLoopKilledChild.RunsATurnUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // The second wake's request means the first wake and its round are done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t wakes = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    wakes = 0;
    for (const auto& request : server.requests()) {
      wakes += request.streamed() && request.body.value("messages", Json::array()).size() > 1;
    }
    if (wakes >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(wakes, 2u) << "the child did not reach its second wake";
  ASSERT_TRUE(WIFSIGNALED(status));

  std::ifstream in(report);
  std::string database;
  std::string child_home;
  ASSERT_TRUE(std::getline(in, database) && std::getline(in, child_home)) << "the child left no report";
  auto thread = workspace_brain::load_thread(database, loop_test::THREAD);
  std::error_code ignored;
  std::filesystem::remove_all(child_home, ignored);
  ASSERT_TRUE(thread) << thread.error();
  ASSERT_TRUE(*thread);
  const Json& turns = (**thread)["turns"];
  ASSERT_TRUE(turns.is_array() && !turns.empty()) << (**thread).dump(2);
  const std::string stored = turns.back().dump();
  EXPECT_NE(stored.find("Looking around first."), std::string::npos) << stored;
  EXPECT_NE(stored.find("call_look"), std::string::npos) << stored;
}

}  // namespace
