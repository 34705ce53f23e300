// The Terminal Command Receipt and the boundary record's JSON form.

#include <gtest/gtest.h>

#include <string>

#include "terminal/boundary/boundary.hpp"
#include "terminal/receipt/receipt.hpp"

namespace {

using terminal::boundary::TerminalBoundary;
using terminal::markers::RunAppBuildError;
using terminal::receipt::mint_terminal_receipt_text_with_emitted;

// Builds a record whose reason and exit code agree with its status. Only completed and failed
// records get an exit code; for the others it stays unset.
TerminalBoundary record(std::string status, std::string intent, std::string command, std::string output = "") {
  TerminalBoundary b;
  b.status = std::move(status);
  b.intent = std::move(intent);
  b.command = std::move(command);
  b.cwd = "/w";
  b.recent_output = std::move(output);
  // The build status is still empty here and the last argument is false, so a ready_background
  // record starts with long_running_ready_timeout. Tests that need another reason must overwrite
  // it afterwards.
  b.reason = terminal::boundary::derive_reason(b.status, b.run_app_build_status, false);
  if (b.status == "completed") b.exit_code = 0;
  if (b.status == "failed") b.exit_code = 1;
  return b;
}

// The emitted text is given apart from the record's own command. When they differ, the receipt
// shows the emitted one as command and the record's as ran; an empty emitted text adds no ran
// line.
struct ReceiptCase {
  std::string name;
  TerminalBoundary record;
  std::string emitted;
  std::string text;
};

TEST(TerminalReceipt, LinesFollowStatusAndIntent) {
  TerminalBoundary app = record("ready_background", "run_app", "npm run dev");
  app.detected_urls = {"http://localhost:5173/", "http://10.0.0.2:5173/"};
  // Replaces the timeout reason set by the helper, which knows nothing of the URLs added above.
  app.reason = "app_url_detected";

  TerminalBoundary broken = record("ready_background", "run_app", "npm run dev");
  broken.reason = "run_app_build_failed";
  broken.run_app_build_status = "failed";
  broken.detected_urls = {"http://localhost:5173/"};
  // These five errors and the one inserted next make six, yet the expected receipt lists four:
  // src/a.ts:1, "Build failed", src/a.ts:2 and src/a.ts:3.
  for (int i = 1; i <= 5; ++i) broken.run_app_build_errors.push_back({"parse_error", "src/a.ts", std::uint32_t(i)});
  broken.run_app_build_errors.insert(broken.run_app_build_errors.begin() + 1, RunAppBuildError{"build_failed", "", 0});

  // The output ends in a space after the colon, which the expected prompt block no longer has.
  TerminalBoundary prompt = record("blocked_for_input", "terminal_command", "npx create-thing", "Installing\n? Project name: ");

  // The output of a running command stays out of its receipt: "zzz" appears nowhere in the
  // expected text, while the detected URL does.
  TerminalBoundary running = record("running", "terminal_command", "sleep 9", "zzz http://a.test");
  running.detected_urls = {"http://a.test"};

  // The intent line is left out for terminal_command, and the reason line for completed and
  // failed. Blank lines and the node_modules line vanish from the output blocks. A failed build
  // reports its address as process_url, where a ready app has app_url.
  const ReceiptCase cases[] = {
      {"build with empty output", record("completed", "verify_project", "npm run build"), "npm run build",
       "Terminal Command Receipt\nintent: verify_project\nstatus: completed\ncommand: npm run build\ncwd: /w\n"
       "exit_code: 0\nResult:\n- no compiler errors"},
      {"failed build keeps its tail", record("failed", "verify_project", "npm run build", "x\n\nerror one\n"), "",
       "Terminal Command Receipt\nintent: verify_project\nstatus: failed\ncommand: npm run build\ncwd: /w\n"
       "exit_code: 1\nResult:\n```text\nx\nerror one\n```"},
      {"plain ls", record("completed", "terminal_command", "ls", "a\nnode_modules/x\nb"), "ls",
       "Terminal Command Receipt\nstatus: completed\ncommand: ls\ncwd: /w\nexit_code: 0\nrecent_output:\n"
       "```text\na\nb\n```"},
      {"silent failure", record("failed", "terminal_command", "git push"), "git push",
       "Terminal Command Receipt\nstatus: failed\ncommand: git push\ncwd: /w\nexit_code: 1\ncurrent_result:\n"
       "- failure: command exited non-zero"},
      {"app came up", app, "npm run dev",
       "Terminal Command Receipt\nintent: run_app\nstatus: ready_background\nreason: app_url_detected\n"
       "command: npm run dev\ncwd: /w\ndetected_urls:\n- http://localhost:5173/\n- http://10.0.0.2:5173/\n"
       "current_result:\n- app_url: http://localhost:5173/\n- run_app_outcome: ready"},
      {"app failed to build", broken, "",
       "Terminal Command Receipt\nintent: run_app\nstatus: ready_background\nreason: run_app_build_failed\n"
       "command: npm run dev\ncwd: /w\ndetected_urls:\n- http://localhost:5173/\ncurrent_result:\n"
       "- run_app_outcome: failed\n- build_status: failed\n- build_error: src/a.ts:1 parse_error\n"
       "- build_error: Build failed\n- build_error: src/a.ts:2 parse_error\n- build_error: src/a.ts:3 parse_error\n"
       "- process_url: http://localhost:5173/"},
      {"emitted differs from ran", record("completed", "verify_project", "npm test -- --run", "ok"), "npm test",
       "Terminal Command Receipt\nintent: verify_project\nstatus: completed\ncommand: npm test\n"
       "ran: npm test -- --run\ncwd: /w\nexit_code: 0\nResult:\n```text\nok\n```"},
      {"waiting at a prompt", prompt, "",
       "Terminal Command Receipt\nstatus: blocked_for_input\nreason: stdin_quiet_after_output\n"
       "command: npx create-thing\ncwd: /w\nprompt:\n```text\nInstalling\n? Project name:\n```"},
      {"still running", running, "sleep 9",
       "Terminal Command Receipt\nstatus: running\nreason: running_boundary_timeout\ncommand: sleep 9\ncwd: /w\n"
       "detected_urls:\n- http://a.test"},
  };
  // The whole text is compared, so a change in line order, spacing or a trailing newline breaks a
  // row.
  for (const auto& c : cases) EXPECT_EQ(mint_terminal_receipt_text_with_emitted(c.record, c.emitted), c.text) << c.name;
}

TEST(TerminalReceipt, OutputPastTheLimitIsLeftOutNotCut) {
  // With 32999 characters the output is still shown; one more, below, removes the whole section
  // rather than shortening it.
  const auto at_limit = record("completed", "terminal_command", "cat big", std::string(32999, 'x'));
  EXPECT_NE(mint_terminal_receipt_text_with_emitted(at_limit, "").find("recent_output:"), std::string::npos);
  const auto over = record("completed", "terminal_command", "cat big", std::string(33000, 'x'));
  EXPECT_EQ(mint_terminal_receipt_text_with_emitted(over, "").find("recent_output:"), std::string::npos);
}

// Comparing the dumped string fixes the order of the keys as well as their values.
TEST(TerminalBoundaryRecord, JsonHasAllFourteenKeysInOrder) {
  TerminalBoundary b = record("running", "terminal_command", "sleep 1");
  b.session_id = "desktoppty_x";
  // The unset exit code and pid appear as null and empty lists as [], so no key is dropped. The
  // stdin policy and spawn modality are the record's defaults, since the helper does not set them.
  EXPECT_EQ(terminal::boundary::to_json(b).dump(),
            R"({"status":"running","reason":"running_boundary_timeout","command":"sleep 1","cwd":"/w",)"
            R"("sessionId":"desktoppty_x","intent":"terminal_command","exitCode":null,"detectedUrls":[],)"
            R"("recentOutput":"","runAppBuildStatus":"","runAppBuildErrors":[],"stdinPolicy":"closed",)"
            R"("spawnModality":"pipe_finite","pid":null})");
  const std::string packet = terminal::boundary::packet_json(b);
  // In a raw string \n is a backslash and an n, which is how JSON escapes the receipt's line
  // break. The text key must come first in the packet.
  EXPECT_TRUE(packet.starts_with(R"({"text":"Terminal Command Receipt\nstatus: running)")) << packet;
  EXPECT_NE(packet.find(R"(,"boundary":{"status":"running")"), std::string::npos);
}

TEST(TerminalBoundaryRecord, ReasonsDeriveFromStatus) {
  using terminal::boundary::derive_reason;
  EXPECT_EQ(derive_reason("completed", "", true), "process_exited");
  // Once the process has ended, a failed build no longer affects the reason.
  EXPECT_EQ(derive_reason("failed", "failed", false), "process_exited");
  EXPECT_EQ(derive_reason("stopped", "", false), "stopped");
  EXPECT_EQ(derive_reason("detached", "", false), "force_backgrounded");
  EXPECT_EQ(derive_reason("blocked_for_input", "", false), "stdin_quiet_after_output");
  // A failed build outranks a detected URL, although the flag is true here.
  EXPECT_EQ(derive_reason("ready_background", "failed", true), "run_app_build_failed");
  EXPECT_EQ(derive_reason("ready_background", "", true), "app_url_detected");
  // A build status of ready does not count as a URL, so without one the reason is the timeout.
  EXPECT_EQ(derive_reason("ready_background", "ready", false), "long_running_ready_timeout");
  // The URL flag matters for ready_background but changes nothing while the status is running.
  EXPECT_EQ(derive_reason("running", "", true), "running_boundary_timeout");
}

TEST(TerminalBoundaryRecord, ReadinessOfAFirstBoundary) {
  using terminal::boundary::host_execute_boundary_is_ready;
  TerminalBoundary b = record("running", "terminal_command", "x");
  EXPECT_FALSE(host_execute_boundary_is_ready(b));
  // Only the intent changes, so a record that is still running can be ready when its intent is
  // process_monitor.
  b.intent = "process_monitor";
  EXPECT_TRUE(host_execute_boundary_is_ready(b));
  b = record("ready_background", "run_app", "x");
  EXPECT_TRUE(host_execute_boundary_is_ready(b));
}

}  // namespace
