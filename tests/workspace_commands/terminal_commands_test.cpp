// The window's terminal commands against real bash: the jail before a run,
// the boundary events and waits, session control, and input that cannot
// freeze the window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "terminal_fixture.hpp"

namespace terminal_commands_test {

using namespace std::chrono_literals;
using platform::Json;
namespace tc = workspace_commands::terminal_commands;
using terminal_fixture::TerminalCommandsIntegration;
using terminal_fixture::quick_terminal_config;

// Tests that answer a prompt or fill the input pass these as `options`; `run` sends null
// otherwise.
const Json PTY_OPEN = {{"spawnModality", "pty_server"}, {"stdinPolicy", "open"}};

TEST_F(TerminalCommandsIntegration, AJailRefusalStartsNothingAndSendsNoEvent) {
  lanes->bind("chat-1", root.path());
  // Scratch folders such as /tmp pass the jail; /etc does not.
  const std::string escaping = "/etc/vv-elsewhere/secret.txt";
  // Called directly instead of through `run`, which records a failure when the command is refused.
  auto refused = call("virelo_execute_command", {{"command", "cat " + escaping}, {"threadId", "chat-1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Shell path escapes the bound folders: `" + escaping + "`");
  EXPECT_EQ(live_sessions(), Json::array());
  EXPECT_TRUE(events_named(tc::TERMINAL_BOUNDARY_EVENT).empty());

  // The verdict command says the same as a plain answer, and without a chat
  // it has nothing to judge against.
  auto verdict = call("virelo_shell_jail_verdict", {{"command", "cat " + escaping}, {"threadId", " chat-1 "}});
  ASSERT_TRUE(verdict) << verdict.error();
  // Here the refusal is data in a successful reply, where running the same command fails. The
  // spaces around the chat id are trimmed, or the chat's folders would not be found and the answer
  // would differ.
  EXPECT_EQ((*verdict)["kind"], "deny");
  // A blank chat id counts as no chat, and the root path does not take its place: the command
  // denied above is now allowed.
  auto unbound = call("virelo_shell_jail_verdict",
                      {{"command", "cat " + escaping}, {"threadId", "  "}, {"workspaceRootPath", "/nowhere"}});
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_EQ(static_cast<const Json&>(*unbound), Json({{"kind", "allow"}}));
}

TEST_F(TerminalCommandsIntegration, AChatsCommandRunsInItsMainFolderWhateverFolderIsNamed) {
  lanes->bind("chat-1", root.path());
  auto ack = call("virelo_execute_command",
                  {{"command", "pwd"}, {"threadId", "chat-1"}, {"workspaceRootPath", outside.text()}});
  ASSERT_TRUE(ack) << ack.error();
  // The acknowledgement comes back while the command is still running, so its output has to be
  // taken from the completion packet.
  const std::string done =
      packet_of(call("virelo_await_terminal_completion", {{"sessionId", (*ack)["sessionId"]}}));
  // Only the folder's last name is compared, so the check still holds if `pwd` prints the
  // temporary path in another spelling.
  EXPECT_NE(done.find(root.path().filename().string()), std::string::npos) << done;
  EXPECT_EQ(done.find(outside.path().filename().string()), std::string::npos) << done;
}

TEST_F(TerminalCommandsIntegration, ExecuteRefusesBadOptionsAndUnknownFolders) {
  struct Case {
    Json args;
    std::string error_start;
  };
  // The first two rows have a known key with a value of the wrong kind, a negative time and a
  // string for a flag, and are refused before anything starts. An unknown key, tried further down,
  // is accepted.
  const std::vector<Case> cases = {
      {{{"command", "true"}, {"options", {{"timeoutMs", -1}}}, {"workspaceRootPath", root.text()}},
       "invalid args `options` for command `virelo_execute_command`"},
      {{{"command", "true"}, {"options", {{"longRunning", "yes"}}}, {"workspaceRootPath", root.text()}},
       "invalid args `options` for command `virelo_execute_command`"},
      {{{"command", "true"}}, "Canvas I/O requires an explicit folder path."},
      {{{"command", "true"}, {"threadId", "unbound-chat"}}, "Chat `unbound-chat` has no folder bind."},
      // A folder that no window has open and no chat is bound to.
      {{{"command", "true"}, {"workspaceRootPath", outside.text()}}, ""},
  };
  for (const auto& c : cases) {
    auto reply = call("virelo_execute_command", c.args);
    ASSERT_FALSE(reply) << c.args.dump();
    // Matching the start leaves room for detail after the fixed text. The last row's empty string
    // matches whatever the error says, so that row checks only that the command is refused.
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
  }
  // None of the refused requests may leave a session behind.
  EXPECT_EQ(live_sessions(), Json::array());
  // A key the record does not know is passed over.
  const std::string id = run("true", {{"somethingElse", 1}});
  EXPECT_TRUE(id.starts_with("desktoppty_"));
}

TEST_F(TerminalCommandsIntegration, EventAndLateWaitsCarryTheSamePacketAndEachIsTakenOnce) {
  const std::string id = run("echo same-packet");
  // Both moments have passed before either wait begins.
  app.shell->wait_for_events("main", 2);
  auto boundary_events = events_named(tc::TERMINAL_BOUNDARY_EVENT);
  auto completion_events = events_named(tc::TERMINAL_COMPLETION_EVENT);
  // The sizes are asserted because the checks below read element 0, and because each moment must
  // be announced once.
  ASSERT_EQ(boundary_events.size(), 1u);
  ASSERT_EQ(completion_events.size(), 1u);

  const auto before = std::chrono::steady_clock::now();
  const std::string boundary = packet_of(call("virelo_await_terminal_boundary", {{"sessionId", id}}));
  const std::string completion = packet_of(call("virelo_await_terminal_completion", {{"sessionId", id}}));
  // Both packets were ready before the waits began, so a wait that missed a past moment and
  // blocked would overrun this second.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // This command ends without pausing for input, so its end is both its boundary and its
  // completion, and one packet serves for both.
  EXPECT_EQ(boundary, completion);
  EXPECT_EQ(status_in(boundary), "completed");
  EXPECT_NE(boundary.find("same-packet"), std::string::npos);
  EXPECT_EQ(boundary_events[0].payload["packet"], boundary);
  EXPECT_EQ(boundary_events[0].payload["sessionId"], id);
  // The event carries the boundary as parsed JSON next to the packet, which stays a string.
  EXPECT_EQ(boundary_events[0].payload["boundary"], Json::parse(boundary)["boundary"]);
  EXPECT_EQ(completion_events[0].payload["packet"], boundary);

  // The boundary comes once per session and the first wait took it: a second
  // boundary wait is told so at once rather than waiting for nothing.
  auto again = call("virelo_await_terminal_boundary", {{"sessionId", id}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), tc::BOUNDARY_TAKEN_TEXT);
  // Counted from the same start as the first two waits, and well below the fixture's eight-second
  // limit, so the refusal cannot have come from a wait that ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(TerminalCommandsIntegration, UnknownIdsAreNotFoundForEveryCommand) {
  // The session stays alive during the loop, so a command that trimmed the id would find it and
  // fail the test. Chat ids are trimmed, session ids are not.
  const std::string id = run("sleep 5");
  for (const std::string& wrong : {std::string(), " " + id, id + " "}) {
    for (const char* command : {"virelo_await_terminal_boundary", "virelo_await_terminal_completion",
                                "virelo_read_terminal_session", "virelo_stop_terminal_session"}) {
      auto reply = call(command, {{"sessionId", wrong}});
      ASSERT_FALSE(reply) << command;
      EXPECT_EQ(reply.error(), "Terminal session was not found.") << command;
    }
    auto sent = call("virelo_send_terminal_input", {{"sessionId", wrong}, {"input", "x"}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Terminal session was not found.");
  }
}

TEST_F(TerminalCommandsIntegration, AFinishedSessionIsReadOnceAndAStopTakesEffectOnce) {
  const std::string done = run("echo read-me");
  packet_of(call("virelo_await_terminal_completion", {{"sessionId", done}}));
  // Waiting for completion does not use the session up. The first read after the end does, so the
  // second finds nothing.
  const std::string first = packet_of(call("virelo_read_terminal_session", {{"sessionId", done}}));
  EXPECT_EQ(status_in(first), "completed");
  auto second = call("virelo_read_terminal_session", {{"sessionId", done}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Terminal session was not found.");

  const std::string running = run("sleep 30");
  EXPECT_EQ(status_in(packet_of(call("virelo_read_terminal_session", {{"sessionId", running}}))), "running");
  // Reading a session that still runs leaves it in the list; only a read after the end removes it.
  ASSERT_EQ(live_sessions().size(), 1u);
  EXPECT_EQ(live_sessions()[0]["sessionId"], running);
  const std::string stopped = packet_of(call("virelo_stop_terminal_session", {{"sessionId", running}}));
  EXPECT_EQ(status_in(stopped), "stopped");
  // The stop returned the last packet and removed the session, so a repeated stop is told the id
  // is unknown.
  auto again = call("virelo_stop_terminal_session", {{"sessionId", running}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Terminal session was not found.");
  EXPECT_EQ(live_sessions(), Json::array());
}

TEST_F(TerminalCommandsIntegration, ABlockedSessionIsAnsweredByInput) {
  const std::string id = run("read -r -p 'Name? ' name; echo \"hello $name\"", PTY_OPEN);
  const std::string blocked = packet_of(call("virelo_await_terminal_boundary", {{"sessionId", id}}));
  EXPECT_EQ(status_in(blocked), "blocked_for_input");
  // Waiting for input is a boundary but not an end, so no completion is announced yet.
  EXPECT_TRUE(events_named(tc::TERMINAL_COMPLETION_EVENT).empty());

  // The newline matters: bash's `read` goes on waiting until the line is finished.
  const std::string answered =
      packet_of(call("virelo_send_terminal_input", {{"sessionId", id}, {"input", "bob\n"}}));
  // The reply is built after the write: a command that answered and ended
  // at once is already complete by then.
  EXPECT_THAT(status_in(answered), ::testing::AnyOf("running", "completed"));
  const std::string finished = packet_of(call("virelo_await_terminal_completion", {{"sessionId", id}}));
  EXPECT_EQ(status_in(finished), "completed");
  EXPECT_NE(finished.find("hello bob"), std::string::npos);
}

// A write that fails leaves the session waiting for input, as it was.
TEST_F(TerminalCommandsIntegration, AFailedWriteLeavesTheSessionBlocked) {
  // Fails each write with a fixed text, so the error path runs without having to break a real
  // terminal.
  struct RefusingWriter final : terminal::session::InputWriter {
    platform::Result<void> write_all(std::string_view) override { return platform::fail("write refused"); }
  };
  const std::string id = run("read -r -p 'Name? ' name; echo \"hello $name\"", PTY_OPEN);
  EXPECT_EQ(status_in(packet_of(call("virelo_await_terminal_boundary", {{"sessionId", id}}))), "blocked_for_input");
  // The registry holds the core under an erased type and this cast is not checked, so the type
  // named here must be exactly the one the fixture stored.
  auto core = std::static_pointer_cast<platform::runtime::Guarded<terminal::core::NativeTerminalCore>>(
      (**app.state->get<app_shell::AppRegistry>()->windows.lock())["main"].terminal_core);
  // The lock on the core lasts for this statement only. The shared pointer keeps the cells alive
  // after it, so the writer is swapped under its own lock and without holding the core's.
  std::shared_ptr<terminal::session::SessionCells> cells = (**core->lock()).session(id)->cells;
  **cells->writer.lock() = std::make_unique<RefusingWriter>();

  auto sent = call("virelo_send_terminal_input", {{"sessionId", id}, {"input", "bob\n"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "write refused");
  // The whole list is compared: the session is still there and still blocked, not marked as
  // running by an attempt that sent nothing.
  EXPECT_EQ(live_sessions(), Json::array({{{"sessionId", id},
                                           {"status", "blocked_for_input"},
                                           {"command", "read -r -p 'Name? ' name; echo \"hello $name\""}}}));
  // The command is still waiting at its prompt, so it has to be stopped by hand.
  packet_of(call("virelo_stop_terminal_session", {{"sessionId", id}}));
}

TEST_F(TerminalCommandsIntegration, InputThatDoesNotFitFreezesNothingElse) {
  // A command that never reads: its terminal's input fills up and the write
  // blocks.
  const std::string deaf = run("sleep 30", PTY_OPEN);
  // 16384 lines of 64 bytes make 1 MiB, far more than a terminal's input queue holds. The lines
  // are short because Linux limits a single line in line mode to 4096 characters and drops the
  // excess instead of blocking.
  std::string lines;
  for (int i = 0; i < 16384; ++i) lines += std::string(63, 'x') + "\n";
  // The send needs its own thread because it is meant to block; the test goes on with other
  // commands meanwhile.
  auto blocked_send = std::async(std::launch::async, [&] {
    return call("virelo_send_terminal_input", {{"sessionId", deaf}, {"input", lines}});
  });
  // Running into the timeout is the wanted result. If the send were already done, the checks below
  // would prove nothing.
  EXPECT_EQ(blocked_send.wait_for(300ms), std::future_status::timeout) << "the write did not block";

  // Meanwhile the window's other commands go on.
  const auto before = std::chrono::steady_clock::now();
  // Listing has to answer while the write hangs, so that write must not be holding the lock the
  // list needs.
  EXPECT_EQ(live_sessions().size(), 1u);
  const std::string other = run("echo still-free");
  EXPECT_NE(packet_of(call("virelo_await_terminal_completion", {{"sessionId", other}})).find("still-free"),
            std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

  // Stopping the deaf session answers the blocked call.
  packet_of(call("virelo_stop_terminal_session", {{"sessionId", deaf}}));
  ASSERT_EQ(blocked_send.wait_for(5s), std::future_status::ready);
  auto result = blocked_send.get();
  // The abandoned input is reported as an error, so the caller does not take it as delivered.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), tc::INPUT_ABANDONED_TEXT);
}

TEST_F(TerminalCommandsIntegration, AWaitEndsAtItsLimitAndWhenTheWindowCoreGoes) {
  // A core of the test's own, not the window's, so that the test can let go of the last lasting
  // reference further down.
  auto core = terminal::core::make_shared_core(quick_terminal_config());
  std::string id;
  {
    // This block ends the lock before the waits begin, since they are given the same core.
    auto locked = core->lock();
    ASSERT_TRUE(locked);
    auto ack = (*locked)->start_and_watch("sleep 30", root.text(), {});
    ASSERT_TRUE(ack) << ack.error();
    id = ack->session_id;
  }
  // The session sleeps for 30 seconds and reaches no boundary, so the 200 ms limit is what ends
  // this wait.
  tc::SignalWaitLimits short_limit{200ms, 50ms};
  auto timed_out = tc::await_session_signal(core, id, tc::SignalKind::boundary, short_limit);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), tc::WAIT_LIMIT_TEXT);

  tc::SignalWaitLimits long_limit{20s, 50ms};
  // `mutable` lets the lambda move its captured reference into the wait. A copy would stay behind
  // in the closure and keep the core alive after the reset below.
  auto waiting = std::async(std::launch::async, [core, id, long_limit]() mutable {
    return tc::await_session_signal(std::move(core), id, tc::SignalKind::completion, long_limit);
  });
  // Gives the wait time to begin, so the core goes while it is under way.
  std::this_thread::sleep_for(100ms);
  core.reset();  // the window closes and its core goes
  // Five seconds is far below the wait's own limit of 20, so an answer by then comes from the core
  // going away.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto ended = waiting.get();
  // Two endings are accepted, depending on what the waiter sees first: the packet of the session
  // stopped with its core, or the core already gone.
  if (ended) {
    EXPECT_EQ(status_in(*ended), "stopped");
  } else {
    EXPECT_EQ(ended.error(), tc::WINDOW_CLOSED_TEXT);
  }
}

TEST(TerminalBoundaryPayload, ReadsWhatThePacketHolds) {
  struct Case {
    std::string packet;
    std::string receipt;
    Json boundary;
  };
  // A receipt is taken only from a string `text`, so the number 5 gives an empty one. `boundary`
  // passes through whatever its shape, even an array, and is null when absent. Text that is not
  // JSON, or not an object, gives an empty receipt and a null boundary instead of an error.
  const std::vector<Case> cases = {
      {R"({"text":"ran","boundary":{"status":"completed"}})", "ran", {{"status", "completed"}}},
      {R"({"text":5,"boundary":[1]})", "", Json::array({1})},
      {R"({"text":"only"})", "only", nullptr},
      {"not json", "", nullptr},
      {R"(["text"])", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto payload = tc::terminal_boundary_payload("desktoppty_1", c.packet);
    const auto json = tc::to_json(payload);
    // Comparing the dumped text checks the order of the keys too, and that the packet is passed on
    // unchanged even when it cannot be parsed.
    EXPECT_EQ(json.dump(), platform::OrderedJson({{"sessionId", "desktoppty_1"},
                                                   {"receipt", c.receipt},
                                                   {"boundary", platform::OrderedJson::parse(c.boundary.dump())},
                                                   {"packet", c.packet}})
                               .dump())
        << c.packet;
  }
}

TEST(TerminalSignalWait, ZeroLimitLooksOnceAndASetWakesTheWaiterWhoTakesIt) {
  auto signal = std::make_shared<tc::TerminalSignal>();
  EXPECT_FALSE(tc::wait_terminal_boundary_on_signal_timeout(*signal, 0ms));
  // Both limits are five seconds, so an answer within two comes from `set` waking the waiter and
  // not from a periodic check.
  auto waiting = std::async(std::launch::async,
                            [signal] { return tc::wait_terminal_boundary_on_signal(signal, {5s, 5s}); });
  // Lets the waiter block first, so that the wake-up is tested and not the case where the packet
  // is already there.
  std::this_thread::sleep_for(50ms);
  signal->set("packet");
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  auto got = waiting.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "packet");
  // Read once: the packet left with its waiter.
  EXPECT_FALSE(tc::wait_terminal_boundary_on_signal_timeout(*signal, 0ms));
  // The signal remembers that its packet was taken, which tells this state apart from one where
  // nothing was ever set.
  EXPECT_TRUE(signal->taken());
}

TEST(TerminalSignalWait, TwoWaitersNeverShareAPacketAndALateWaitGetsTheLatest) {
  auto signal = std::make_shared<tc::TerminalSignal>();
  auto wait = [signal] { return tc::wait_terminal_boundary_on_signal(signal, {5s, 5s}); };
  auto first = std::async(std::launch::async, wait);
  auto second = std::async(std::launch::async, wait);
  std::this_thread::sleep_for(50ms);
  signal->set("one");
  const auto ready = [](auto& waiter) { return waiter.wait_for(0ms) == std::future_status::ready; };
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // Ends as soon as one waiter has its packet, or after two seconds so that a lost wake-up fails
  // the test instead of hanging it.
  while (!ready(first) && !ready(second) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Leaves time for the second waiter to return wrongly with the same packet before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_NE(ready(first), ready(second)) << "exactly one waiter takes the packet";
  // The other waiter is still blocked, and this packet releases it.
  signal->set("two");
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  std::vector<std::string> got = {*first.get(), *second.get()};
  // Which waiter wins the first packet is not fixed, so the results are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));

  // Two moments with no wait between them: the later replaces the earlier.
  signal->set("earlier");
  signal->set("later");
  EXPECT_EQ(tc::wait_terminal_boundary_on_signal_timeout(*signal, 0ms), "later");
  // The earlier packet was overwritten, not queued, so nothing is left after the later one is
  // read.
  EXPECT_FALSE(tc::wait_terminal_boundary_on_signal_timeout(*signal, 0ms));
}

}  // namespace terminal_commands_test
