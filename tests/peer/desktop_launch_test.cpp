// The desktop the client wakes, with stub programs in its place: its output
// lands in the launch log, and a desktop that ends early or never becomes
// ready fails the wait at once or at its deadline, with the log's path and
// last lines.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/cli/client.hpp"
#include "peer/cli/desktop_launch.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream closes at the end of its statement, before the stub can be started. That
// order matters, since Linux refuses to execute a file that is still open for writing.
fs::path write_stub(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path stub = folder / name;
  std::ofstream(stub) << "#!/bin/sh\n" << body;
  // Replaces the whole mode with 0700; without the execute bit the stub could not be started as a
  // program.
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

// Uses lstat, so a symbolic link in the log's place is judged itself and not by its target. A
// missing path gives 0, which can't match an expected mode such as 0600.
unsigned log_mode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct WakeRun {
  int code;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took;
};

// Runs the client inside the test process with its output captured, and times only that call. A
// run that yields no exit code is reported as -1, so it can't pass for the expected 1.
WakeRun wake(const fs::path& stub, std::chrono::milliseconds deadline) {
  std::ostringstream out, err;
  peer::cli::ClientEnvironment env;
  env.timings.poll = 10ms;
  env.timings.wake = deadline;
  env.timings.probe = 1000ms;
  env.desktop_program = stub;
  env.out = &out;
  env.err = &err;
  const auto started = std::chrono::steady_clock::now();
  const auto code = peer::cli::run_client({"oneshot", "-f", "/p", "go"}, env);
  return {code.value_or(-1), out.str(), err.str(), std::chrono::steady_clock::now() - started};
}

std::string tail_report(const fs::path& log, int first, int last) {
  std::string report = "\n  Desktop log  " + log.string() + ", its last lines:";
  for (int i = first; i <= last; ++i) report += "\n    line " + std::to_string(i);
  return report;
}

TEST(PeerDesktopLaunchIntegration, ADesktopThatEndsAtOnceIsReportedAtOnceWithItsLog) {
  support::TempHome home("peer-wake");
  const fs::path stub = write_stub(home.root(), "desktop",
                                   "i=1\nwhile [ $i -le 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"
                                   "echo \"line 31 (on standard output)\"\nexit 1\n");
  const WakeRun run = wake(stub, 60s);
  EXPECT_EQ(run.code, 1);
  EXPECT_LT(run.took, 15s) << "the wake's whole minute was waited out";
  const fs::path log = home.root() / "cache" / "VudovoVeviz" / "desktop-launch.log";
  // The stub prints 31 lines and the report keeps the last 20: 12 to 30 from standard error, then
  // 31 from standard output. Both outputs therefore have to reach the same log, in order.
  std::string report = tail_report(log, 12, 30) + "\n    line 31 (on standard output)";
  EXPECT_EQ(run.err, "\n  \xe2\x9c\x96 " + std::string(peer::cli::DESKTOP_EXITED_TEXT) + report + "\n\n");
  EXPECT_EQ(log_mode(log), 0600u);
  // Asking for more lines than exist returns all 31, which shows that the report is shortened and
  // the log is not.
  EXPECT_EQ(peer::cli::last_lines(log, 100).size(), 31u);
}

TEST(PeerDesktopLaunchIntegration, ADesktopThatNeverAnswersEndsTheWakeWithItsLogAndKeepsTheLastOne) {
  support::TempHome home("peer-wake");
  const fs::path cache = home.root() / "cache" / "VudovoVeviz";
  fs::create_directories(cache);
  // Put there before the wake, so that the final check can find this text under the previous log's
  // name.
  std::ofstream(cache / "desktop-launch.log") << "an earlier launch\n";
  const fs::path pid_file = home.root() / "desktop.pid";
  // The shell writes its own process id and then becomes sleep through exec, which keeps that id,
  // so the later kill reaches the sleeping process itself.
  const fs::path stub = write_stub(home.root(), "desktop",
                                   "echo $$ > \"" + pid_file.string() + "\"\n"
                                   "echo 'line 1' >&2\necho 'line 2' >&2\nexec sleep 60\n");
  // Long enough for a loaded machine to start a shell and let it print.
  const WakeRun run = wake(stub, 2000ms);

  // The stub outlives the client, as a desktop would; it goes with the test.
  const auto noticed = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < noticed) std::this_thread::sleep_for(5ms);
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  // std::stoi throws on empty text, so nothing is killed when no id could be read.
  if (!pid_text.empty()) ::kill(std::stoi(pid_text), SIGKILL);

  EXPECT_EQ(run.code, 1);
  // Well under the stub's 60 second sleep, so the wait ended at its 2 second deadline and not
  // because the stub exited.
  EXPECT_LT(run.took, 15s);
  EXPECT_EQ(run.err, "\n  \xe2\x9c\x96 " + peer::cli::not_ready_text() +
                         tail_report(cache / "desktop-launch.log", 1, 2) + "\n\n");
  EXPECT_EQ(platform::fs::read_file(cache / "desktop-launch.previous.log").value_or(""), "an earlier launch\n");
}

TEST(PeerDesktopLaunch, TheLastLinesOfALogAreWholeLinesOfText) {
  support::TempDir dir("peer-log");
  std::string long_log;
  for (int i = 0; i < 2000; ++i) long_log += std::string(60, 'x') + " " + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string text;
    std::size_t count;
    std::vector<std::string> lines;
  };
  // The long log has to stay last: each case overwrites the same file, and the checks after the
  // loop read what the final case left. The 0xff byte is expected back as the UTF-8 replacement
  // character, U+FFFD.
  const std::vector<Case> cases = {
      {"the last of several", "a\nb\nc\n", 2, {"b", "c"}},
      {"carriage returns and no final break", "a\r\nb", 5, {"a", "b"}},
      {"bytes that are not text", "\xff ok\n", 5, {"\xef\xbf\xbd ok"}},
      {"empty", "", 5, {}},
      {"a long log", long_log, 2, {std::string(60, 'x') + " 1998", std::string(60, 'x') + " 1999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "log";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(peer::cli::last_lines(file, c.count), c.lines);
  }
  // A log longer than what is read from its end starts at a whole line.
  const auto all = peer::cli::last_lines(dir.path() / "log", 100'000);
  // Fatal on purpose, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(all.empty());
  // The last line has 65 characters: 60 of x, a space and "1999". A first line cut in the middle
  // would be shorter, and so would one numbered below 1000.
  EXPECT_EQ(all.front().size(), all.back().size());
  EXPECT_LT(all.size(), 2000u);
  EXPECT_TRUE(peer::cli::last_lines(dir.path() / "missing", 5).empty());
}

}  // namespace
