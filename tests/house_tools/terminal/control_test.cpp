/*
 * Covers the terminal board and the control calls that act on it. The board lists live sessions as
 * numbered slots, a selector typed by the model is resolved back to a session id, and the control
 * arguments are read leniently from JSON. The last test runs a whole control call without a
 * terminal core and expects an error result, not a crash.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/terminal/control.hpp"

namespace house_tools::terminal {
namespace {

using platform::Json;

// Counts from 1 so that the id suffix equals the board slot: in rows_of(3), slot 2 is
// desktoppty_2.
std::vector<TerminalBoardLiveSession> rows_of(std::size_t n) {
  std::vector<TerminalBoardLiveSession> rows;
  for (std::size_t i = 1; i <= n; ++i) {
    rows.push_back({"desktoppty_" + std::to_string(i), "running", "npm run dev" + std::to_string(i), ""});
  }
  return rows;
}

TEST(TerminalBoard, CommandFormAndFilter) {
  EXPECT_EQ(truncate_board_command("  npm run dev "), "`npm run dev`");
  EXPECT_EQ(truncate_board_command("   "), "—");
  const std::string long_command(60, 'a');
  // The limit is 48 characters without the backticks. 60 characters become 47 plus the ellipsis,
  // while exactly 48 are kept whole.
  EXPECT_EQ(truncate_board_command(long_command), "`" + std::string(47, 'a') + "…`");
  EXPECT_EQ(truncate_board_command(std::string(48, 'a')), "`" + std::string(48, 'a') + "`");

  // Reinstalls that first delete node_modules and commands marked :followup-fix are dropped,
  // whichever package manager or path form they use here. Only session 3 remains.
  const auto kept = board_live_for_core({{"1", "running", "rm -rf node_modules && npm install", ""},
                                         {"2", "running", "rm -rf -- ./node_modules && pnpm install", ""},
                                         {"3", "running", "npm run dev", ""},
                                         {"4", "running", "x :followup-fix", ""}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].session_id, "3");
}

TEST(TerminalBoard, StatusBlock) {
  // With no rows and a blank cwd there is nothing to show, so there is no board at all rather than
  // a bare heading.
  EXPECT_EQ(mint_terminal_status_board({}, "  "), std::nullopt);
  EXPECT_EQ(mint_terminal_status_board({}, "/w"), "━━━ TERMINAL STATUS ━━━\n\ncwd: /w");
  const std::vector<TerminalBoardLiveSession> rows = {
      {"a", "ready_background", "npm run dev", " http://127.0.0.1:5173/ "}, {"b", "blocked_for_input", "./ask.sh", ""}};
  // The internal states are shortened to ready and blocked. A url line appears only for a row that
  // has a url, trimmed and tied to its slot number.
  EXPECT_EQ(mint_terminal_status_board(rows, ""),
            "━━━ TERMINAL STATUS ━━━\n\n"
            "| slot | status  | command              |\n"
            "| 1    | ready   | `npm run dev`        |\n"
            "| 2    | blocked | `./ask.sh`           |\n"
            "slot 1 url: http://127.0.0.1:5173/");
  // Slots are positions in the rows passed in, not a property of the session: b was slot 2 above
  // and is slot 1 when alone.
  EXPECT_EQ(mint_terminal_status_board({rows[1]}, "/w"),
            "━━━ TERMINAL STATUS ━━━\n\ncwd: /w\n\n| slot | status  | command              |\n"
            "| 1    | blocked | `./ask.sh`           |");
}

TEST(TerminalBoard, SelectorsResolveToSessions) {
  const auto three = rows_of(3);
  const auto one = rows_of(1);
  struct Case {
    std::vector<TerminalBoardLiveSession> rows;
    std::string request;
    platform::Result<std::string> expected;
  };
  // The failure messages end with this same listing, so the model can choose a slot from the error
  // itself.
  const std::string live_three = format_live_control_rows(three);
  // With one live session, an empty or unusable request such as 0, -1 or abc falls back to it;
  // with three, an empty request or abc is refused. A usable slot number is never replaced that
  // way: 9 with one session reports an empty slot. 256 is handled as an unknown name, not as an
  // empty slot.
  const std::vector<Case> cases = {
      {{}, "", platform::fail("No live terminal session.")},
      {one, "", std::string("desktoppty_1")},
      {three, "", platform::fail("3 sessions are live. Pass a board slot.\n" + live_three)},
      {three, "2", std::string("desktoppty_2")},
      {three, "slot 2", std::string("desktoppty_2")},
      {three, "Slot 2", std::string("desktoppty_2")},
      {three, "slot2", std::string("desktoppty_2")},
      {three, "+2", std::string("desktoppty_2")},
      {three, "02", std::string("desktoppty_2")},
      {three, " desktoppty_3 ", std::string("desktoppty_3")},
      {one, "0", std::string("desktoppty_1")},
      {one, "-1", std::string("desktoppty_1")},
      {one, "abc", std::string("desktoppty_1")},
      {three, "abc", platform::fail("No live session matched `abc`.\n" + live_three)},
      {three, "256", platform::fail("No live session matched `256`.\n" + live_three)},
      {one, "9", platform::fail("Board slot 9 is empty.\n" + format_live_control_rows(one))},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_board_control_session(c.rows, c.request), c.expected) << c.request;
  // A session id that looks like a slot number is that session.
  std::vector<TerminalBoardLiveSession> numeric = {{"7", "running", "a", ""}, {"2", "running", "b", ""}};
  EXPECT_EQ(resolve_board_control_session(numeric, "2"), std::string("2"));
  EXPECT_EQ(format_live_control_rows({}), "Live: none.");
  EXPECT_EQ(format_live_control_rows({{"x", "blocked_for_input", "", ""}}), "Live:\nslot 1 blocked —");
}

TEST(TerminalControl, ArgumentsAndVerb) {
  EXPECT_EQ(control_session_arg(Json{{"session_id", 2}}), "2");
  // The model may send the id as a number. It becomes whole-number text, so 2.7 selects 2.
  EXPECT_EQ(control_session_arg(Json{{"session_id", 2.7}}), "2");
  // A blank session_id counts as absent, so the sessionId spelling is tried next, and its value is
  // trimmed.
  EXPECT_EQ(control_session_arg(Json{{"session_id", "  "}, {"sessionId", " s1 "}}), "s1");
  EXPECT_EQ(control_session_arg(Json{{"other", 1}}), "");
  // A fraction is cut towards zero; beyond the 64-bit range it saturates.
  const std::pair<double, std::string> floats[] = {
      {-2.7, "-2"},
      {1e30, "9223372036854775807"},
      {9223372036854775808.0, "9223372036854775807"},
      {-1e30, "-9223372036854775808"},
      {-9223372036854775808.0, "-9223372036854775808"},
  };
  for (const auto& [number, text] : floats) {
    EXPECT_EQ(control_session_arg(Json{{"session_id", number}}), text) << number;
  }
  // The input goes to the program as the model wrote it: its line end
  // submits the line.
  EXPECT_EQ(control_input_arg(Json{{"input", "  y\n"}}), "  y\n");
  // A lone newline is real input, a press of Enter, so it must not be treated as blank.
  EXPECT_EQ(control_input_arg(Json{{"input", "\n"}}), "\n");
  EXPECT_EQ(control_input_arg(Json{{"input", 3}}), "");
  EXPECT_EQ(control_input_arg(Json::object()), "");
  EXPECT_EQ(control_verb("terminal_stop"), "stop");
  EXPECT_EQ(control_verb("terminal_send"), "send");
  EXPECT_EQ(control_verb(""), "send");
}

TEST(TerminalControl, AWindowWithoutACoreAnswersWithTheErrorCourier) {
  dispatch::HouseExecuteOut out;
  // The null pointer is the absent core. The call must still give one result and one tool event,
  // both marked as terminal_control, so that it does not stay unanswered.
  execute_terminal_control(dispatch::fixture::call("terminal_stop", R"({"session_id":"1"})", "call_1"), nullptr, out);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0], (Json{{"id", "call_1"},
                                  {"name", "terminal_stop"},
                                  {"transportToolCallId", "t-call_1"},
                                  {"emittedArguments", {{"session_id", "1"}}},
                                  {"wireKind", "terminal_control"},
                                  {"terminalVerb", "stop"},
                                  {"error", "No native terminal core for this window."}}));
  ASSERT_EQ(out.tool_events.size(), 1u);
  EXPECT_EQ(out.tool_events[0]["status"], "error");
  EXPECT_EQ(out.tool_events[0]["wireKind"], "terminal_control");
}

}  // namespace
}  // namespace house_tools::terminal
