#include <gtest/gtest.h>

#include "house_tools/terminal/tips.hpp"

namespace house_tools::terminal {
namespace {

using platform::Json;
using receipts::receipt::FileDump;
using receipts::receipt::TerminalRan;

TEST(TerminalTips, ReceiptsAndFailureConfirmations) {
  EXPECT_EQ(mint_terminal_command_receipt(Json{{"receiptText", "  "}, {"receipt_text", " r "}}), "r");
  EXPECT_EQ(mint_terminal_command_receipt(Json{{"receiptText", 3}}), std::nullopt);
  EXPECT_EQ(mint_terminal_failure_confirmation(Json{{"error", " jail "}}), "Terminal failed: jail");
  EXPECT_EQ(mint_terminal_failure_confirmation(Json::object()), "Terminal command failed.");
  // A stopped command opens with who stopped it, then how it stood.
  EXPECT_EQ(mint_terminal_failure_confirmation(Json{{"stopped", true},
                                                    {"error", "Stopped by user."},
                                                    {"receiptText", "Terminal Command Receipt\nstatus: stopped"}}),
            "Stopped by user.\nTerminal Command Receipt\nstatus: stopped");
  EXPECT_EQ(mint_terminal_failure_confirmation(Json{{"stopped", true}, {"error", "Stopped by user."}}),
            "Stopped by user.\nstatus: stopped");
  EXPECT_EQ(mint_terminal_confirmation(Json{{"receiptText", "Terminal Command Receipt"}}, {}),
            "Terminal Command Receipt");
}

TEST(TerminalTips, ControlConfirmationsAndTips) {
  EXPECT_EQ(mint_terminal_control_confirmation(Json{{"terminalVerb", "stop"}}), "Stopped\nstatus: stopped");
  EXPECT_EQ(mint_terminal_control_confirmation(Json{{"terminalVerb", "stop"}, {"status", "stopped"}, {"command", "x"}}),
            "Stopped\nstatus: stopped\ncommand: x");
  EXPECT_EQ(mint_terminal_control_confirmation(Json{{"terminalVerb", "send"}, {"receiptText", "r"}, {"command", "x"}}),
            "r");
  EXPECT_EQ(mint_terminal_control_confirmation(Json{{"terminalVerb", "send"}}), std::nullopt);
  EXPECT_EQ(mint_terminal_control_confirmation(Json{{"terminalVerb", "send"}, {"terminalStatus", "running"}}),
            "Sent\nstatus: running");
  EXPECT_EQ(mint_terminal_control_confirmation(Json{{"terminalVerb", "read"}}), std::nullopt);

  EXPECT_EQ(mint_terminal_control_tip(Json{{"terminalVerb", "read"}}), "✓ Read terminal");
  EXPECT_EQ(mint_terminal_control_tip(Json{{"terminalVerb", "send"}}), "✓ Sent terminal input");
  EXPECT_EQ(mint_terminal_control_tip(Json{{"terminalVerb", "stop"}}), "✓ Stopped terminal");
  EXPECT_EQ(mint_terminal_control_tip(Json{{"terminalVerb", "stop"}, {"command", std::string(48, 'a')}}),
            "✓ Stopped `" + std::string(48, 'a') + "`");
  EXPECT_EQ(mint_terminal_control_tip(Json{{"terminalVerb", "stop"}, {"command", std::string(49, 'a')}}),
            "✓ Stopped `" + std::string(47, 'a') + "…`");
  EXPECT_EQ(mint_terminal_control_tip(Json{{"terminalVerb", "other"}}), std::nullopt);
}

TEST(TerminalTips, FileDumpTips) {
  const Json seats_only{{"inspectSeats", {{{"path", "b.ts"}, {"status", "complete"}}}}};
  const auto no_command = mint_terminal_file_dump_tips(seats_only);
  ASSERT_EQ(no_command.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<FileDump>(no_command[0]));
  EXPECT_EQ(mint_terminal_confirmation(seats_only, {}), std::nullopt);

  const Json pending{{"command", "cat a b"},
                     {"inspectSeats", {{{"path", "a.ts"}, {"status", "pending"}}}},
                     {"inspectPaths", {"z.ts", "a.ts", "z.ts"}},
                     {"receiptText", "r"}};
  const auto tips = mint_terminal_file_dump_tips(pending);
  ASSERT_EQ(tips.size(), 2u);
  EXPECT_EQ(std::get<TerminalRan>(tips[0]), (TerminalRan{"cat a b", "", "", false, 0}));
  EXPECT_EQ(std::get<FileDump>(tips[1]).paths, (std::vector<std::string>{"a.ts", "z.ts"}));

  const auto twice = mint_terminal_file_dump_tips(Json{
      {"inspectSeats", {{{"path", "a.ts"}, {"status", "complete"}}, {{"path", "a.ts"}, {"status", " complete "}}}}});
  EXPECT_EQ(std::get<FileDump>(twice.at(0)).paths.size(), 1u);

  const auto live = mint_terminal_file_dump_tips(Json{{"sanitizedCommand", "npm run dev"},
                                                      {"command", "cd web && npm run dev"},
                                                      {"terminalStatus", "ready_background"},
                                                      {"detectedUrls", {" ", " http://127.0.0.1:5173/ "}},
                                                      {"receiptText", "r"}});
  EXPECT_EQ(std::get<TerminalRan>(live.at(0)), (TerminalRan{"npm run dev", "", "http://127.0.0.1:5173/", true, 0}));
  const auto done =
      mint_terminal_file_dump_tips(Json{{"command", "ls"}, {"terminalStatus", "completed"}, {"receiptText", " r "}});
  EXPECT_EQ(std::get<TerminalRan>(done.at(0)).display, "r");
}

TEST(TerminalTips, LiveStatuses) {
  for (const char* status : {"running", "detached", "ready_background", "blocked_for_input"}) {
    EXPECT_TRUE(terminal_status_is_live(Json{{"terminalStatus", status}})) << status;
  }
  for (const char* status : {"completed", "failed", "stopped", ""}) {
    EXPECT_FALSE(terminal_status_is_live(Json{{"terminalStatus", status}})) << status;
  }
  EXPECT_TRUE(terminal_status_is_live(Json{{"terminalStatus", " "}, {"status", "running"}}));
}

}  // namespace
}  // namespace house_tools::terminal
