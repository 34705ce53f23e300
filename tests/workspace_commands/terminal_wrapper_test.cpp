// The command-line wrapper sessions against real bash: ids, the pump and its
// event, read-once, the reaper, and that windows and wrappers do not see each
// other's sessions.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "terminal_fixture.hpp"
#include "workspace_commands/terminal/cli_wrapper.hpp"

namespace terminal_wrapper_test {

using namespace std::chrono_literals;
using platform::Json;
namespace tc = workspace_commands::terminal_commands;

// Adds wrapper helpers to the shared terminal fixture. They go through the named commands with
// call, except wrapper_pid, which looks straight into the core. When a command fails,
// start_wrapper and pump record a test failure and return an empty string, so the test runs on
// without dereferencing an error.
struct CliWrapperIntegration : terminal_fixture::TerminalCommandsIntegration {
  std::string start_wrapper(const std::string& command, Json cwd = nullptr) {
    auto id = call("virelo_start_cli_wrapper", {{"command", command}, {"cwd", cwd}});
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::string>() : std::string();
  }
  std::string pump(const std::string& id) {
    auto text = call("virelo_pump_cli_wrapper", {{"sessionId", id}});
    EXPECT_TRUE(text) << text.error();
    return text ? text->get<std::string>() : std::string();
  }
  // Pumps until something comes, for at most a few seconds.
  std::string pump_until_output(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = pump(id); !text.empty()) return text;
      std::this_thread::sleep_for(10ms);
    }
    // Running out of time looks the same as no output, so callers compare the result with the text
    // they expect.
    return {};
  }
  // Holds the core's lock while it looks the session up. An unknown id and a session without a pid
  // both give nullopt.
  std::optional<std::uint32_t> wrapper_pid(const std::string& id) {
    auto wrapper = app.state->get<terminal::windows::WrapperTerminalCore>();
    auto locked = wrapper->core->lock();
    auto session = (*locked)->session(id);
    return session ? session->pid : std::nullopt;
  }
};

// Only the digits a version 4 UUID gives, so no regex engine is needed.
bool is_wrapper_id(const std::string& id) {
  // The prefix is 8 characters and 32 lowercase hex digits without dashes follow, so an id is 40
  // long. The search below starts at 8 because the prefix has letters that are not hex.
  if (!id.starts_with("wrapper_") || id.size() != 8 + 32) return false;
  return id.find_first_not_of("0123456789abcdef", 8) == std::string::npos;
}

TEST_F(CliWrapperIntegration, StartsWithDistinctIdsInTheGivenOrCurrentFolder) {
  const std::string first = start_wrapper("pwd", root.text());
  // A folder of blanks counts as none given, so this shell must start in the test process's own
  // current folder.
  const std::string second = start_wrapper("pwd", "   ");
  EXPECT_TRUE(is_wrapper_id(first)) << first;
  EXPECT_TRUE(is_wrapper_id(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_NE(pump_until_output(first).find(root.path().filename().string()), std::string::npos);
  EXPECT_NE(pump_until_output(second).find(std::filesystem::current_path().string()), std::string::npos);
}

TEST_F(CliWrapperIntegration, APumpHandsOutNewOutputOnceAndAnnouncesIt) {
  const std::string id = start_wrapper("printf 'from-wrapper'");
  const std::string text = pump_until_output(id);
  EXPECT_EQ(text, "from-wrapper");
  EXPECT_EQ(pump(id), "");
  auto events = app.shell->wait_for_events("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, tc::CLI_WRAPPER_OUTPUT_EVENT);
  EXPECT_EQ(events[0].payload, Json({{"sessionId", id}, {"text", "from-wrapper"}}));
  // An id nobody holds pumps nothing and announces nothing.
  EXPECT_EQ(pump("wrapper_unknown"), "");
  // Still the one event from the first output: neither the empty second pump nor the unknown id
  // added another.
  EXPECT_EQ(app.shell->events("main").size(), 1u);
}

TEST_F(CliWrapperIntegration, BlankOutputIsReturnedButNotAnnounced) {
  const std::string id = start_wrapper("printf '\\r\\n'");
  // The wrapper's terminal turns the line feed into a carriage return and one.
  EXPECT_EQ(pump_until_output(id), "\r\r\n");
  EXPECT_EQ(pump(id), "");
  // A missing event proves something only once pending work is done, so the shell settles before
  // the list is checked.
  app.shell->settle();
  EXPECT_TRUE(app.shell->events("main").empty());
}

TEST_F(CliWrapperIntegration, AFinishedWrapperIsReapedAndReadOnce) {
  const std::string id = start_wrapper("exit 3");
  const auto pid = wrapper_pid(id);
  ASSERT_TRUE(pid);
  // Nobody reads it, yet its process does not linger as a zombie.
  const auto proc = std::filesystem::path("/proc") / std::to_string(*pid);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the wrapper's process was not reaped";

  auto first = call("virelo_read_cli_wrapper", {{"sessionId", id}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(Json::parse(first->get<std::string>())["boundary"]["status"], "failed");
  // The first read of the finished session took it away, so reading and stopping now both answer
  // as for an unknown id.
  for (const char* command : {"virelo_read_cli_wrapper", "virelo_stop_cli_wrapper"}) {
    auto again = call(command, {{"sessionId", id}});
    ASSERT_FALSE(again) << command;
    EXPECT_EQ(again.error(), "Terminal session was not found.");
  }
  EXPECT_EQ(pump(id), "");
}

TEST_F(CliWrapperIntegration, AWrapperReadsWhatItsInputCommandWrites) {
  // The final sleep keeps the shell running after its echo, so the session is still live when it
  // is stopped below.
  const std::string id = start_wrapper("read -r line; echo \"got:$line\"; sleep 30");
  auto sent = call("virelo_send_cli_wrapper_input", {{"sessionId", id}, {"input", "hello\n"}});
  ASSERT_TRUE(sent) << sent.error();
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Pieces are joined before the search because one pump may end in the middle of the text. The
  // terminal may also echo the typed hello, so the search is for the got: form.
  while (seen.find("got:hello") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    seen += pump(id);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(seen.find("got:hello"), std::string::npos) << seen;
  ASSERT_TRUE(call("virelo_stop_cli_wrapper", {{"sessionId", id}}));
}

TEST_F(CliWrapperIntegration, AWrapperWhoseInputIsFullHoldsUpNoOtherWrapper) {
  const std::string deaf = start_wrapper("sleep 30");
  std::string lines;
  // Each line is 64 bytes with its line feed, so 16384 of them make 1 MiB, far more than a
  // terminal holds for a process that does not read. Short lines stay clear of the terminal's
  // limit on a single line.
  for (int i = 0; i < 16384; ++i) lines += std::string(63, 'x') + "\n";
  // Runs on its own thread and borrows deaf and lines by reference. The future's destructor waits
  // for that thread, so both outlive the call even when an assertion leaves the test early.
  auto blocked_send = std::async(std::launch::async, [&] {
    return call("virelo_send_cli_wrapper_input", {{"sessionId", deaf}, {"input", lines}});
  });
  EXPECT_EQ(blocked_send.wait_for(300ms), std::future_status::timeout) << "the write did not block";

  const auto before = std::chrono::steady_clock::now();
  const std::string other = start_wrapper("printf 'still-free'");
  EXPECT_EQ(pump_until_output(other), "still-free");
  // Three seconds is far below the deaf wrapper's 30, so a pass cannot come from waiting for its
  // sleep to end.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

  // Stopping the deaf wrapper answers the blocked call.
  ASSERT_TRUE(call("virelo_stop_cli_wrapper", {{"sessionId", deaf}}));
  ASSERT_EQ(blocked_send.wait_for(5s), std::future_status::ready);
  auto result = blocked_send.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), tc::INPUT_ABANDONED_TEXT);
}

TEST_F(CliWrapperIntegration, WindowAndWrapperSessionsStayApart) {
  const std::string wrapper = start_wrapper("sleep 30");
  auto window_read = call("virelo_read_terminal_session", {{"sessionId", wrapper}});
  ASSERT_FALSE(window_read);
  EXPECT_EQ(window_read.error(), "Terminal session was not found.");
  EXPECT_EQ(live_sessions(), Json::array());

  auto ack = call("virelo_execute_command", {{"command", "sleep 30"}, {"workspaceRootPath", root.text()}});
  ASSERT_TRUE(ack) << ack.error();
  // The other direction: a window session's id means nothing to the wrapper commands.
  auto wrapper_read = call("virelo_read_cli_wrapper", {{"sessionId", (*ack)["sessionId"]}});
  ASSERT_FALSE(wrapper_read);
  EXPECT_EQ(wrapper_read.error(), "Terminal session was not found.");

  // The refused window read left the wrapper in place, so it can still be stopped.
  auto stopped = call("virelo_stop_cli_wrapper", {{"sessionId", wrapper}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(Json::parse(stopped->get<std::string>())["boundary"]["status"], "stopped");
}

}  // namespace terminal_wrapper_test
