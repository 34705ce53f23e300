/*
 * Drives `execute_terminal` without starting a process: a scripted runner hands out boundaries
 * queued in advance and scripted side calls stand in for the model. A test queues the outcomes
 * first, executes a request, then checks both the courier that comes back and what the runner was
 * asked to run. The cases follow a command's path: refusals and the leading `cd`, then the run,
 * then answering a blocked prompt, condensing large output, and repairing a broken dependency
 * folder. The order of the queued outcomes is part of each test, since a repair uses up three
 * runs: the build, the reinstall and the rerun.
 */
#include <gtest/gtest.h>

#include "house_tools/terminal/run_tool.hpp"
#include "platform/text/chars.hpp"
#include "house_tools/terminal/terminal_tool_fixture.hpp"

namespace house_tools::terminal {
namespace {

using platform::Json;
using terminal_tool_test::boundary_with;
using terminal_tool_test::ScriptedRunner;
using terminal_tool_test::ScriptedSideCalls;
using terminal_tool_test::Tree;

// Wraps a boundary as a run that ended by itself, with no "cannot complete" verdict from the host.
WatchedOutcome reached(TerminalBoundary boundary) { return WatchedOutcome{std::move(boundary), std::nullopt}; }

// The base for tests of one request against one folder. `runner.runs` and `runner.inputs` are the
// answers to come, `runner.ran` and `runner.sent` the record of what was asked.
class TerminalRunTool : public ::testing::Test {
 protected:
  // The bound folder is the temporary tree. Leaving `cwd` out plays a chat that has no remembered
  // directory yet.
  TerminalExecuteRequest request(std::string command, std::optional<std::string> cwd = std::nullopt) {
    return TerminalExecuteRequest{"call_1", std::move(command), std::move(cwd), tree.text()};
  }
  platform::Result<TerminalExecuteResult> execute(const TerminalExecuteRequest& req) {
    return execute_terminal(req, runner, side_calls.hook());
  }
  std::string in(const char* relative) const { return (tree.root() / relative).string(); }

  Tree tree;
  ScriptedRunner runner;
  ScriptedSideCalls side_calls;
};

TEST_F(TerminalRunTool, RefusedBeforeAnythingRuns) {
  // A command of blanks counts as empty. This refusal is an error of the call, unlike the later
  // ones, which come back as a courier with a diagnosis.
  EXPECT_EQ(execute(request("   ")).error(), "terminal.run requires a non-empty command.");
  // The last field is the bound folder. Absent and blank are refused with the same text, before
  // the command is looked at by a runner.
  EXPECT_EQ(execute({"c", "ls", std::nullopt, std::nullopt}).error(), std::string(NO_BOUND_FOLDER_TEXT));
  EXPECT_EQ(execute({"c", "ls", std::nullopt, "  "}).error(), std::string(NO_BOUND_FOLDER_TEXT));
  EXPECT_TRUE(runner.ran.empty());
  // A remembered directory outside the bound folder gives way to the folder.
  runner.runs.push_back(reached(boundary_with("completed", "terminal_command", 0)));
  // "/" exists, but it lies above the bound folder, so the run happens in the tree's own root.
  ASSERT_TRUE(execute(request("ls", "/")));
  EXPECT_EQ(runner.ran.at(0).cwd, tree.text());
}

TEST_F(TerminalRunTool, ABareCommandRunsInTheBoundFolder) {
  runner.runs.push_back(reached(boundary_with("completed", "terminal_command", 0, "hi\n")));
  auto result = execute(request("echo hi"));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(runner.ran.size(), 1u);
  EXPECT_EQ(runner.ran[0].cwd, tree.text());
  // No `cd` was written, so there is no new directory for the caller to remember.
  EXPECT_FALSE(result->settled_cwd);
  const Json value = result->courier.to_value();
  EXPECT_EQ(value["terminalStatus"], "completed");
  EXPECT_EQ(value["exitCode"], 0);
  // `emittedCommand` appears when the command that ran differs from the one written, as in the `cd
  // sub && make` case below.
  EXPECT_FALSE(value.contains("emittedCommand"));
  EXPECT_EQ(value["live"], false);
}

// The first four cases are settled without a run, which the empty `runner.ran` after them proves.
// Only the last, with a valid folder and a command after it, reaches the runner.
TEST_F(TerminalRunTool, LeadingCdCases) {
  tree.folder("sub");
  {
    // `cd .` resolves to the directory already in use: it succeeds with exit code 0, yet reports
    // no settled directory because nothing moved.
    auto result = execute(request("cd ."));
    ASSERT_TRUE(result);
    const Json value = result->courier.to_value();
    EXPECT_FALSE(result->settled_cwd);
    EXPECT_EQ(value["terminalReason"], "architecture_settled");
    EXPECT_EQ(value["architectureSettled"], true);
    EXPECT_EQ(value["exitCode"], 0);
    // After the `cd` is taken off, no command is left over.
    EXPECT_EQ(value["command"], "");
    EXPECT_FALSE(value.contains("receiptText"));
    EXPECT_FALSE(value.contains("pid"));
  }
  {
    auto result = execute(request("cd sub"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->settled_cwd, in("sub"));
    EXPECT_EQ(result->courier.receipt_text,
              "cd settled the working directory: " + in("sub") +
                  "\ncwd persists across terminal.run calls — subsequent bare commands run from here.\nTo run a "
                  "command from a subfolder, `cd <dir>` first, or prefix: `cd <dir> && <command>`.");
  }
  {
    // The rest must not run when its folder is missing, since `make` would then work in the wrong
    // directory.
    auto result = execute(request("cd missing && make"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->settled_cwd);
    EXPECT_EQ(result->courier.terminal_reason, "unresolved_cd_prefix");
    EXPECT_EQ(result->courier.result_classification, "cannot_complete");
    EXPECT_TRUE(
        result->courier.receipt_text.starts_with("This command will not complete.\ncommand: cd missing && make"));
  }
  {
    // `/tmp` lies outside the bound folder, so it is treated like a folder that does not exist.
    auto result = execute(request("cd /tmp && make"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->courier.terminal_reason, "unresolved_cd_prefix");
  }
  EXPECT_TRUE(runner.ran.empty());

  // The boundary is queued only now, after the check that the earlier cases ran nothing.
  runner.runs.push_back(reached(boundary_with("completed", "terminal_command", 0)));
  auto result = execute(request("cd sub && make"));
  ASSERT_TRUE(result);
  ASSERT_EQ(runner.ran.size(), 1u);
  // The prefix becomes the working directory and is not passed on: the runner gets `make` and
  // `sub` as separate values, while the courier keeps the full text as `emittedCommand`.
  EXPECT_EQ(runner.ran[0].command, "make");
  EXPECT_EQ(runner.ran[0].cwd, in("sub"));
  EXPECT_EQ(result->settled_cwd, in("sub"));
  const Json value = result->courier.to_value();
  EXPECT_EQ(value["command"], "make");
  EXPECT_EQ(value["emittedCommand"], "cd sub && make");
}

// Each refusal is decided by looking at the folder before a process is started. The result is a
// success carrying a `cannot_complete` courier, so the model reads a diagnosis instead of a tool
// error.
TEST_F(TerminalRunTool, TheFourPreFlightRefusals) {
  // Two candidates of each kind and none in the root leave no single folder to choose.
  tree.file("a/package.json", "{}");
  tree.file("b/package.json", "{}");
  tree.file("a/Cargo.toml");
  tree.file("b/Cargo.toml");
  struct Case {
    std::string command;
    std::string reason;
    std::string diagnosis_start;
  };
  const std::vector<Case> cases = {
      {"npx tsc --noEmit", "no_verify_target", "No TypeScript type-check target found."},
      {"cargo test", "no_cargo_manifest", "No Cargo.toml at or above"},
      {"npm run build", "no_node_manifest", "No package.json at or above"},
      {"node --test tests/x.test.js", "missing_test_path", "The test path `tests/x.test.js` does not exist"},
  };
  for (const auto& c : cases) {
    auto result = execute(request(c.command));
    ASSERT_TRUE(result) << c.command;
    const Json value = result->courier.to_value();
    EXPECT_EQ(value["terminalStatus"], "cannot_complete") << c.command;
    EXPECT_EQ(value["terminalReason"], c.reason) << c.command;
    EXPECT_EQ(value["resultClassification"], "cannot_complete") << c.command;
    // The same diagnosis must appear twice: as the start of the summary and on its own line in the
    // receipt.
    EXPECT_TRUE(value["summary"].get<std::string>().starts_with(c.diagnosis_start)) << value["summary"];
    EXPECT_NE(value["receiptText"].get<std::string>().find("\ndiagnosis: " + c.diagnosis_start), std::string::npos);
  }
  EXPECT_TRUE(runner.ran.empty());
  // The type-check refusal names the command as the model wrote it, not the
  // part after its cd: nothing ran.
  auto peeled = execute(request("cd a && npx tsc --noEmit"));
  ASSERT_TRUE(peeled);
  const Json refused = peeled->courier.to_value();
  EXPECT_EQ(refused["terminalReason"], "no_verify_target");
  EXPECT_EQ(refused["command"], "cd a && npx tsc --noEmit");
  EXPECT_EQ(refused["receiptText"].get<std::string>().find("\nran: "), std::string::npos) << refused["receiptText"];
  EXPECT_TRUE(runner.ran.empty());
  // The cd that moved the directory is kept even when the rest is refused.
  tree.folder("empty");
  // `missing.js` does not exist, so the test is refused, but later commands must still start from
  // `empty`.
  auto moved = execute(request("cd empty && node --test missing.js"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->settled_cwd, in("empty"));
}

// Checks both sides of the 33000 limit: 32999 characters pass unchanged, while 33000 plus "tail",
// 33004 in all, are condensed.
TEST_F(TerminalRunTool, OutputSizeEdge) {
  // The answers are padded with blanks on purpose; the courier must carry them trimmed.
  side_calls.answer = [](std::string_view, const Json&) -> std::optional<Json> {
    return Json{{"answer", "  It built.  "}, {"suggested_next_command", " npm test "}};
  };
  // Characters, not bytes: "é" is two bytes.
  std::string at_limit;
  for (int i = 0; i < 33000; ++i) at_limit += "é";
  std::string just_under;
  for (int i = 0; i < 32999; ++i) just_under += "é";
  runner.runs.push_back(reached(boundary_with("completed", "terminal_command", 0, just_under)));
  runner.runs.push_back(reached(boundary_with("completed", "terminal_command", 0, at_limit + "tail")));

  auto plain = execute(request("cat big"));
  ASSERT_TRUE(plain);
  // 32999 of these characters take 65998 bytes. A limit counted in bytes would have asked for a
  // summary here.
  EXPECT_EQ(side_calls.count(OUTPUT_CONDENSE_KIND), 0u);
  EXPECT_NE(plain->courier.result_classification, "condensed");

  auto condensed = execute(request("cat bigger"));
  ASSERT_TRUE(condensed);
  ASSERT_EQ(side_calls.count(OUTPUT_CONDENSE_KIND), 1u);
  const Json& input = side_calls.asked.back().second;
  const std::string bounded = input["terminal_response_bounded"];
  // The side call sees a bounded copy: 33004 characters come down to exactly 33000, and the end of
  // the output is kept.
  EXPECT_EQ(platform::text::count_chars(bounded), 33000u);
  EXPECT_TRUE(bounded.ends_with("tail"));
  EXPECT_EQ(input["command"], "cat bigger");
  const Json value = condensed->courier.to_value();
  EXPECT_EQ(value["resultClassification"], "condensed");
  EXPECT_EQ(value["summary"], "It built.");
  EXPECT_EQ(value["followupFixCommand"], "npm test");
  // The summary takes the place of the raw output, which would otherwise reach the model in full.
  EXPECT_FALSE(value.contains("stdout"));
  EXPECT_EQ(value["receiptText"],
            "Terminal output was condensed (large output).\ncommand: cat bigger\nanswer: It built.\n"
            "suggested_next_command: npm test");
}

// An answer of blanks counts as no answer. The suggested command that came with it is dropped as
// well, so no advice is given without a summary.
TEST_F(TerminalRunTool, ABlankCondenseAnswerWithholdsTheOutput) {
  side_calls.answer = [](std::string_view, const Json&) -> std::optional<Json> {
    return Json{{"answer", "   "}, {"suggested_next_command", "npm test"}};
  };
  // 40000 characters are over the limit, so the side call is made.
  runner.runs.push_back(reached(boundary_with("completed", "terminal_command", 0, std::string(40000, 'x'))));
  auto result = execute(request("cat big"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->courier.summary, std::string(CONDENSE_WITHHELD_ANSWER));
  EXPECT_EQ(result->courier.followup_fix_command, "");
}

TEST_F(TerminalRunTool, BlockedInputIsAnsweredAtMostTwice) {
  struct Case {
    Json reply;
    std::size_t questions;
    std::vector<std::string> sent;
  };
  // The first two rows use up both attempts; a missing `input` is sent as an empty string. In the
  // last two the action is compared exactly, so a capital letter or a leading blank sends nothing
  // and ends the questions after one.
  const std::vector<Case> cases = {
      {Json{{"action", "send_input"}, {"input", "y\n"}}, 2, {"y\n", "y\n"}},
      {Json{{"action", "send_input"}}, 2, {"", ""}},
      {Json{{"action", "Send_input"}, {"input", "y"}}, 1, {}},
      {Json{{"action", " send_input"}, {"input", "y"}}, 1, {}},
  };
  for (const auto& c : cases) {
    // New doubles for each row, because the counts below are per command.
    ScriptedRunner fresh;
    ScriptedSideCalls calls;
    calls.answer = [&](std::string_view, const Json&) -> std::optional<Json> { return c.reply; };
    // The command stops at "Continue? ", the first input leads to "Really? " and the second to
    // "Sure? ". That third question is not put to the side call.
    fresh.runs.push_back(reached(boundary_with("blocked_for_input", "terminal_command", std::nullopt, "Continue? ")));
    fresh.inputs.push_back(boundary_with("blocked_for_input", "terminal_command", std::nullopt, "Really? "));
    fresh.inputs.push_back(boundary_with("blocked_for_input", "terminal_command", std::nullopt, "Sure? "));
    auto result = execute_terminal(request("./ask.sh"), fresh, calls.hook());
    ASSERT_TRUE(result);
    EXPECT_EQ(calls.count(BLOCKED_DECISION_KIND), c.questions) << c.reply;
    std::vector<std::string> sent;
    for (const auto& [id, input] : fresh.sent) sent.push_back(input);
    EXPECT_EQ(sent, c.sent) << c.reply;
    // The session still waits for input, so it must be reported as live even though the tool has
    // given up on it.
    EXPECT_TRUE(result->courier.live);
    // The second question must be about the new prompt: its recent output is "Really? ", from the
    // boundary the first input produced, and not the original "Continue? ".
    if (c.questions == 2) {
      EXPECT_EQ(
          calls.asked[1].second.dump(),
          R"({"attempt":2,"command":"./ask.sh","maxAttempts":2,"recentOutput":"Really? ","status":"blocked_for_input"})");
    }
  }
}

// The side calls have no answer set here. An absent answer is not retried: one question, no input,
// and the blocked state is handed back.
TEST_F(TerminalRunTool, NoSideCallAnswerLeavesTheCommandBlocked) {
  runner.runs.push_back(reached(boundary_with("blocked_for_input")));
  auto result = execute(request("./ask.sh"));
  ASSERT_TRUE(result);
  EXPECT_EQ(side_calls.count(BLOCKED_DECISION_KIND), 1u);
  EXPECT_TRUE(runner.sent.empty());
  EXPECT_EQ(result->courier.terminal_status, "blocked_for_input");
}

TEST_F(TerminalRunTool, RunnerFailuresAndHostStops) {
  // A failure of the runner itself becomes an error with a prefix, and its own text is kept.
  runner.runs.push_back(platform::fail("terminal core lock: poisoned"));
  EXPECT_EQ(execute(request("ls")).error(), "terminal execute failed: terminal core lock: poisoned");

  auto stopped = boundary_with("stopped", "terminal_command", std::nullopt, "partial\n");
  // The verdict comes from the runner. The tool puts its diagnosis and the partial output into the
  // receipt and asks no side call about it.
  runner.runs.push_back(WatchedOutcome{stopped, WatchedOutcome::CannotComplete{"The host stopped it.", ""}});
  auto result = execute(request("sleep 100"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->courier.receipt_text,
            "This command will not complete.\ncommand: sleep 100\ndiagnosis: The host stopped it.\noutput:\n```text\n"
            "partial\n```");
  EXPECT_EQ(side_calls.asked.size(), 0u);
}

// Adds a package.json to the root, without which a build is not repaired.
class TerminalRepair : public TerminalRunTool {
 protected:
  // The base fixture has no SetUp of its own, so there is nothing to call first.
  void SetUp() override { tree.file("package.json", R"({"scripts":{"build":"vite build"}})"); }
  // The process ended, so the status is "completed", but with exit code 1 and a missing-module
  // message. `cwd` is set because the repair checks where the build ran.
  TerminalBoundary failed_build() {
    auto boundary = boundary_with("completed", "verify_project", 1, "Cannot find module 'x'");
    boundary.cwd = tree.text();
    return boundary;
  }
};

// With two lockfiles present pnpm wins over yarn. Both spellings of the bun lockfile lead to bun,
// and a folder without a lockfile falls back to npm.
TEST_F(TerminalRepair, RepairCommandFollowsTheLockfile) {
  struct Case {
    std::vector<std::string> lockfiles;
    std::string manager;
  };
  const std::vector<Case> cases = {{{"yarn.lock", "pnpm-lock.yaml"}, "pnpm"},
                                   {{"bun.lockb"}, "bun"},
                                   {{"bun.lock"}, "bun"},
                                   {{"yarn.lock"}, "yarn"},
                                   {{}, "npm"}};
  for (const auto& c : cases) {
    // A new folder for each row; lockfiles left from an earlier row would change the choice.
    Tree folder;
    for (const auto& lock : c.lockfiles) folder.file(lock);
    EXPECT_EQ(dep_store_repair_command(folder.root()), "rm -rf -- ./node_modules && " + c.manager + " install");
  }
}

TEST_F(TerminalRepair, AFailedBuildIsRepairedAndRerunOnce) {
  tree.file("pnpm-lock.yaml");
  auto fixed = boundary_with("completed", "verify_project", 0);
  // The queue mirrors the three expected runs: the failed build, the reinstall, and the build once
  // more.
  runner.runs.push_back(reached(failed_build()));
  runner.runs.push_back(reached(boundary_with("completed", "prepare_project", 0)));
  runner.runs.push_back(reached(fixed));
  auto result = execute(request("npm run build"));
  ASSERT_TRUE(result);
  ASSERT_EQ(runner.ran.size(), 3u);
  EXPECT_EQ(runner.ran[1].command, "rm -rf -- ./node_modules && pnpm install");
  // The delete uses the relative path `./node_modules`, so the folder in which the reinstall runs
  // decides what is removed.
  EXPECT_EQ(runner.ran[1].cwd, tree.text());
  // What is run again is the original command, and its outcome replaces the first failure in the
  // courier.
  EXPECT_EQ(runner.ran[2].command, "npm run build");
  EXPECT_EQ(result->courier.result_classification, "success");
  EXPECT_EQ(result->courier.exit_code, 0);
  // The output alone was enough to recognise the broken folder, without asking a side call.
  EXPECT_TRUE(side_calls.asked.empty());
}

TEST_F(TerminalRepair, NoRerunWhenTheRepairFailsOrCannotBeDoneSafely) {
  // The reinstall exits 1: the failed build is settled as it was.
  runner.runs.push_back(reached(failed_build()));
  runner.runs.push_back(reached(boundary_with("completed", "prepare_project", 1)));
  auto result = execute(request("npm run build"));
  ASSERT_TRUE(result);
  // Two runs, the build and the reinstall. Rerunning the build after a failed reinstall would only
  // repeat the failure.
  EXPECT_EQ(runner.ran.size(), 2u);
  EXPECT_EQ(result->courier.exit_code, 1);

  // A build that ran outside the bound folder, or in a folder without a
  // package.json, is never repaired.
  for (const std::string& cwd : {std::string("/tmp"), (tree.root() / "nowhere").string()}) {
    ScriptedRunner fresh;
    auto boundary = failed_build();
    boundary.cwd = cwd;
    fresh.runs.push_back(reached(boundary));
    ASSERT_TRUE(execute_terminal(request("npm run build"), fresh, side_calls.hook()));
    EXPECT_EQ(fresh.ran.size(), 1u) << cwd;
  }

  // A build that succeeded is not repaired; one without an exit code is.
  ScriptedRunner clean;
  clean.runs.push_back(reached(boundary_with("completed", "verify_project", 0)));
  ASSERT_TRUE(execute_terminal(request("npm run build"), clean, side_calls.hook()));
  EXPECT_EQ(clean.ran.size(), 1u);
  ScriptedRunner no_code;
  auto boundary = failed_build();
  // An absent exit code is not read as success. The second run counted below is the reinstall.
  boundary.exit_code.reset();
  no_code.runs.push_back(reached(boundary));
  ASSERT_TRUE(execute_terminal(request("npm run build"), no_code, side_calls.hook()));
  EXPECT_EQ(no_code.ran.size(), 2u);
}

// Here a side call's classification, not the tool's own reading, starts the repair. The first
// settlement reports corruption, which leads to a reinstall and a rerun; the second settles the
// rerun, and its verdict is the one returned.
TEST_F(TerminalRepair, SettlementDrivesTheDependencyStoreRepair) {
  int settlements = 0;
  side_calls.answer = [&](std::string_view kind, const Json&) -> std::optional<Json> {
    // Other kinds of question get no answer and are not counted.
    if (kind != PURPOSE_SETTLEMENT_KIND) return std::nullopt;
    ++settlements;
    if (settlements == 1) {
      return Json{{"answer", "node_modules is broken"},
                  {"sanitized_command", "vitest"},
                  {"result_classification", "dependency_store_corruption"}};
    }
    return Json{{"answer", "2 tests fail in a.test.ts:4"},
                {"sanitized_command", "vitest"},
                {"result_classification", "test_failure"}};
  };
  auto failed_test = failed_build();
  // The test fails with the same boundary before and after the repair, so the different final
  // result can come only from the second settlement.
  runner.runs.push_back(reached(failed_test));
  runner.runs.push_back(reached(boundary_with("completed", "prepare_project", 0)));
  runner.runs.push_back(reached(failed_test));
  auto result = execute(request("npm test"));
  ASSERT_TRUE(result);
  ASSERT_EQ(runner.ran.size(), 3u);
  // One settlement for each test run; the reinstall in between is not settled.
  EXPECT_EQ(settlements, 2);
  const Json value = result->courier.to_value();
  EXPECT_EQ(value["resultClassification"], "test_failure");
  EXPECT_EQ(value["summary"], "2 tests fail in a.test.ts:4");
  // "Sought" is filled from the sanitized command and "Found" from the answer. The raw output is
  // left out, as the next check shows.
  EXPECT_EQ(value["purposeSettlement"], "Sought: vitest\nFound: 2 tests fail in a.test.ts:4");
  EXPECT_FALSE(value.contains("stdout"));
  EXPECT_EQ(value["receiptText"],
            "Terminal Command Receipt\nintent: verify_project\nstatus: completed\ncommand: vitest\nSought: vitest\n"
            "classification: test_failure\nFound: 2 tests fail in a.test.ts:4");
}

// The same verdict that starts a repair for `npm test` does not do so for an app start: the
// classification is passed on and nothing is deleted or rerun.
TEST_F(TerminalRepair, ARunAppSettledAsCorruptionIsNotRepaired) {
  side_calls.answer = [](std::string_view, const Json&) -> std::optional<Json> {
    return Json{{"answer", "broken"},
                {"sanitized_command", "npm run dev"},
                {"result_classification", "dependency_store_corruption"}};
  };
  // An app start that settled in the background has no exit code; its failure shows in the build
  // status set next.
  auto app = boundary_with("ready_background", "run_app", std::nullopt);
  app.run_app_build_status = "failed";
  app.cwd = tree.text();
  runner.runs.push_back(reached(app));
  auto result = execute(request("npm run dev"));
  ASSERT_TRUE(result);
  EXPECT_EQ(runner.ran.size(), 1u);
  EXPECT_EQ(result->courier.result_classification, "dependency_store_corruption");
}

}  // namespace
}  // namespace house_tools::terminal
