// A keeper ends what it holds once the program that started it has gone,
// however it went: a real process tree (a shell, its background child and a
// child that began a session of its own) below a keeper started by a
// program that is then killed with SIGKILL, or that exits without a word.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/keeper.hpp"
#include "platform/process/tree.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* HELPER_OUT = "VV_KEEPER_TEST_HELPER_OUT";
constexpr const char* HELPER_ENDS = "VV_KEEPER_TEST_HELPER_ENDS";

// Not a test of its own: the program the tests below start and end. It
// starts a keeper over a shell that leaves a background child and a child in
// a session of its own, writes the pids it knows of, and then waits to be
// killed (or exits at once, as a program that ends without cleaning up).
TEST(ProcessKeeperHelper, HoldsAKeptTree) {
  const char* out = std::getenv(HELPER_OUT);
  if (out == nullptr) GTEST_SKIP() << "run by the keeper tests only";
  const std::string pids = std::string(out) + ".pids";
  const std::string script = "sleep 300 & echo $! > '" + pids + "'; setsid sleep 300 & echo $! >> '" + pids +
                             "'; echo $$ >> '" + pids + "'; exec sleep 300";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
  platform::process::KeptProgram kept;
  kept.label = "sh";
  kept.program = "/bin/sh";
  kept.argv = argv;
  kept.envp = environ;
  kept.dir = "/";
  kept.stdio[0] = 0;
  kept.stdio[1] = 2;
  kept.stdio[2] = 2;
  auto started = platform::process::start_process_keeper(kept);
  ASSERT_TRUE(started) << started.error();
  {
    std::ofstream keeper(out);
    keeper << started->keeper.pid << '\n';
  }
  if (std::getenv(HELPER_ENDS) != nullptr) {
    // Ends only once the test has seen the whole tree alive (its go file),
    // so a loaded machine never lets the tree go before it was looked at.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(std::string(out) + ".go") && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::_Exit(0);
  }
  std::this_thread::sleep_for(std::chrono::seconds(120));
}

bool alive(pid_t pid) {
  const auto stat = platform::process::read_process_stat(pid);
  return stat && stat->state != 'Z';
}

std::vector<pid_t> read_pids(const fs::path& file, std::size_t count, Clock::time_point until) {
  std::vector<pid_t> pids;
  while (Clock::now() < until) {
    pids.clear();
    std::ifstream in(file);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pids;
}

struct Ending {
  std::string name;
  bool killed;  // else the program exits by itself
};

TEST(ProcessKeeper, WhatAKeeperHoldsEndsWhenItsProgramGoes) {
  for (const Ending& ending : {Ending{"kill -9", true}, Ending{"an exit without clean-up", false}}) {
    SCOPED_TRACE(ending.name);
    support::TempDir home("keeper-life");
    const fs::path out = home.path() / "keeper";
    const std::string out_text = out.string();
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at) environment.emplace_back(*at);
    environment.push_back(std::string(HELPER_OUT) + "=" + out_text);
    if (!ending.killed) environment.push_back(std::string(HELPER_ENDS) + "=1");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("keeper-helper"), const_cast<char*>("--gtest_filter=ProcessKeeperHelper.*"),
                    nullptr};
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);

    const auto until = Clock::now() + std::chrono::seconds(20);
    const auto keeper = read_pids(out, 1, until);
    const auto held = read_pids(fs::path(out_text + ".pids"), 3, until);
    ASSERT_EQ(keeper.size(), 1u);
    ASSERT_EQ(held.size(), 3u);
    std::vector<pid_t> all = held;
    all.push_back(keeper.front());
    for (pid_t pid : all) ASSERT_TRUE(alive(pid)) << pid;

    if (ending.killed) {
      ASSERT_EQ(::kill(helper, SIGKILL), 0);
    } else {
      std::ofstream(out_text + ".go") << "go\n";
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(helper, &raw, 0), helper);
    const auto gone_at = Clock::now();
    std::vector<pid_t> left = all;
    while (!left.empty() && Clock::now() < gone_at + std::chrono::seconds(10)) {
      std::erase_if(left, [](pid_t pid) { return !alive(pid); });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone_at);
    std::ostringstream still;
    for (pid_t pid : left) still << pid << ' ';
    EXPECT_TRUE(left.empty()) << "still running: " << still.str();
    RecordProperty(ending.killed ? "ended_after_kill_ms" : "ended_after_exit_ms", static_cast<int>(took.count()));
    std::printf("[ keeper   ] %s: everything below the keeper ended %lld ms after its program\n",
                ending.name.c_str(), static_cast<long long>(took.count()));
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

}  // namespace
