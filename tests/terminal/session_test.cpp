// Spawning sessions on a real pseudo-terminal or pipes: switches, the
// environment, readers, process groups and the login PATH probe.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/tree.hpp"
#include "terminal/session/login_path.hpp"
#include "terminal/session/session.hpp"
#include "terminal/watcher/watcher.hpp"
#include "terminal_fixture.hpp"

namespace {

using namespace terminal_test;
using terminal::session::NativeTerminalSession;
using terminal::session::OutputBuffer;
using terminal::session::spawn_session;
using terminal::session::StartOptions;

NativeTerminalSession spawn_ok(const std::string& command, const std::string& cwd, const StartOptions& options = {}) {
  auto session = spawn_session(command, cwd, options, fast_config());
  if (!session) ADD_FAILURE() << session.error();
  return session ? *session : NativeTerminalSession{};
}

// Ended, with its output read to the end.
bool finished(const NativeTerminalSession& session) {
  (void)terminal::watcher::update_status(session);
  return status_of(session) != "running";
}

TEST(TerminalOutputBuffer, KeepsATailOnCharacterBoundariesWithABase) {
  OutputBuffer buffer;
  for (int i = 0; i < 100; ++i) buffer.append("\xc3\xa9\xc3\xa9", 10);
  EXPECT_LE(buffer.text.size(), 15u);
  EXPECT_EQ(buffer.end(), 400u);
  EXPECT_EQ(buffer.base % 2, 0u);  // never inside a two-byte character
  EXPECT_EQ(buffer.text.front(), '\xc3');
}

TEST(TerminalSessionEnvironment, SecretBearingVariablesAreKnown) {
  for (std::string_view name : {"OPENROUTER_API_KEY", "OPENAI_API_KEY", "VUDOVOVEVIZ_PEER_TOKEN",
                                "VUDOVOVEVIZ_MCP_SECRET_X"}) {
    EXPECT_TRUE(terminal::session::is_secret_bearing_variable(name)) << name;
  }
  for (std::string_view name : {"PATH", "HOME", "VUDOVOVEVIZ_OPENROUTER_BASE", "MY_API_KEY"}) {
    EXPECT_FALSE(terminal::session::is_secret_bearing_variable(name)) << name;
  }
}

TEST(TerminalSessionEnvironment, ShellFallsBackToBash) {
  support::ScopedEnv env;
  env.set("SHELL", std::nullopt);
  EXPECT_EQ(terminal::session::default_unix_shell(), "/bin/bash");
  env.set("SHELL", "/bin/sh");
  EXPECT_EQ(terminal::session::default_unix_shell(), "/bin/sh");
}

class TerminalSessionIntegration : public ::testing::Test {
 protected:
  support::TempDir dir{"vv-term"};
  support::ScopedEnv env;
  void SetUp() override {
    env.set("SHELL", "/bin/bash");
    env.set("OPENROUTER_API_KEY", "sk-secret");
    env.set("VUDOVOVEVIZ_PEER_TOKEN", "peer-secret");
    env.set("VV_TERMINAL_TEST_KEEP", "kept");
  }
};

TEST_F(TerminalSessionIntegration, SwitchesFollowIntentAndOptions) {
  struct Case {
    std::string command;
    StartOptions options;
    bool pty, stdin_open, long_running, has_writer;
  };
  StartOptions pty_unset_policy;
  pty_unset_policy.spawn_modality = true;
  StartOptions pty_closed = pty_unset_policy;
  pty_closed.stdin_policy = false;
  StartOptions pipe_open;
  pipe_open.spawn_modality = false;
  pipe_open.stdin_policy = true;
  StartOptions not_long;
  not_long.long_running = false;
  const Case cases[] = {
      {"true npm run dev", {}, true, true, true, true},
      {"ls", {}, false, false, false, false},
      {"true", pty_unset_policy, true, true, false, true},
      {"true", pty_closed, true, false, false, false},
      {"true", pipe_open, false, false, false, false},
      {"true npm run dev", not_long, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto session = spawn_ok(c.command, dir.text(), c.options);
    ASSERT_TRUE(session.cells);
    EXPECT_EQ(session.is_pty, c.pty);
    EXPECT_EQ(session.stdin_open, c.stdin_open);
    EXPECT_EQ(session.long_running, c.long_running);
    EXPECT_EQ(static_cast<bool>(**session.cells->writer.lock()), c.has_writer);
    EXPECT_TRUE(session.pid.has_value());
    EXPECT_TRUE(eventually([&] { return finished(session); }));
  }
}

TEST_F(TerminalSessionIntegration, ChildrenGetTheAgentEnvironmentWithoutSecrets) {
  const std::string probe =
      "printf '[%s|%s|%s|%s|%s|%s|%s|%s|%s|%s]' \"$VIRELO_WORKSPACE_ROOT\" \"$CI\" \"$VIRELO_AGENT\" \"$VSCODE_AGENT\" "
      "\"$GIT_TERMINAL_PROMPT\" \"$NPM_CONFIG_YES\" \"${TERM:-none}\" \"${PATH%%:*}\" "
      "\"${OPENROUTER_API_KEY:-none}${VUDOVOVEVIZ_PEER_TOKEN:-none}\" \"$VV_TERMINAL_TEST_KEEP\"";
  const std::string common = dir.text() + "|true|1|1|0|true|";
  StartOptions pty;
  pty.spawn_modality = true;
  const std::pair<StartOptions, std::string> cases[] = {
      {StartOptions{}, "[" + common + "dumb|/vv-login-bin|nonenone|kept]"},
      {pty, "[" + common},
  };
  for (const auto& [options, expected] : cases) {
    const auto session = spawn_ok(probe, dir.text(), options);
    ASSERT_TRUE(eventually([&] { return output_of(session).find(']') != std::string::npos; }));
    EXPECT_NE(output_of(session).find(expected), std::string::npos) << output_of(session);
    if (options.spawn_modality) {
      EXPECT_EQ(output_of(session).find("dumb"), std::string::npos);
      EXPECT_NE(output_of(session).find("|/vv-login-bin|nonenone|kept]"), std::string::npos);
    }
  }
}

TEST_F(TerminalSessionIntegration, CharacterSplitBetweenReadsArrivesWhole) {
  StartOptions pty;
  pty.spawn_modality = true;
  for (const StartOptions& options : {StartOptions{}, pty}) {
    const auto session =
        spawn_ok("printf 'a\\303'; sleep 0.2; printf '\\251b\\342\\234'; sleep 0.2; printf '\\223.'", dir.text(),
                 options);
    ASSERT_TRUE(eventually([&] { return output_of(session).ends_with("."); }));
    EXPECT_EQ(output_of(session), "a\xc3\xa9" "b\xe2\x9c\x93.");
  }
}

TEST_F(TerminalSessionIntegration, SignalDeathHasTheShellsExitCode) {
  const auto session = spawn_ok("kill -9 $$", dir.text());
  ASSERT_TRUE(eventually([&] { return finished(session); }));
  EXPECT_EQ(status_of(session), "failed");
  EXPECT_EQ(**session.cells->exit_code.lock(), 137);
}

TEST_F(TerminalSessionIntegration, StartFailuresAreErrors) {
  env.set("SHELL", (dir.path() / "no-such-shell").string());
  StartOptions pty;
  pty.spawn_modality = true;
  for (const StartOptions& options : {StartOptions{}, pty}) {
    auto session = spawn_session("true", dir.text(), options, fast_config());
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().find("no-such-shell"), std::string::npos) << session.error();
  }
  env.set("SHELL", "/bin/bash");
  auto missing_dir = spawn_session("true", (dir.path() / "gone").string(), pty, fast_config());
  EXPECT_FALSE(missing_dir);
}

bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

TEST_F(TerminalSessionIntegration, GroupStopEndsAGrandchildHoldingAPort) {
  // The grandchild ignores SIGTERM, so only the SIGKILL after the grace ends it.
  const std::string server =
      "python3 -c 'import signal,socket,time\n"
      "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
      "s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen()\n"
      "print(\"port\", s.getsockname()[1], flush=True)\n"
      "time.sleep(60)' & wait";
  StartOptions pty;
  pty.spawn_modality = true;
  for (const StartOptions& options : {StartOptions{}, pty}) {
    const auto session = spawn_ok(server, dir.text(), options);
    int port = 0;
    ASSERT_TRUE(eventually([&] {
      const std::string out = output_of(session);
      const auto at = out.find("port ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
      port = std::stoi(out.substr(at + 5));
      return true;
    }));
    ASSERT_TRUE(port_open(port));
    terminal::session::terminate_group(session.cells, 200ms);
    EXPECT_TRUE(eventually([&] { return !port_open(port); }, 3000ms));
    EXPECT_TRUE(eventually([&] { return finished(session); }));
  }
}

// Gone for good: not running and not left behind as a zombie.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH &&
         !std::filesystem::exists("/proc/" + std::to_string(pid) + "/status");
}

// Children of this test process left unreaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = platform::process::read_process_stat(std::stoi(name));
    if (stat && stat->parent == ::getpid() && stat->state == 'Z') zombies.push_back(stat->pid);
  }
  return zombies;
}

// The pid printed after `marker` on a line of its own.
std::optional<pid_t> printed_pid(const std::string& out, const std::string& marker) {
  const auto at = out.find(marker);
  if (at == std::string::npos || out.find('\n', at) == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(out.substr(at + marker.size())));
}

TEST_F(TerminalSessionIntegration, StopEndsChildrenThatLeftTheSessionsGroup) {
  struct Case {
    std::string name;
    std::string command;
  };
  // Each child starts a session of its own, says so through a fifo and
  // outlives the shell, which ends then (the shell's end hangs up a terminal's
  // group, so it waits until the child has left it). The second child shrugs
  // off SIGTERM, so only SIGKILL ends it.
  const std::string fifo = "rm -f ready; mkfifo ready; ";
  const std::vector<Case> cases = {
      {"setsid", fifo + "setsid sh -c 'echo \"child $$\" > ready; exec sleep 1000' & cat ready"},
      {"setsid ignoring TERM", fifo + "setsid sh -c 'trap \"\" TERM; echo \"child $$\" > ready; exec sleep 1000' & cat ready"},
  };
  StartOptions pty;
  pty.spawn_modality = true;
  for (const StartOptions& options : {StartOptions{}, pty}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (options.spawn_modality ? " on a pseudo-terminal" : " on pipes"));
      const auto session = spawn_ok(c.command, dir.text(), options);
      std::optional<pid_t> child;
      ASSERT_TRUE(eventually([&] { return (child = printed_pid(output_of(session), "child ")).has_value(); }))
          << output_of(session);
      // The shell's end is reported while the child lives on.
      ASSERT_TRUE(eventually([&] { return finished(session); }));
      EXPECT_EQ(status_of(session), "completed");
      EXPECT_EQ(::kill(*child, 0), 0);

      terminal::session::terminate_group(session.cells, 200ms);
      EXPECT_TRUE(eventually([&] { return process_gone(*child); }, 3000ms)) << "pid " << *child;
      EXPECT_TRUE(eventually([] { return zombie_children().empty(); }, 3000ms));
    }
  }
}

// The descriptor numbers `pid` has open.
std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.push_back(entry.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST_F(TerminalSessionIntegration, WhatStandsBetweenUsAndTheShellHoldsNothingOfOurs) {
  // Opened here without close-on-exec, as a library might: the shell and what
  // keeps it must not hold it (or any other session's streams) open.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  StartOptions pty;
  pty.spawn_modality = true;
  for (const StartOptions& options : {StartOptions{}, pty}) {
    SCOPED_TRACE(options.spawn_modality ? "pseudo-terminal" : "pipes");
    const auto session = spawn_ok("ls /proc/$$/fd; echo listed; sleep 30", dir.text(), options);
    ASSERT_TRUE(eventually([&] { return output_of(session).find("listed") != std::string::npos; }));
    const auto listed = output_of(session);
    EXPECT_EQ(listed.substr(0, listed.find("listed")).find_first_not_of("012 \r\n"), std::string::npos) << listed;
    const auto shell = platform::process::read_process_stat(static_cast<pid_t>(*session.pid));
    ASSERT_TRUE(shell.has_value());
    ASSERT_NE(shell->parent, ::getpid());
    // Its own: the status it tells us, its children's ends and our life pipe.
    EXPECT_EQ(open_descriptors(shell->parent), (std::vector<std::string>{"3", "4", "5"}));
    terminal::session::terminate_group(session.cells, 200ms);
    EXPECT_TRUE(eventually([&] { return finished(session); }));
  }
  ::close(stray);
}

std::string link_target(const std::string& link) {
  std::error_code error;
  return std::filesystem::read_symlink(link, error).string();
}

// The resident set of `pid` in KiB, from /proc/<pid>/status; -1 if unknown.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(TerminalSessionIntegration, KeeperIsAFreshStartOfOurProgramSharingNoneOfOurMemory) {
  // Filled right before the start: a fork of this process would share every
  // page of it, and each write of ours would copy one.
  constexpr std::size_t HEAP_BYTES = std::size_t{200} << 20;
  std::vector<char> heap(HEAP_BYTES);
  std::fill(heap.begin(), heap.end(), '\x5a');
  const auto session = spawn_ok("echo started; sleep 30", dir.text());
  ASSERT_TRUE(eventually([&] { return output_of(session).find("started") != std::string::npos; }));
  const auto shell = platform::process::read_process_stat(static_cast<pid_t>(*session.pid));
  ASSERT_TRUE(shell.has_value());
  const pid_t keeper = shell->parent;
  ASSERT_NE(keeper, ::getpid());

  EXPECT_EQ(link_target("/proc/" + std::to_string(keeper) + "/exe"), link_target("/proc/self/exe"));
  // Against our own resident set rather than a fixed figure: a fresh start
  // of a sanitizer build is large by itself, but it still lacks the heap.
  const long keeper_kib = resident_kib(keeper);
  const long own_kib = resident_kib(::getpid());
  EXPECT_GT(keeper_kib, 0);
  EXPECT_LT(keeper_kib, own_kib - static_cast<long>(HEAP_BYTES / 1024 * 3 / 4))
      << "keeper resident KiB, against our " << own_kib;
  EXPECT_EQ(heap.back(), '\x5a');

  terminal::session::terminate_group(session.cells, 200ms);
  EXPECT_TRUE(eventually([&] { return finished(session); }));
}

class LoginPathIntegration : public ::testing::Test {
 protected:
  support::TempDir dir{"vv-login"};
  std::string shell(const std::string& body) {
    const auto path = dir.path() / ("shell" + std::to_string(++count));
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  int count = 0;
};

TEST_F(LoginPathIntegration, AcceptsOnlyAMultiDirectoryPathFromAShellThatSucceeds) {
  using terminal::session::resolve_user_login_path;
  EXPECT_EQ(resolve_user_login_path(shell("printf '  /a/bin:/b/bin\\n'"), 2000ms), "/a/bin:/b/bin");
  EXPECT_EQ(resolve_user_login_path(shell("[ \"$1\" = -ilc ] && [ \"$TERM\" = dumb ] && printf 'x:y'"), 2000ms),
            "x:y");
  EXPECT_EQ(resolve_user_login_path(shell("printf '/only/bin'"), 2000ms), std::nullopt);
  EXPECT_EQ(resolve_user_login_path(shell("printf '/a:/b'; exit 3"), 2000ms), std::nullopt);
  EXPECT_EQ(resolve_user_login_path((dir.path() / "missing").string(), 2000ms), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve_user_login_path(shell("sleep 30; printf '/a:/b'"), 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
