#include <gtest/gtest.h>

#include "house_tools/terminal/courier.hpp"
#include "house_tools/terminal/settlement.hpp"
#include "house_tools/terminal/side_calls.hpp"
#include "house_tools/terminal/terminal_tool_fixture.hpp"

namespace house_tools::terminal {
namespace {

using platform::Json;
using terminal_tool_test::boundary_with;

TEST(TerminalSettlement, WhoSettlesARun) {
  struct Case {
    std::string intent;
    std::string status;
    std::optional<int> exit_code;
    std::string build_status;
    std::string reason;
    bool build_error;
    bool architecture;
    bool side_call;
  };
  const std::vector<Case> cases = {
      {"verify_project", "completed", 0, "", "", false, true, false},
      {"verify_project", "completed", 1, "", "", false, false, true},
      {"verify_project", "completed", 0, "", "", true, false, false},
      {"verify_project", "completed", std::nullopt, "", "", false, false, true},
      {"quality_gate", "failed", 2, "", "", false, false, true},
      {"prepare_project", "stopped", std::nullopt, "", "", false, false, true},
      {"verify_project", "running", std::nullopt, "", "", false, false, false},
      {"verify_project", "blocked_for_input", std::nullopt, "", "", false, false, false},
      {"run_app", "ready_background", std::nullopt, "", "app_url_detected", false, true, false},
      {"run_app", "ready_background", std::nullopt, "failed", "app_url_detected", false, false, true},
      {"run_app", "failed", 1, "", "run_app_build_failed", false, false, true},
      {"terminal_command", "completed", 0, "", "", false, false, false},
      {"deploy_app", "failed", 1, "", "", false, false, false},
  };
  for (const auto& c : cases) {
    auto boundary = boundary_with(c.status, c.intent, c.exit_code);
    boundary.run_app_build_status = c.build_status;
    boundary.reason = c.reason;
    if (c.build_error) boundary.run_app_build_errors.push_back({"tsc", "a.ts", 3});
    EXPECT_EQ(architecture_owns_success(boundary), c.architecture) << c.intent << " " << c.status;
    EXPECT_EQ(terminal_command_uses_purpose_side_call(boundary), c.side_call) << c.intent << " " << c.status;
  }
}

TEST(TerminalSettlement, PromptCarriesTheLast1500Lines) {
  std::string output;
  for (int i = 1; i <= 1600; ++i) output += "line " + std::to_string(i) + "  \n\n";
  const Json input = settlement_prompt("npm test", boundary_with("failed", "verify_project", std::nullopt, output));
  const std::string bounded = input["terminal_response_bounded_lines"];
  EXPECT_TRUE(bounded.starts_with("line 101\nline 102\n"));
  EXPECT_TRUE(bounded.ends_with("line 1600"));
  EXPECT_TRUE(input["exitCode"].is_null());
  EXPECT_EQ(input.dump().substr(0, 30), R"({"command":"npm test","exitCod)");
  EXPECT_EQ(
      settlement_prompt("x", boundary_with("failed", "verify_project", -1, " \n\n"))["terminal_response_bounded_lines"],
      "(empty)");
}

TEST(TerminalSettlement, RepliesAreCheckedWhole) {
  const auto reply = [](std::string classification, std::string sanitized, std::string answer) {
    return Json{{"result_classification", classification}, {"sanitized_command", sanitized}, {"answer", answer}};
  };
  EXPECT_EQ(parse_purpose_settlement(reply(" success ", " npm test ", " ok ")),
            (PurposeSettlement{"success", "", "npm test", "ok"}));
  EXPECT_FALSE(parse_purpose_settlement(reply("Success", "npm test", "ok")));
  EXPECT_FALSE(parse_purpose_settlement(reply("success", " ", "ok")));
  EXPECT_FALSE(parse_purpose_settlement(reply("success", "npm test", "")));
  EXPECT_FALSE(parse_purpose_settlement(Json{{"answer", 3}}));
}

TEST(TerminalSettlement, ReceiptAndBlock) {
  const PurposeSettlement settlement{"type_error", "", "", "a.ts:3 TS2322"};
  EXPECT_EQ(mint_purpose_settlement_receipt("  tsc --noEmit ", boundary_with("failed", "terminal_command"), settlement),
            "Terminal Command Receipt\nstatus: failed\ncommand: tsc --noEmit\nSought: tsc --noEmit\n"
            "classification: type_error\nFound: a.ts:3 TS2322");
  EXPECT_EQ(format_purpose_settlement_block(settlement), "Found: a.ts:3 TS2322");
  EXPECT_EQ(format_purpose_settlement_block({"success", "", " ", " "}), "");
}

TEST(TerminalSideCallKinds, SchemasAndReplyReading) {
  ASSERT_EQ(side_call_kind("terminal-nope"), nullptr);
  const auto* blocked = side_call_kind(BLOCKED_DECISION_KIND);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(
      side_call_schema(*blocked).dump(),
      R"({"type":"object","additionalProperties":false,"required":["action"],"properties":{"action":{"type":"string"},"input":{"type":"string"}}})");
  const auto* settlement = side_call_kind(PURPOSE_SETTLEMENT_KIND);
  ASSERT_NE(settlement, nullptr);
  const auto schema = side_call_schema(*settlement);
  EXPECT_EQ(schema["properties"]["result_classification"]["enum"].size(), 9u);
  EXPECT_EQ(settlement->trace_title, "TERMINAL PURPOSE SETTLEMENT");
}

TEST(TerminalSideCallKinds, BlockedPromptBoundsTheOutput) {
  const Json input = blocked_prompt(
      "./ask",
      boundary_with("blocked_for_input", "terminal_command", std::nullopt, std::string(20000, 'x') + "Proceed?"), 1);
  EXPECT_EQ(input["recentOutput"].get<std::string>().size(), BLOCKED_PROMPT_OUTPUT_CHARS);
  EXPECT_TRUE(input["recentOutput"].get<std::string>().ends_with("Proceed?"));
}

TEST(TerminalCourierRecord, KeysAndTheirRules) {
  auto boundary = boundary_with("blocked_for_input", "terminal_command", -1, "hello\n");
  boundary.pid = 42;
  const auto courier = mint_terminal_courier("call_7", "ls", " ls ", boundary, {}, typed_success_settlement());
  const Json value = courier.to_value();
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(value["emittedCommand"], " ls ");
  EXPECT_EQ(value["exitCode"], -1);
  EXPECT_EQ(value["pid"], 42);
  EXPECT_EQ(value["live"], true);
  EXPECT_EQ(value["resultClassification"], "success");
  EXPECT_EQ(value["wireKind"], "terminal");
  EXPECT_EQ(value["name"], "terminal.run");
  EXPECT_EQ(value["transportToolCallId"], "call_7");
  EXPECT_TRUE(value.contains("stdout")) << value.dump();
  EXPECT_FALSE(value.contains("summary"));
  EXPECT_FALSE(value.contains("architectureSettled"));
  EXPECT_FALSE(
      mint_terminal_courier("c", "ls", "ls", boundary, {}, std::nullopt).to_value().contains("emittedCommand"));

  const auto refused = mint_terminal_cannot_complete_courier("c", "pnpm run typecheck", "npx tsc",
                                                             boundary_with("cannot_complete"), "No target.", "  ");
  EXPECT_EQ(refused.receipt_text,
            "This command will not complete.\ncommand: npx tsc\ndiagnosis: No target.\nran: pnpm run typecheck");
  EXPECT_FALSE(refused.live);
}

}  // namespace
}  // namespace house_tools::terminal
