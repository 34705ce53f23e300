// A logout, `kill` or Ctrl+C in a terminal ends the real program the way its
// Quit does: it exits 0, its peer session file is gone, and none of its
// processes (WebKit's helpers among them) is left running.

#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/process/child.hpp"
#include "platform/process/command.hpp"
#include "support/temp_home.hpp"
#include "window_test_kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using app_tests::ProgramProcess;
using app_tests::processes_of;

// Builds one "pid name" line per process for the failure message of the leftover-process check, so
// a failed run tells which processes stayed behind. An empty list gives an empty string.
std::string names(const std::vector<ProgramProcess>& processes) {
  std::string out;
  for (const auto& process : processes) out += std::to_string(process.pid) + " " + process.name + "\n";
  return out;
}

// Polls about every 20 ms and gives true as soon as the condition holds, false once the limit has
// passed. The condition is tried before the clock is looked at, so one that already holds succeeds
// even with a limit of zero. A slow condition can overrun the limit, because the deadline is only
// checked between calls.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right when the wall clock is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ProgramSignalsGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests below can take the
    // window tools for granted.
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
  }
};

TEST_F(ProgramSignalsGui, TermAndHangUpEndTheProgramAsQuitDoes) {
  std::error_code error;
  // The program is looked for beside the running test executable, whatever the working directory
  // is, so both must be built into the same folder.
  const fs::path program = fs::read_symlink("/proc/self/exe", error).parent_path() / "vudovoveviz";
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // Each signal gets a fresh home. With a shared one, a session file or process left by the
    // SIGTERM round could satisfy or spoil the checks of the SIGHUP round.
    support::TempDir home("vv-signal");
    const fs::path runtime = app_tests::private_runtime_dir(home.path());
    platform::process::Command command("/usr/bin/xvfb-run");
    // With -a, xvfb-run picks a free display number, so runs side by side do not collide. Forcing
    // x11 and dropping WAYLAND_DISPLAY keeps the window on that virtual display instead of the
    // desktop session of whoever runs the test.
    command.arg("-a").arg(program.string()).env("GDK_BACKEND", "x11").env_remove("WAYLAND_DISPLAY");
    for (const auto& [key, value] : app_tests::window_environment(home.path(), runtime)) command.env(key, value);
    std::ofstream(home.path() / "program.log").flush();  // appended to, never created
    command.stdout_to_file(home.path() / "program.log").stderr_to_stdout();
    auto child = platform::process::spawn(command);
    ASSERT_TRUE(child) << child.error();

    const fs::path session = home.path() / "config" / "VudovoVeviz" / "peer-session.json";
    // The spawned child is xvfb-run, not the program, so the program's own pid has to be found by
    // name among the processes that belong to this home.
    const auto program_of_home = [&]() -> std::optional<pid_t> {
      for (const auto& process : processes_of(home.path())) {
        if (process.name == "vudovoveviz") return process.pid;
      }
      return std::nullopt;
    };
    const auto web_process_runs = [&] {
      for (const auto& process : processes_of(home.path())) {
        if (process.name == "WebKitWebProcess") return true;
      }
      return false;
    };
    // All three must hold before the signal is sent: without a session file or a running web
    // process, the later checks that both are gone would pass without proving anything.
    ASSERT_TRUE(wait_until([&] { return fs::exists(session) && web_process_runs() && program_of_home(); }, 90s))
        << "the program never became ready:\n"
        << platform::fs::read_file(home.path() / "program.log").value_or("");

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(*program_of_home(), signal_number), 0);
    // xvfb-run ends with the program and gives back its status.
    auto ended = child->wait_for(30s);
    // Two layers are checked: the outer one fails when waiting itself went wrong, the inner one is
    // empty when the 30 seconds ran out.
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(*ended) << "the program did not end";
    std::printf("[ exit     ] with no follower the program ended %lld ms after %s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - signalled)
                                           .count()),
                strsignal(signal_number));
    // A program killed outright by the signal would not give 0: through the xvfb-run shell script,
    // SIGTERM (15) would show as 128 + 15 = 143.
    EXPECT_EQ((*ended)->code(), 0) << platform::fs::read_file(home.path() / "program.log").value_or("");
    EXPECT_FALSE(fs::exists(session)) << "a dead session was left for the command-line client";
    // WebKit's helpers end with their pages; give them a moment past the exit.
    EXPECT_TRUE(wait_until([&] { return processes_of(home.path()).empty(); }, 10s))
        << names(processes_of(home.path()));
  }
}

// A client that follows the peer event stream (as `vudovoveviz handle`
// does) does not hold the way out: it is told the desktop closed, the
// program exits as quickly as without it, and nothing is left waiting.
TEST_F(ProgramSignalsGui, AFollowerOfTheEventStreamDoesNotHoldTheWayOut) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error).parent_path() / "vudovoveviz";
  support::TempDir home("vv-follower");
  const fs::path runtime = app_tests::private_runtime_dir(home.path());
  platform::process::Command command("/usr/bin/xvfb-run");
  command.arg("-a").arg(program.string()).env("GDK_BACKEND", "x11").env_remove("WAYLAND_DISPLAY");
  for (const auto& [key, value] : app_tests::window_environment(home.path(), runtime)) command.env(key, value);
  std::ofstream(home.path() / "program.log").flush();
  command.stdout_to_file(home.path() / "program.log").stderr_to_stdout();
  auto child = platform::process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  const fs::path session = home.path() / "config" / "VudovoVeviz" / "peer-session.json";
  // Filled in by the polling below and kept afterwards, so the pid is at hand for the signal
  // without another search.
  std::optional<pid_t> desktop;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& process : processes_of(home.path())) {
          if (process.name == "vudovoveviz") desktop = process.pid;
        }
        return desktop && fs::exists(session);
      },
      90s))
      << platform::fs::read_file(home.path() / "program.log").value_or("");
  const auto parsed = platform::parse_json(platform::fs::read_file(session).value_or(""));
  ASSERT_TRUE(parsed && parsed->is_object());
  // The port and token come from the session file the program wrote, so the file must exist before
  // the follower can connect.
  const auto port = (*parsed)["port"].get<std::uint16_t>();
  const std::string token = (*parsed)["token"].get<std::string>();

  const int follower = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(follower, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(follower, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Limits each receive to 30 seconds. A silent server then makes recv return -1, which ends
  // either reading loop instead of hanging the test.
  timeval guard{30, 0};
  ::setsockopt(follower, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  const std::string request = "GET /v1/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(follower, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string heard;
  char buffer[4096];
  // The search runs over everything received so far, so a name split between two reads, such as
  // "peer_" and then "ready", is still found. A closed or timed-out stream leaves the loop, and
  // the assertion after it reports what was heard.
  while (heard.find("peer_ready") == std::string::npos) {
    const ssize_t got = ::recv(follower, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    heard.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_NE(heard.find("peer_ready"), std::string::npos) << heard;

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(*desktop, SIGTERM), 0);
  // The follower keeps its connection open and reads on until the server closes it (0) or the
  // receive fails (-1). Closing earlier would remove the very follower whose effect on the exit is
  // being tested.
  for (ssize_t got; (got = ::recv(follower, buffer, sizeof buffer, 0)) > 0;) heard.append(buffer, static_cast<std::size_t>(got));
  ::close(follower);
  auto ended = child->wait_for(30s);
  // Taken after both the stream and the child have ended, so the figure covers the whole way out,
  // counted from just before the signal.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(*ended) << "the program did not end";
  const std::string log = platform::fs::read_file(home.path() / "program.log").value_or("");
  EXPECT_EQ((*ended)->code(), 0) << log;
  std::printf("[ exit     ] with a follower on the event stream the program ended %lld ms after SIGTERM\n",
              static_cast<long long>(took.count()));
  // Matches the exact text, with no spaces and "reason" before "type", so a change in how the
  // event is serialised fails here too.
  EXPECT_NE(heard.find(R"({"reason":"The desktop closed.","type":"desktop_closed"})"), std::string::npos) << heard;
  EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(session)) << "the clean-up after the drain was skipped";
}

}  // namespace
