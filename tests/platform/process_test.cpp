/*
 * Runs real shells and small tools through the process layer and checks what comes back and what
 * is left running. run collects a whole result, spawn hands over a live child, and launch_detached
 * returns just a pid. Scripts often echo the pid of a background job, which the test reads back
 * and watches with ends_soon to see whether the job outlived its parent. The fixture points HOME
 * and the XDG variables at a temporary folder and restores them afterwards. Time limits in the
 * checks lie far below the 30 second sleeps, so a pass cannot come from a sleep that simply ran
 * out.
 */
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/tree.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::CancellationToken;
using platform::process::Command;
using platform::process::ExitStatus;
using platform::process::OutputMode;
using platform::process::RunOptions;

namespace fs = std::filesystem;

// Long enough for any test machine to notice a process has ended.
constexpr auto PROCESS_GONE_WAIT = 3s;
// A test child must be stopped long before its own sleep would end.
constexpr auto SHORT_GRACE = 100ms;

// True once `pid` no longer exists. When `zombie_counts_as_gone`, a process
// that has ended but is not reaped yet counts as gone: an orphan is reaped by
// init, which is not ours to wait for.
bool ends_soon(pid_t pid, bool zombie_counts_as_gone) {
  const auto deadline = std::chrono::steady_clock::now() + PROCESS_GONE_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 delivers nothing and merely asks whether the pid exists. Other errors, such as a
    // lack of permission, mean that it does, so ESRCH alone counts.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (zombie_counts_as_gone) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The program name stands in parentheses and may itself hold a ')', so the last one is
      // sought; the state letter is two characters further on. If the stat file has vanished, the
      // line is empty, nothing matches, and the next round's kill settles it.
      const auto close = line.rfind(')');
      if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. At end of
// file or on an error it returns what it has so far.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Blocks until every holder of the write end has closed it, or a read fails.
std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The letters repeat every 26 bytes. A 65536-byte block is 2520 rounds and 16 letters, so losing
// or repeating one such block shifts the pattern and shows up in a comparison.
std::string bytes_of_size(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(ProcessStatus, TextNamesCodeOrSignal) {
  const struct {
    ExitStatus status;
    const char* text;
  } cases[] = {
      {ExitStatus::exited(0), "exit status 0"},
      {ExitStatus::exited(1), "exit status 1"},
      {ExitStatus::exited(255), "exit status 255"},
      {ExitStatus::signaled(9), "signal 9"},
      {ExitStatus::signaled(15), "signal 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::process::exit_status_text(c.status), c.text);
}

// Every test runs with HOME and the XDG folders in a temporary folder, which
// is also the place for files a test needs.
class ProcessIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/vv-process-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The path is resolved because a later test compares it with the output of `pwd -P`, which has
    // no links in it.
    dir_ = fs::canonical(pattern);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      const char* old = ::getenv(name);
      // An unset variable is stored as nullopt, apart from one set to the empty string, so that
      // TearDown can unset it again.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      const fs::path home = std::string(name) == "HOME" ? dir_ : dir_ / name;
      fs::create_directories(home);
      ::setenv(name, home.c_str(), 1);
    }
  }

  // Google Test calls this even after a failed ASSERT in the test body, so the environment does
  // not leak into the next test.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }

  fs::path write_script(const std::string& name, const std::string& body, fs::perms perms) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement. The text is then on file, and
    // no open write descriptor makes Linux refuse to execute the script as busy.
    std::ofstream(path) << body;
    fs::permissions(path, perms);
    return path;
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProcessIntegration, CapturesStreamsAndExitStatus) {
  // The bash case kills itself after printing: its output must survive and the status must name
  // the signal, not an exit code. In the printf case `$HOME` and `*` come back unchanged, which
  // shows that no shell expands the arguments.
  const struct {
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    ExitStatus status;
  } cases[] = {
      {{"true"}, "", "", ExitStatus::exited(0)},
      {{"false"}, "", "", ExitStatus::exited(1)},
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "out\n", "err\n", ExitStatus::exited(3)},
      {{"bash", "-c", "printf 'a b'; kill -9 $$"}, "a b", "", ExitStatus::signaled(9)},
      {{"printf", "%s|", "two words", "$HOME", "*"}, "two words|$HOME|*|", "", ExitStatus::exited(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // The first word is the program, and the rest become its arguments.
    auto output = platform::process::run(Command(c.argv[0]).args({c.argv.begin() + 1, c.argv.end()}));
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->out, c.out);
    EXPECT_EQ(output->err, c.err);
    EXPECT_EQ(output->status, c.status);
    EXPECT_FALSE(output->timed_out || output->cancelled || output->out_truncated || output->err_truncated);
  }
}

// With both streams on one pipe the order of the writes is kept; two pipes would lose it.
TEST_F(ProcessIntegration, MergedStderrFollowsStdoutInOrder) {
  auto output = platform::process::run(
      Command("sh").args({"-c", "echo one; echo two >&2; echo three"}).stderr_to_stdout());
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "one\ntwo\nthree\n");
  EXPECT_EQ(output->err, "");
}

TEST_F(ProcessIntegration, StreamsAppendToAPreparedFileAndNeverThroughALink) {
  const fs::path log = dir_ / "out.log";
  std::ofstream(log) << "before\n";
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
  // Both streams go to the same file, so they must append: with separate offsets at the start,
  // "err" would land on "out", and both on "before". The mode must stay as prepared.
  auto output = platform::process::run(
      Command("sh").args({"-c", "echo out; echo err >&2"}).stdout_to_file(log).stderr_to_file(log));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "");
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before\nout\nerr\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The child opens what it was given and creates nothing.
  fs::create_symlink(log, dir_ / "link.log");
  // The link points to a file that exists and could be written, yet it is refused because it is a
  // link. A missing target must not come into being through the attempt.
  for (const fs::path& target : {dir_ / "missing.log", dir_ / "link.log"}) {
    auto refused = platform::process::run(Command("true").stdout_to_file(target));
    EXPECT_FALSE(refused.has_value()) << target;
    EXPECT_FALSE(fs::exists(dir_ / "missing.log"));
  }
}

TEST_F(ProcessIntegration, ProgramThatCannotStartIsAnError) {
  write_script("plain.txt", "#!/bin/sh\necho hi\n", fs::perms::owner_read | fs::perms::owner_write);
  // The bare name plain.txt is found through PATH but lacks the execute bit, so the error is a
  // refusal, not "not found". A bad working directory is named in the message, since the same
  // system error could otherwise be taken for a missing program.
  const struct {
    Command command;
    std::string error;
  } cases[] = {
      {Command("vv-no-such-program"), "failed to start `vv-no-such-program`: No such file or directory"},
      {Command("/nonexistent/tool"), "failed to start `/nonexistent/tool`: No such file or directory"},
      {Command((dir_ / "plain.txt").string()),
       "failed to start `" + (dir_ / "plain.txt").string() + "`: Permission denied"},
      {Command("plain.txt").env("PATH", dir_.string()), "failed to start `plain.txt`: Permission denied"},
      {Command("true").current_dir(dir_ / "missing"),
       "failed to start `true`: working directory `" + (dir_ / "missing").string() +
           "`: No such file or directory"},
  };
  // run and spawn must report a failed start in the same words, and as an error instead of a child
  // with an odd exit status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto output = platform::process::run(c.command);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), c.error);
    auto child = platform::process::spawn(c.command);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST_F(ProcessIntegration, ProgramIsFoundInTheChildsPath) {
  fs::create_directories(dir_ / "bin");
  write_script("bin/vv-tool", "#!/bin/sh\necho found \"$@\"\n", fs::perms::owner_all);
  // The folder is on the PATH given to the child and not on this process's own, so finding the
  // tool proves which of the two is searched.
  auto output = platform::process::run(
      Command("vv-tool").arg("it").env("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "found it\n");
}

TEST_F(ProcessIntegration, EnvironmentAndWorkingDirectoryApply) {
  ::setenv("VV_INHERITED", "from parent", 1);
  ::setenv("VV_DROPPED", "should go", 1);
  // `${VV_DROPPED-unset}` without a colon prints "unset" just when the variable does not exist; an
  // empty one would print nothing. That tells removal from blanking.
  auto output = platform::process::run(
      Command("sh")
          .args({"-c", "pwd -P; echo \"$VV_INHERITED|$VV_SET|${VV_DROPPED-unset}\""})
          .current_dir(dir_)
          .env("VV_SET", "set here")
          .env_remove("VV_DROPPED"));
  ::unsetenv("VV_INHERITED");
  ::unsetenv("VV_DROPPED");
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, dir_.string() + "\nfrom parent|set here|unset\n");

  // env_clear also drops what was set before it, so the order of the calls matters: VV_BEFORE goes
  // and VV_ONLY stays. The program is given by its full path, so no PATH is needed.
  auto cleared = platform::process::run(
      Command("/usr/bin/env").env("VV_BEFORE", "gone").env_clear().env("VV_ONLY", "1"));
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ(cleared->out, "VV_ONLY=1\n");
}

TEST_F(ProcessIntegration, ChildInheritsOnlyTheStandardDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  // A number below 3 would be a standard stream, which the child does get, and the probe would
  // then prove nothing.
  ASSERT_GE(stray, 3);
  // /proc/self stands for whichever process looks it up, so the child examines its own descriptors
  // here.
  const std::string probe = "/proc/self/fd/" + std::to_string(stray);
  auto output = platform::process::run(
      Command("sh").args({"-c", "test -e " + probe + " && echo leaked || echo clean"}));
  ::close(stray);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "clean\n");
}

TEST_F(ProcessIntegration, SignalsWeIgnoreAreDefaultAgainInTheChild) {
  // With SIGPIPE still ignored, `yes` would complain about a broken pipe.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, unlike a handler, so the child's has to be reset
  // on purpose. The old setting is put back right after the run, before an ASSERT can leave the
  // test.
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  auto output = platform::process::run(Command("sh").args({"-c", "yes | head -c 4"}));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "y\ny\n");
  EXPECT_EQ(output->err, "");
}

TEST_F(ProcessIntegration, BackgroundJobHoldingTheOutputDoesNotHoldTheRun) {
  RunOptions options;
  // A backstop: if run waited for the pipe to close, it would end here with timed_out set rather
  // than hang for 30 seconds.
  options.timeout = 5s;
  const auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe and keeps it open after the shell exits, so end
  // of file cannot be the sign that the run is over.
  auto output = platform::process::run(Command("sh").args({"-c", "sleep 30 & echo $!"}), options);
  ASSERT_TRUE(output.has_value()) << output.error();
  const pid_t background = std::stoi(output->out);
  ::kill(background, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->status, ExitStatus::exited(0));
}

TEST_F(ProcessIntegration, StdinBytesLargerThanAPipeReachTheChild) {
  // One mebibyte is sixteen times the usual 64 KiB pipe buffer on Linux. cat writes while it
  // reads, so feeding it everything before reading its output would leave both sides stuck.
  const std::string input = bytes_of_size(1 << 20);
  auto output = platform::process::run(Command("cat").stdin_bytes(input));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out.size(), input.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of text.
  EXPECT_TRUE(output->out == input);
}

TEST_F(ProcessIntegration, ChildThatClosesStdinEarlyIsNoHarm) {
  // Our next write meets a closed pipe; that must not raise SIGPIPE here.
  auto output = platform::process::run(
      Command("sh").args({"-c", "exec 0<&-; sleep 0.1; echo done"}).stdin_bytes(bytes_of_size(1 << 20)));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "done\n");
  EXPECT_EQ(output->status, ExitStatus::exited(0));
}

TEST_F(ProcessIntegration, OutputCapKeepsTheStartAndDrainsTheRest) {
  RunOptions options;
  // Ten bytes hold "abc\n" twice and then "ab". The rest of the four million must still be read,
  // or the pipeline would block and "end" would never be written. Stderr has its own flag and is
  // not marked as cut.
  options.output_cap = 10;
  auto output = platform::process::run(
      Command("sh").args({"-c", "yes abc | head -c 4000000; echo end >&2"}), options);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->out, "abc\nabc\nab");
  EXPECT_TRUE(output->out_truncated);
  EXPECT_EQ(output->err, "end\n");
  EXPECT_FALSE(output->err_truncated);
  EXPECT_EQ(output->status, ExitStatus::exited(0));
}

TEST_F(ProcessIntegration, TimeOutStopsTheWholeGroup) {
  RunOptions options;
  options.timeout = 200ms;
  options.kill_grace = SHORT_GRACE;
  const auto started = std::chrono::steady_clock::now();
  // The background job shrugs off SIGTERM; the shell itself does not.
  auto output = platform::process::run(
      Command("sh").args({"-c", "trap '' TERM; sleep 30 & trap - TERM; echo $!; sleep 30"}), options);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(output->timed_out);
  EXPECT_FALSE(output->cancelled);
  EXPECT_EQ(output->status, ExitStatus::signaled(SIGTERM));
  const pid_t grandchild = std::stoi(output->out);
  EXPECT_TRUE(ends_soon(grandchild, true));
}

TEST_F(ProcessIntegration, ChildIgnoringTermIsKilledAfterTheGrace) {
  RunOptions options;
  options.timeout = 100ms;
  options.kill_grace = SHORT_GRACE;
  // The sleep inherits the ignored SIGTERM too. Had just the sleep been killed, the shell would
  // have gone on to print "survived", so the empty output shows that the shell was stopped as
  // well.
  auto output = platform::process::run(Command("sh").args({"-c", "trap '' TERM; sleep 30; echo survived"}), options);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->status, ExitStatus::signaled(SIGKILL));
  EXPECT_EQ(output->out, "");
}

TEST_F(ProcessIntegration, CancelledTokenStopsTheChild) {
  RunOptions options;
  options.kill_grace = SHORT_GRACE;

  CancellationToken later;
  options.token = &later;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    later.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto output = platform::process::run(Command("sleep").arg("30"), options);
  // Joined before the first ASSERT, because leaving the test with a joinable std::thread would end
  // the whole program.
  canceller.join();
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(output->cancelled);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->status, ExitStatus::signaled(SIGTERM));

  // A token cancelled before the start still gives a result marked cancelled, not an error.
  CancellationToken already;
  already.cancel();
  options.token = &already;
  auto at_once = platform::process::run(Command("sleep").arg("30"), options);
  ASSERT_TRUE(at_once.has_value()) << at_once.error();
  EXPECT_TRUE(at_once->cancelled);
}

TEST_F(ProcessIntegration, TerminatingAChildEndsItsGrandchildren) {
  auto child = platform::process::spawn(
      Command("sh").args({"-c", "trap '' TERM; sleep 30 & echo $!; sleep 30"}).stderr_to(OutputMode::Null));
  ASSERT_TRUE(child.has_value()) << child.error();
  // The child leads a group of its own, so a signal to that group reaches its jobs but not the
  // test program.
  EXPECT_EQ(child->pgid(), child->pid());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  const pid_t grandchild = std::stoi(read_line(child->stdout_fd()));
  EXPECT_EQ(::getpgid(grandchild), child->pid());

  auto status = child->terminate_group(SHORT_GRACE);
  ASSERT_TRUE(status.has_value()) << status.error();
  // The shell and its jobs ignore SIGTERM, so the call has to wait out the grace and then use
  // SIGKILL.
  EXPECT_EQ(*status, ExitStatus::signaled(SIGKILL));
  EXPECT_TRUE(ends_soon(grandchild, true));
  // A zombie does not count as gone here: the child is ours, so terminate_group must have reaped
  // it.
  EXPECT_TRUE(ends_soon(child->pid(), false));
}

TEST(ProcessStat, FieldsAreCountedFromTheLastParenthesis) {
  struct Case {
    std::string line;
    std::optional<platform::process::ProcessStat> expected;
  };
  // Fields 5 to 19 after the name, then the start time.
  const std::string tail = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4242 1 2 3\n";
  // In the second line the name is "a) R 1 (b": reading from the first ')' would give state R and
  // parent 1 instead of Z and 99. The cut line ends before the start time, and the others lack
  // parentheses, a numeric pid or a numeric parent; each must give nothing, not a half-filled
  // result.
  const std::vector<Case> cases = {
      {"77 (sleep) S 12 77 77" + tail, platform::process::ProcessStat{77, 'S', 12, 4242}},
      {"78 (a) R 1 (b) Z 99 78 78" + tail, platform::process::ProcessStat{78, 'Z', 99, 4242}},
      {"79 (two words) Z 5 0 0" + tail, platform::process::ProcessStat{79, 'Z', 5, 4242}},
      {"80 (cut) S 5 0 0 0 0", std::nullopt},
      {"81 no name S 5", std::nullopt},
      {"x (sh) S 5 0 0" + tail, std::nullopt},
      {"82 (sh) S -" + tail, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = platform::process::parse_process_stat(c.line);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->pid, c.expected->pid);
    EXPECT_EQ(parsed->state, c.expected->state);
    EXPECT_EQ(parsed->parent, c.expected->parent);
    EXPECT_EQ(parsed->start_ticks, c.expected->start_ticks);
  }
}

TEST_F(ProcessIntegration, DescendantsAreSignalledOutsideTheGroupButOnlyBelowTheSameRoot) {
  // setsid moves the first sleep into a session and group of its own, where a signal to the group
  // misses it. The second stays in the shell's group.
  auto child = platform::process::spawn(Command("sh").args({"-c", "setsid sleep 30 & left=$!; sleep 30 & echo $left; wait"}));
  ASSERT_TRUE(child.has_value()) << child.error();
  const pid_t left_the_group = std::stoi(read_line(child->stdout_fd()));
  const auto deadline = std::chrono::steady_clock::now() + PROCESS_GONE_WAIT;
  // The shell may print the pid before setsid has taken effect, so the test waits until the job
  // leads its own group.
  while (::getpgid(left_the_group) != left_the_group && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(::getpgid(left_the_group), left_the_group);
  const auto stat = platform::process::read_process_stat(child->pid());
  ASSERT_TRUE(stat.has_value());

  // The same pid with another start time is another process: not ours.
  EXPECT_EQ(platform::process::signal_descendants({child->pid(), stat->start_ticks + 1}, SIGKILL), 0u);
  EXPECT_EQ(::kill(left_the_group, 0), 0);

  // Both sleeps count, the one inside the group and the one outside it.
  EXPECT_EQ(platform::process::signal_descendants({child->pid(), stat->start_ticks}, SIGKILL), 2u);
  EXPECT_TRUE(ends_soon(left_the_group, true));
  // The root itself is spared: it ends by itself once nothing is left to wait for.
  EXPECT_EQ(*child->wait(), ExitStatus::exited(0));
}

TEST_F(ProcessIntegration, ChildWaitsTimeOutUntilItExits) {
  // `read` blocks until a line arrives, so the test decides when the child ends.
  auto child = platform::process::spawn(Command("sh").args({"-c", "read line; exit 4"}).stdin_pipe());
  ASSERT_TRUE(child.has_value()) << child.error();

  // The result has two layers: the outer one fails on an error, the inner one is empty while the
  // child is still running.
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early.has_value()) << early.error();
  EXPECT_FALSE(early->has_value());
  CancellationToken cancelled;
  cancelled.cancel();
  // A cancelled token ends the wait, not the child; the poll that follows finds it still running.
  auto stopped = child->wait_for(30s, &cancelled);
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_FALSE(stopped->has_value());
  auto polled = child->try_wait();
  ASSERT_TRUE(polled.has_value()) << polled.error();
  EXPECT_FALSE(polled->has_value());

  ASSERT_TRUE(child->write_stdin("go\n").has_value());
  auto ended = child->wait_for(PROCESS_GONE_WAIT);
  ASSERT_TRUE(ended.has_value()) << ended.error();
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ(**ended, ExitStatus::exited(4));
  // The kernel hands out an exit status once, so a second wait has to return the remembered one.
  EXPECT_EQ(*child->wait(), ExitStatus::exited(4));
}

TEST_F(ProcessIntegration, SpawnedChildGetsPresetStdinInTheBackground) {
  // Both directions exceed a pipe's buffer: written inline, this would block.
  const std::string input = bytes_of_size(1 << 20);
  auto child = platform::process::spawn(Command("cat").stdin_bytes(input));
  ASSERT_TRUE(child.has_value()) << child.error();
  // The input is fed by the process layer, so the caller gets no descriptor to write to.
  EXPECT_EQ(child->stdin_fd(), -1);
  // Read to the end before waiting, since cat cannot exit while its output pipe is full.
  const std::string echoed = read_all(child->stdout_fd());
  EXPECT_TRUE(echoed == input);
  EXPECT_EQ(*child->wait(), ExitStatus::exited(0));
}

TEST_F(ProcessIntegration, DroppedChildIsKilledAndReaped) {
  pid_t pid = -1;
  pid_t grandchild = -1;
  {
    // Leaving the inner block destroys the child without a wait or a terminate, and that alone
    // must end the whole group.
    auto child = platform::process::spawn(Command("sh").args({"-c", "sleep 30 & echo $!; sleep 30"}));
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
    grandchild = std::stoi(read_line(child->stdout_fd()));
  }
  // The child must be reaped as well as dead, while its job may linger as a zombie until init
  // collects it.
  EXPECT_TRUE(ends_soon(pid, false));
  EXPECT_TRUE(ends_soon(grandchild, true));
}

TEST_F(ProcessIntegration, DetachedLaunchIsReapedAfterItExits) {
  // The second script ends after a short delay, when the launch may long have returned. Nobody
  // waits for either pid here, so something in the process layer must do the reaping.
  for (const char* script : {"exit 0", "sleep 0.1; exit 7"}) {
    SCOPED_TRACE(script);
    auto pid = platform::process::launch_detached(Command("sh").args({"-c", script}));
    ASSERT_TRUE(pid.has_value()) << pid.error();
    EXPECT_TRUE(ends_soon(*pid, false));
  }
  // Detached or not, a program that cannot start is reported to the caller.
  auto missing = platform::process::launch_detached(Command("vv-no-such-browser"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to start `vv-no-such-browser`: No such file or directory");
}

}  // namespace
