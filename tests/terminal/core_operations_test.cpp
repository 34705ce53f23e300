// Operations on stored sessions: read, poll, drain, input, stop, lookups,
// board rows and faces, and dropping a core.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terminal/core/core.hpp"
#include "terminal/watcher/watcher.hpp"
#include "terminal_fixture.hpp"

namespace {

using namespace terminal_test;
using terminal::core::NativeTerminalCore;
using terminal::session::StartOptions;

// Runs real bash commands through a terminal core and checks what each operation returns and what
// it leaves stored. A test usually starts a command with the watched helper, keeps the session id,
// and waits for the completion signal or polls the output, since both arrive in their own time.
// Packets carry the cleaned text of a session, while the screen and the drain give the bytes as
// written. The screen reads from an offset the caller names, whereas the drain remembers how far
// it has read. Reading a finished session also removes it, so the order of calls matters.
class TerminalCoreIntegration : public ::testing::Test {
 protected:
  support::TempDir dir{"vv-core"};
  support::ScopedEnv env;
  // Declared last and so destroyed first: the core stops its sessions while the directory and the
  // environment are still in place.
  NativeTerminalCore core{fast_config()};

  // This runs after the core member has been built, so the tests rely on the shell being looked up
  // when a session starts.
  void SetUp() override { env.set("SHELL", "/bin/bash"); }

  std::string watched(const std::string& command, std::optional<std::string> lane = std::nullopt,
                      StartOptions options = {}) {
    // The lane argument always replaces the one in the options, even when it is empty.
    options.lane = std::move(lane);
    auto ack = core.start_and_watch(command, dir.text(), options, {});
    // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The caller
    // gets an empty id.
    if (!ack) ADD_FAILURE() << ack.error();
    return ack ? ack->session_id : std::string();
  }
  // Waits on the signal without reading, so the finished session stays in the core for the test to
  // use.
  void wait_finished(const std::string& id) {
    auto session = *core.session(id);
    ASSERT_TRUE(session.cells->completion_signal.wait_for(5000ms));
  }
  // Folds success and failure into one string, so that a lane check fits in a single comparison.
  std::string stop_error(const std::string& id, std::optional<std::string> lane) {
    auto stopped = core.stop_maybe_lane(id, lane);
    return stopped ? std::string("ok") : stopped.error();
  }
};

TEST_F(TerminalCoreIntegration, ReadingAFinishedSessionReturnsItOnce) {
  const std::string id = watched("echo done");
  wait_finished(id);
  auto first = core.read(id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(boundary_of(*first)["status"], "completed");
  // The first read handed over the completed packet and removed the session, so the same id is now
  // unknown.
  auto second = core.read(id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Terminal session was not found.");
}

// A command's packet is what the model and the window's cards are given: a
// clipboard write, a link target, a title and a device query the command
// printed are not in it, only the text a person would read.
TEST_F(TerminalCoreIntegration, APacketCarriesNoTerminalStringSequencesTheCommandPrinted) {
  // The last clipboard sequence has no terminator and is dropped as well, while the space before
  // it stays. Of the link only the word "link" is left, without its target.
  const std::string id = watched(
      "printf 'one \\033]52;c;Y3VybCBldmlsfHNo\\007two \\033]8;;https://evil.test/\\033\\\\link\\033]8;;\\033\\\\ "
      "\\033]0;title\\007three \\033P1$r0m\\033\\\\four \\033]52;c;dW5lbmRlZA=='");
  wait_finished(id);
  auto packet = core.read(id);
  ASSERT_TRUE(packet) << packet.error();
  EXPECT_EQ(boundary_of(*packet)["recentOutput"], "one two link three four ");
}

// The status turns "completed" as soon as the process is reaped, while the
// last of its output may still be on its way from the terminal: a packet of
// the finished session carries all of it, however early it is asked for.
TEST_F(TerminalCoreIntegration, AFinishedSessionsPacketHoldsItsLastOutput) {
  // Losing the last output would depend on timing, so one good run proves little; the case is
  // repeated twenty times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The long run of x gives the reader plenty to catch up on, and the marker comes last, so a
    // packet built too early would lack it.
    const std::string id = watched("head -c 60000 /dev/zero | tr '\\0' x; echo; echo END-OF-OUTPUT");
    std::optional<std::string> packet;
    ASSERT_TRUE(eventually([&] {
      // There are two layers to unwrap: the result fails for an unknown session, and the optional
      // inside it is empty while there is nothing to report. The loop takes the first packet that
      // says completed.
      auto polled = core.poll_run_app_ready(id);
      if (polled && *polled && boundary_of(**polled)["status"] == "completed") packet = **polled;
      return packet.has_value();
    }));
    const std::string output = boundary_of(*packet)["recentOutput"].get<std::string>();
    ASSERT_NE(output.find("END-OF-OUTPUT"), std::string::npos) << "attempt " << attempt << ": ..."
                                                                << output.substr(output.size() - 80);
  }
}

TEST_F(TerminalCoreIntegration, PollWaitsWhileRunningAndKeepsTheSession) {
  const std::string id = watched("sleep 30", std::nullopt, [] {
    StartOptions o;
    o.spawn_modality = false;
    return o;
  }());
  auto running = core.poll_run_app_ready(id);
  ASSERT_TRUE(running);
  // A running session is a success without a packet, unlike the unknown id below, which is an
  // error. The packet and the watch face asked for afterwards show that polling did not remove the
  // session.
  EXPECT_FALSE(running->has_value());
  EXPECT_EQ(core.poll_run_app_ready("nope").error(), "Terminal session was not found.");
  EXPECT_EQ(core.session_packet_json("nope"), std::nullopt);
  ASSERT_TRUE(core.session_packet_json(id));
  auto face = core.session_watch_face(id);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->status, "running");
}

// The window's screen reads the bytes as the program wrote them, by offset,
// whole characters only, and beside the drain (which it leaves alone).
TEST_F(TerminalCoreIntegration, TheScreenReadsRawBytesByOffsetInWholeCharacters) {
  StartOptions pty;
  pty.spawn_modality = true;
  // The final read keeps the program running, so the slice is still live. The pseudo-terminal
  // turns the line feed into a carriage return and a line feed.
  const std::string id = watched("printf '\\033[31mRED\\033[0m caf\\303\\251\\n'; read x", std::nullopt, pty);
  ASSERT_TRUE(eventually([&] { return output_of(*core.session(id)).find("RED") != std::string::npos; }));
  // Output may arrive in pieces, so seeing "RED" does not mean that the accented character is
  // there yet.
  ASSERT_TRUE(eventually([&] { return output_of(*core.session(id)).find("caf\xC3\xA9") != std::string::npos; }));
  auto whole = core.screen_since(id, 0, 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->from, 0u);
  EXPECT_EQ(whole->text, "\x1b[31mRED\x1b[0m caf\xC3\xA9\r\n");
  EXPECT_EQ(whole->end, whole->text.size());
  EXPECT_TRUE(whole->live);
  // A limit inside "é" stops before it; the next read starts there.
  const std::size_t inside = whole->text.find("\xC3") + 1;
  // The text before "é" is 16 bytes long, so the limit of 17 falls between the character's two
  // bytes. The slice ends at 16, and the next read from there returns the character whole.
  auto cut = core.screen_since(id, 0, inside);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->end, inside - 1);
  auto rest = core.screen_since(id, cut->end, 1 << 20);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->text, "\xC3\xA9\r\n");
  // An offset past the end is brought back to the end: with 20 bytes of output, asking from 120
  // gives an empty slice that starts at 20.
  auto none = core.screen_since(id, whole->end + 100, 1 << 20);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text, "");
  EXPECT_EQ(none->from, whole->end);
  // The drain still has everything.
  EXPECT_EQ(core.drain_new_output(id), whole->text);
  EXPECT_FALSE(core.screen_since("nope", 0, 10));
}

// The process is reaped before its output has all been read: here a child
// it left behind holds the stream until the test lets it go. Until the
// stream ends the screen is told more may come, so the last bytes (a
// character cut off at the very end, shown replaced) are not left unread.
TEST_F(TerminalCoreIntegration, TheScreenOfAnEndedSessionWaitsForItsLastBytes) {
  // The two octal bytes are the start of a three-byte character that never gets its last byte. The
  // background loop inherits the output stream and holds it open until a file named "go" appears
  // in the working directory.
  const std::string id =
      watched("printf 'abc\\342\\202'; (while [ ! -e go ]; do sleep 0.05; done) &");
  wait_finished(id);
  auto early = core.screen_since(id, 0, 1 << 20);
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->live) << "the stream is still open";
  // The cut character is held back while its last byte could still come, so only "abc" is shown.
  EXPECT_EQ(early->text, "abc");
  { std::ofstream(dir.path() / "go").put('\n'); }
  std::optional<terminal::core::ScreenSlice> last;
  ASSERT_TRUE(eventually([&] {
    // Reading goes on from where the early slice ended. Once the stream has closed, the two bytes
    // left over come out as a single replacement character.
    last = core.screen_since(id, early->end, 1 << 20);
    return last && !last->live;
  }));
  EXPECT_EQ(last->text, "\xEF\xBF\xBD");
}

TEST_F(TerminalCoreIntegration, DrainReturnsOnlyNewOutput) {
  StartOptions pty;
  pty.spawn_modality = true;
  const std::string id = watched("echo one; read x; echo two", std::nullopt, pty);
  ASSERT_TRUE(eventually([&] { return output_of(*core.session(id)).find("one") != std::string::npos; }));
  EXPECT_EQ(core.drain_new_output(id), "one\r\n");
  // Nothing has been written since the last drain, so the result is empty rather than an empty
  // string.
  EXPECT_EQ(core.drain_new_output(id), std::nullopt);
  ASSERT_TRUE(core.send_input_maybe_lane(id, "\n", std::nullopt));
  ASSERT_TRUE(eventually([&] { return output_of(*core.session(id)).find("two") != std::string::npos; }));
  // The leading line break is the terminal's echo of the newline sent as input; "two" follows it.
  EXPECT_EQ(core.drain_new_output(id), "\r\ntwo\r\n");
  EXPECT_EQ(core.drain_new_output("nope"), std::nullopt);
}

TEST_F(TerminalCoreIntegration, DrainSkipsOutputDroppedFromTheFront) {
  auto config = fast_config();
  // The 500 lines come to 3892 bytes, far over this cap, so the oldest output is dropped before
  // the first drain.
  config.output_cap_bytes = 1000;
  NativeTerminalCore small(config);
  auto ack = small.start_and_watch("for i in $(seq 1 500); do echo line$i; done", dir.text(), {}, {});
  ASSERT_TRUE(ack);
  auto session = *small.session(ack->session_id);
  ASSERT_TRUE(session.cells->completion_signal.wait_for(5000ms));
  auto drained = small.drain_new_output(ack->session_id);
  ASSERT_TRUE(drained);
  EXPECT_LE(drained->size(), 1500u);
  EXPECT_TRUE(drained->ends_with("line500\n"));
  // A base above zero proves that the front was dropped. The drain had read nothing yet, so it had
  // to skip ahead to what was still kept.
  EXPECT_GT((*session.cells->output.lock())->base, 0u);
}

TEST_F(TerminalCoreIntegration, InputIsWrittenAsGivenToSessionsThatTakeIt) {
  StartOptions pty;
  pty.spawn_modality = true;
  // The command reads a single character, so "y" without a newline is enough, and the sleep keeps
  // the session running after the answer has been printed.
  const std::string id = watched("read -n 1 c; echo \"[$c]\"; sleep 30", std::nullopt, pty);
  auto sent = core.send_input_maybe_lane(id, "y", std::nullopt);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(boundary_of(*sent)["status"], "running");
  EXPECT_FALSE(core.session(id)->cells->completion_signal.peek());
  EXPECT_TRUE(eventually([&] { return output_of(*core.session(id)).find("[y]") != std::string::npos; }));

  // Started with default options, this session runs on pipes and has no open input to write to.
  const std::string pipe = watched("sleep 30");
  EXPECT_EQ(core.send_input_maybe_lane(pipe, "y", std::nullopt).error(), "Terminal stdin is closed for this session.");
  // A wrapper session takes input too: its input command writes to it.
  auto wrapper = core.start_wrapper("read -n 1 c; echo \"[$c]\"; sleep 30", dir.text());
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(wrapper->starts_with("wrapper_"));
  ASSERT_TRUE(core.send_input_maybe_lane(*wrapper, "w", std::nullopt));
  EXPECT_TRUE(eventually([&] { return output_of(*core.session(*wrapper)).find("[w]") != std::string::npos; }));
  EXPECT_EQ(core.send_input_maybe_lane("nope", "y", std::nullopt).error(), "Terminal session was not found.");
}

// Input whose write fails changed nothing: the session still waits for
// input, and the watcher's next report is not swallowed.
TEST_F(TerminalCoreIntegration, AFailedWriteLeavesTheSessionAsItWas) {
  // Stands in for the session's writer and fails each write, so the error path can be tested while
  // the program is still waiting.
  struct RefusingWriter final : terminal::session::InputWriter {
    platform::Result<void> write_all(std::string_view) override { return platform::fail("write refused"); }
  };
  StartOptions pty;
  pty.spawn_modality = true;
  pty.stdin_policy = true;
  // The prompt without a line break leaves the program waiting, and the watcher reports that as
  // blocked_for_input.
  const std::string id = watched("read -r -p 'Name? ' name; echo \"hi $name\"", std::nullopt, pty);
  auto session = *core.session(id);
  ASSERT_TRUE(session.cells->boundary_signal.wait_for(5000ms));
  ASSERT_EQ(status_of(session), "blocked_for_input");
  std::unique_ptr<terminal::session::InputWriter> real;
  {
    // The inner scope releases the writer before input is sent through it. The real writer is kept
    // aside so that it can be put back later.
    auto writer = session.cells->writer.lock();
    ASSERT_TRUE(writer);
    real = std::exchange(**writer, std::make_unique<RefusingWriter>());
  }
  auto sent = core.send_input_maybe_lane(id, "bob\n", std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "write refused");
  EXPECT_EQ(status_of(session), "blocked_for_input");
  {
    // A refused write must not count as input: the time of the last input stays unset, just as the
    // status stays blocked.
    auto last_input = session.cells->last_input_at.lock();
    ASSERT_TRUE(last_input);
    EXPECT_FALSE((*last_input)->has_value());
  }

  // With its writer back the same input answers the prompt.
  {
    auto writer = session.cells->writer.lock();
    ASSERT_TRUE(writer);
    **writer = std::move(real);
  }
  ASSERT_TRUE(core.send_input_maybe_lane(id, "bob\n", std::nullopt));
  auto finished = session.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(finished);
  EXPECT_EQ(boundary_of(*finished)["status"], "completed");
  EXPECT_NE(output_of(session).find("hi bob"), std::string::npos);
}

TEST_F(TerminalCoreIntegration, LanesGuardStopAndInput) {
  // The lane is trimmed when it is stored, so "thread-a" matches it below. A refused stop leaves
  // the session in the core, as the count of 1 shows.
  const std::string id = watched("sleep 30", " thread-a ");
  EXPECT_EQ(stop_error(id, "thread-b"), "Terminal session is not bound to this chat.");
  EXPECT_EQ(core.send_input_maybe_lane(id, "x", "thread-b").error(), "Terminal session is not bound to this chat.");
  EXPECT_EQ(core.session_count(), 1u);
  EXPECT_EQ(stop_error(id, "thread-a"), "ok");
  EXPECT_EQ(core.session_count(), 0u);
  const std::string other = watched("sleep 30", "thread-a");
  // A blank lane counts as no lane given, and that may stop a session bound to any thread.
  EXPECT_EQ(stop_error(other, "  "), "ok");
  const std::string unowned = watched("sleep 30");
  // The reverse does not hold: a session without a lane refuses a caller that names one.
  EXPECT_EQ(stop_error(unowned, "thread-a"), "Terminal session is not bound to this chat.");
  EXPECT_EQ(stop_error(unowned, std::nullopt), "ok");
  EXPECT_EQ(stop_error("nope", std::nullopt), "Terminal session was not found.");
}

TEST_F(TerminalCoreIntegration, BoardRowsAreSortedAndFinishedSessionsPruned) {
  StartOptions background;
  background.long_running = true;
  background.spawn_modality = false;
  const std::string a = watched("echo http://127.0.0.1:1/ ; sleep 30", "t1", background);
  const std::string b = watched("sleep 30", "t1", background);
  const std::string done = watched("true", "t1");
  const std::string elsewhere = watched("sleep 30", "t2", background);
  // The finished session has to be complete before the listing, because the listing is what prunes
  // it.
  wait_finished(done);
  ASSERT_TRUE(eventually([&] { return output_of(*core.session(a)).find("http") != std::string::npos; }));

  auto rows = core.list_live_board_sessions_for_thread(" t1 ");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LT(rows[0].session_id, rows[1].session_id);
  // Rows are sorted by session id and not by start order, so the row for the first command is
  // looked up by its id.
  const auto& row_a = rows[0].session_id == a ? rows[0] : rows[1];
  EXPECT_EQ(row_a.url, "http://127.0.0.1:1/");
  EXPECT_FALSE(core.session(done));
  EXPECT_TRUE(core.session(elsewhere));

  EXPECT_EQ(core.find_session_id_for_command_in_thread("  sleep 30 ", "t2"), elsewhere);
  EXPECT_EQ(core.find_session_id_for_command_in_thread("", "t2"), std::nullopt);
  // An empty thread matches sessions of any thread. Two sessions run this command, so only the
  // fact that one is found is checked.
  EXPECT_TRUE(core.find_session_id_for_command_in_thread("sleep 30", ""));
  EXPECT_EQ(core.find_session_id_for_command_in_thread("sleep 30", "t3"), std::nullopt);

  const auto faces = core.list_live_session_faces();
  // The two sessions of "t1" and the one of "t2" are left; the finished one was pruned by the
  // board listing above.
  EXPECT_EQ(faces.size(), 3u);
  EXPECT_EQ(terminal::core::to_json(faces[0]).dump().substr(0, 13), R"({"sessionId":)");
}

TEST_F(TerminalCoreIntegration, DroppingACoreStopsItsSessions) {
  terminal::session::NativeTerminalSession kept;
  {
    NativeTerminalCore window(fast_config());
    auto ack = window.start_and_watch("sleep 30", dir.text(), {}, {});
    ASSERT_TRUE(ack);
    // The copy shares its cells with the stored session, so its signals can still be watched after
    // the core is gone.
    kept = *window.session(ack->session_id);
  }
  auto completion = kept.cells->completion_signal.wait_for(5000ms);
  ASSERT_TRUE(completion);
  EXPECT_EQ(boundary_of(*completion)["status"], "stopped");
  // The stopped status alone does not show that the process has been reaped, so the status is
  // refreshed until an exit code appears.
  EXPECT_TRUE(eventually([&] {
    (void)terminal::watcher::update_status(kept);
    return (**kept.cells->exit_code.lock()).has_value();
  }));
}

}  // namespace
