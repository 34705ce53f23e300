/*
 * Runs whole rounds of tool calls through `execute_house_tools` with fake routes behind it, and
 * checks what each call leaves and what reaches the fakes. A round passes the repeat check and the
 * folder gate before its calls go to the workspace, terminal, mutation or other routes. Each call
 * must end with one courier and one event in the order it was made, whether it ran, was refused or
 * was stopped. The fakes live in the fixture and keep their logs across rounds, so tests that run
 * several rounds compare differences or clear the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "house_tools/dispatch/execute_house_tools.hpp"
#include "house_tools/dispatch/terminal_run.hpp"
#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "support/lanes_fixture.hpp"
#include "support/temp_home.hpp"

namespace house_tools::dispatch {
namespace {

using fixture::call;
using fixture::dump;
using fixture::parse;

namespace fs = std::filesystem;
using workspace_files::paths::ChatBinding;
using wire::ToolKind;

// Some refusal texts below spell this id out, so they have to change along with it.
constexpr std::string_view THREAD = "thread-dispatch";

// Logs each run as the tool name, a space and the compact arguments, and answers "ok". One log
// entry stands for one call of the runner, which can serve several merged queries.
class CountingWorkspace : public WorkspaceToolRunner {
 public:
  platform::Result<ToolResult> run_tool(std::string_view tool, const Json& arguments, const RunContext&,
                                        const ChatBinding&) const override {
    std::lock_guard lock(mutex_);
    runs_.push_back(std::string(tool) + " " + dump(arguments));
    return ToolResult{.text = "ok", .observation = Json::object()};
  }
  std::vector<std::string> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  // `run_tool` is const in the interface, so the log and its lock are mutable. The lock lets runs
  // arrive from more than one thread.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> runs_;
};

// Answers with a done card; a call whose arguments hold "stop": true stops
// the turn while it runs, as a user pressing stop mid-call would.
class StoppingRoute : public CallRoute {
 public:
  void execute(const ExpandedToolCall& call, ToolKind family, const RoundScope& scope,
               HouseExecuteOut& out) override {
    // The stop is raised before the card is written, so the round sees a cancelled token together
    // with a finished call. An absent or non-boolean `stop` counts as false.
    if (platform::get_bool(call.arguments, "stop").value_or(false)) scope.cancel.cancel();
    Json courier = Json{{"id", call.id}, {"wireKind", std::string(wire::card_wire_kind(family))}};
    out.results.push_back(courier);
    Json event = Json{{"id", call.id}, {"status", "done"}, {"wireKind", std::string(wire::card_wire_kind(family))}};
    out.tool_events.push_back(event);
  }
};

class RecordingMutation : public MutationRoute {
 public:
  std::vector<std::pair<std::size_t, bool>> batches;  // size, skip approval
  void execute_mutation_batch(const std::vector<ExpandedToolCall>& calls, bool skip_approval, const RoundScope&,
                              HouseExecuteOut& out) override {
    // One entry per batch rather than per call, so a test can see whether neighbouring edits
    // arrived together.
    batches.emplace_back(calls.size(), skip_approval);
    for (const auto& call : calls) {
      out.results.push_back(Json{{"id", call.id}, {"wireKind", "mutation"}});
      out.tool_events.push_back(Json{{"id", call.id}, {"status", "done"}, {"wireKind", "mutation"}});
    }
  }
};

// A terminal that "runs" every command in the folder it was given, records
// one paid side call per run in the round's ledger and may stop the turn.
class FakeTerminal : public TerminalRoute {
 public:
  // Holds plain pointers to the fake and to the scope's cancel token, so a runner must not be used
  // after either is gone. The ledger is shared with the round.
  struct Runner : TerminalRunner {
    FakeTerminal* owner;
    side_calls::SharedSideCallLedger ledger;
    const platform::runtime::CancellationToken* cancel;
    platform::Result<TerminalRunOutcome> execute_terminal(const TerminalRunRequest& request) override {
      // The request is logged before anything can fail, so a command that ends in an error still
      // counts as having reached the terminal.
      owner->requests.push_back(request);
      // The side call is recorded ahead of the stop and failure branches, so an interrupted run is
      // charged like any other: 5 prompt tokens and a cost of 0.5.
      if (auto guard = ledger->lock()) {
        (*guard)->record(Json{{"side", request.command}}, llm::usage::LlmUsage{.prompt_tokens = 5, .cost = 0.5});
      }
      // Cancelling does not end the run: it goes on to return its normal outcome, which is how the
      // tests get a command with output that was stopped midway.
      if (request.command == "stop-me") cancel->cancel();
      if (request.command == "explode") return platform::fail("pty gone");
      TerminalRunOutcome outcome;
      outcome.courier = Json{{"wireKind", "terminal"}, {"receiptText", "ran " + request.command}};
      outcome.observation = Json{{"kind", "terminal_run"}};
      // There are two ways to fail. "explode" returns an error and no outcome, while "false"
      // returns an outcome with its receipt, marked as failed.
      outcome.failed = request.command == "false";
      // Skips the three characters of "cd ", so "cd /a/src" reports /a/src as the folder the
      // command ended in.
      if (request.command.starts_with("cd ")) outcome.new_cwd = request.command.substr(3);
      return outcome;
    }
  };
  bool has_core = true;
  std::vector<TerminalRunRequest> requests;
  std::vector<std::string> controls;

  std::shared_ptr<TerminalRunner> runner_for_round(const RoundScope& scope, const std::optional<std::string>& label,
                                                   const side_calls::SharedSideCallLedger& ledger) override {
    // No runner without a terminal core or a window label. The rounds here use the label "main",
    // so `has_core` alone decides.
    if (!has_core || !label) return nullptr;
    auto runner = std::make_shared<Runner>();
    runner->owner = this;
    runner->ledger = ledger;
    runner->cancel = &scope.cancel;
    return runner;
  }
  void execute_terminal_control(const ExpandedToolCall& call, TerminalRunner* runner, HouseExecuteOut& out) override {
    // The runner may be null, since control calls come through even without a core; the log notes
    // which it was.
    controls.push_back(call.id + (runner ? " with runner" : " without runner"));
    out.results.push_back(Json{{"id", call.id}, {"wireKind", "terminal_control"}});
    out.tool_events.push_back(Json{{"id", call.id}, {"status", "done"}, {"wireKind", "terminal_control"}});
  }
};

class DispatchRound : public lanes_test::LanesTest {
 protected:
  void SetUp() override {
    host_ = chat_lanes::ChatLaneHost::create();
    // Registers the host with the app, which is where a round looks for it. An app without this
    // step has each call refused.
    app_.state().manage(host_);
    fs::create_directories(folder_.path() / "src");
  }
  void bind() { ASSERT_TRUE(host_->bind_chat(THREAD, folder_.text())); }

  // Describes a round the way an ordinary chat turn would: not handed off, not orchestrated and
  // with an empty context. Tests change single fields afterwards.
  HouseToolRound round(std::vector<ExpandedToolCall> calls) {
    return HouseToolRound{.app = app_,
                          .turn = {.thread_id = std::string(THREAD),
                                   .turn_id = "turn-1",
                                   .attached_paths = {},
                                   .model = {}},
                          .turn_context = Json::object(),
                          .cancel = {},
                          .calls = std::move(calls),
                          .bus = nullptr,
                          .window_label = "main",
                          .hand_off = false,
                          .orchestrated = false};
  }
  DispatchRoutes routes() {
    // One fake stands in for research, user, browser and MCP calls, because these tests need only
    // a finished card from them.
    return DispatchRoutes{.workspace = workspace_,
                          .terminal = terminal_,
                          .mutation = mutation_,
                          .research = user_,
                          .user = user_,
                          .browser = user_,
                          .mcp = user_};
  }

  // "wireKind:status" of each call's courier and event, in order.
  static std::vector<std::string> summary(const HouseExecuteOut& out) {
    // A difference in length is reported without ending the test, so the loop below is bounded by
    // both lists.
    EXPECT_EQ(out.results.size(), out.tool_events.size());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < out.results.size() && i < out.tool_events.size(); ++i) {
      // Couriers and events are matched by position, so the ids at one index must agree; that also
      // catches records written in the wrong order.
      EXPECT_EQ(out.results[i].value("id", ""), out.tool_events[i].value("id", "")) << i;
      lines.push_back(out.results[i].value("wireKind", "?") + ":" + out.tool_events[i].value("status", "?"));
    }
    return lines;
  }

  support::TempDir folder_{"dispatch-folder"};
  app_shell::AppHandle app_ = make_app();
  std::shared_ptr<chat_lanes::ChatLaneHost> host_;
  // The fakes are shared pointers because the routes hold on to them as well; the test keeps its
  // own to read the logs afterwards.
  std::shared_ptr<CountingWorkspace> workspace_ = std::make_shared<CountingWorkspace>();
  std::shared_ptr<FakeTerminal> terminal_ = std::make_shared<FakeTerminal>();
  std::shared_ptr<RecordingMutation> mutation_ = std::make_shared<RecordingMutation>();
  std::shared_ptr<StoppingRoute> user_ = std::make_shared<StoppingRoute>();
};

TEST_F(DispatchRound, Pipeline) {
  const std::string read_x = R"({"paths":["x"]})";
  // `want` has one line per call, while `searches` counts the workspace runs behind them. The two
  // can differ: three identical queries give three finished cards from one run.
  struct Case {
    const char* what;
    bool bound;
    bool routes_built;
    std::vector<ExpandedToolCall> calls;
    std::optional<ExpandedToolCall> streak_of;  // recorded three times before the round
    std::vector<std::string> want;
    std::size_t searches;
  };
  // A call running when the stop comes keeps its own card, and the later ones are marked stopped.
  // After three equal requests the next is refused, and the dotted spelling counts as the same
  // tool. Without a bound folder, workspace and file calls are refused, but questions and terminal
  // control still run. Neighbouring queries merge into one run until another family comes between:
  // a and b together, the read, then c make 3. With no routes, each call is refused under its own
  // family's kind or as "reject".
  const std::vector<Case> cases = {
      {"stop in the middle",
       true,
       true,
       {call("workspace_query", R"({"query":"a"})", "1"), call("user_ask_question", R"({"stop":true})", "2"),
        call("workspace_read_files", read_x, "3"), call("terminal.run", R"({"command":"ls"})", "4")},
       std::nullopt,
       {"query:done", "ask:done", "inspect:stopped", "terminal:stopped"},
       1},
      {"streak already at 3",
       true,
       true,
       {call("workspace_read_files", read_x, "1"), call("workspace_read_files", R"({"paths":["y"]})", "2")},
       call("workspace.read_files", read_x, "s"),
       {"repeated_request:error", "inspect:done"},
       1},
      {"fourth identical query in one wake",
       true,
       true,
       {call("workspace_query", R"({"query":"a"})", "1"), call("workspace_query", R"({"query":"a"})", "2"),
        call("workspace_query", R"({"query":"a"})", "3"), call("workspace_query", R"({"query":"a"})", "4")},
       std::nullopt,
       {"query:done", "query:done", "query:done", "repeated_request:error"},
       1},
      {"unknown tools",
       true,
       true,
       {call("make_coffee", "{}", "1"), call("  ", "{}", "2"), call("terminal.run", R"({"command":"ls"})", "3")},
       std::nullopt,
       {"reject:error", "reject:error", "terminal:done"},
       0},
      {"folder gate",
       false,
       true,
       {call("workspace_query", R"({"query":"a"})", "1"), call("workspace_query", R"({"query":"b"})", "2"),
        call("files_make_edits", "{}", "3"), call("files_create_new", "{}", "4"), call("user_ask_question", "{}", "5"),
        call("terminal_send", "{}", "6")},
       std::nullopt,
       {"reject:error", "reject:error", "reject:error", "reject:error", "ask:done", "terminal_control:done"},
       0},
      {"runs merge until another family comes",
       true,
       true,
       {call("workspace_query", R"({"query":"a"})", "1"), call("workspace.query", R"({"query":"b"})", "2"),
        call("workspace_read_files", read_x, "3"), call("workspace_query", R"({"query":"c"})", "4"),
        call("files_make_edits", "{}", "5"), call("files_create_new", "{}", "6")},
       std::nullopt,
       {"query:done", "query:done", "inspect:done", "query:done", "mutation:done", "mutation:done"},
       3},
      {"routes not built yet",
       true,
       false,
       {call("files_make_edits", "{}", "1"), call("mcp_call", "{}", "2"), call("research_web", "{}", "3"),
        call("terminal_stop", "{}", "4"), call("terminal_run", R"({"command":"ls"})", "5"),
        call("workspace_query", R"({"query":"a"})", "6")},
       std::nullopt,
       {"reject:error", "reject:error", "reject:error", "terminal_control:error", "terminal:error", "query:error"},
       0},
  };
  for (const Case& c : cases) {
    if (c.bound) bind();
    // The workspace log grows over all the cases, so each one is measured from where it stood
    // before.
    auto before = workspace_->runs().size();
    wire::SameRequestStreak streak;
    if (c.streak_of) {
      // Three is the number that makes the next equal request a repeat; with two recorded, the
      // call would still go through.
      for (int i = 0; i < 3; ++i) streak.record(c.streak_of->name, c.streak_of->arguments);
    }
    const HouseExecuteOut out =
        execute_house_tools(round(c.calls), c.routes_built ? routes() : DispatchRoutes{}, streak);
    EXPECT_EQ(summary(out), c.want) << c.what;
    EXPECT_EQ(workspace_->runs().size() - before, c.searches) << c.what;
    // Takes the folder away again so that the next case starts unbound. This is asserted for the
    // case that never bound one as well, so unbinding has to succeed there too.
    ASSERT_TRUE(host_->unbind_chat(THREAD));
  }
}

TEST_F(DispatchRound, RefusalTextsAndWhatTheStreakKeeps) {
  bind();
  wire::SameRequestStreak streak;
  // Only the MCP route is set, so the queries are known tools with nowhere to go and get a
  // different text from the unknown name. Both texts quote the name, the unknown one with its
  // trailing space.
  const HouseExecuteOut out = execute_house_tools(
      round({call("make_coffee ", "{}", "1"), call("workspace_query", R"({"query":"a"})", "2"),
             call("workspace_query", R"({"query":"a"})", "3"), call("workspace_query", R"({"query":"a"})", "4")}),
      DispatchRoutes{.mcp = user_}, streak);
  EXPECT_EQ(out.results[0]["error"], "Unknown desktop tool: make_coffee ");
  const HouseExecuteOut blank = execute_house_tools(round({call(" \t", "{}", "b")}), routes(), streak);
  EXPECT_EQ(blank.results.at(0)["error"], "Unknown desktop tool:  \t");
  EXPECT_EQ(out.results[1]["error"], "Tool `workspace_query` is not available in this desktop build.");
  // Queries count toward the streak even though no route took them. The blank tool name that ran
  // in between neither raised the count nor replaced the fingerprint.
  EXPECT_EQ(streak.count, 3u);
  EXPECT_EQ(*streak.fingerprint, wire::request_fingerprint("workspace_query", parse(R"({"query":"a"})")));

  ASSERT_TRUE(host_->unbind_chat(THREAD));
  // A fresh streak shows that the folder gate refuses a call before it is counted. Otherwise a
  // user who opens the folder later could find the command already treated as a repeat.
  wire::SameRequestStreak untouched;
  const HouseExecuteOut gated =
      execute_house_tools(round({call("terminal_run", R"({"command":"ls"})", "1")}), routes(), untouched);
  EXPECT_EQ(gated.results[0]["error"],
            "Chat `thread-dispatch` has no folder bind. File inspection, file mutation, and terminal tools are "
            "unavailable until the user opens a folder.");
  EXPECT_EQ(gated.tool_events[0]["label"], "Terminal failed");
  EXPECT_EQ(untouched.count, 0u);
}

TEST_F(DispatchRound, EmptyRoundsAndAMissingLaneHost) {
  wire::SameRequestStreak streak;
  // A round without calls succeeds with empty lists; it is not an error.
  EXPECT_EQ(dump(execute_house_tools(round({}), routes(), streak).into_execute_value()),
            R"({"ok":true,"results":[],"toolEvents":[]})");

  // This app never had a lane host registered, unlike the fixture's own.
  app_shell::AppHandle bare = make_app();
  HouseToolRound without_host = round({call("terminal_run", R"({"command":"ls"})", "1"), call("nope", "{}", "2")});
  without_host.app = bare;
  const HouseExecuteOut out = execute_house_tools(without_host, routes(), streak);
  ASSERT_EQ(out.results.size(), 2u);
  // Without a host the whole round is refused with one reason, ahead of any look at the single
  // calls: the unknown tool gets the same text as the terminal command.
  for (const Json& courier : out.results) {
    EXPECT_EQ(courier["error"], "Chat lane host is not registered.");
    EXPECT_EQ(courier["wireKind"], "reject");
  }
  // Nothing was counted and nothing ran, so the same calls can be sent again once a host is there.
  EXPECT_EQ(streak.count, 0u);
  EXPECT_TRUE(terminal_->requests.empty());
}

TEST_F(DispatchRound, SideCallsAreMergedAlsoWhenTheUserStops) {
  bind();
  wire::SameRequestStreak streak;
  // The second command cancels the round while it runs, so the query after it never starts.
  HouseExecuteOut out = execute_house_tools(
      round({call("terminal_run", R"({"command":"echo hi"})", "1"), call("terminal_run", R"({"command":"stop-me"})", "2"),
             call("workspace_query", R"({"query":"a"})", "3")}),
      routes(), streak);
  // The command the stop came during keeps its output but says it was stopped.
  EXPECT_EQ(summary(out), (std::vector<std::string>{"terminal:done", "terminal:stopped", "query:stopped"}));
  EXPECT_EQ(out.results[1].value("error", ""), "Stopped by user.");
  // Both runs left a trace, in the order they ran, and the interrupted one is included.
  EXPECT_EQ(out.side_traces, (std::vector<Json>{Json{{"side", "echo hi"}}, Json{{"side", "stop-me"}}}));
  // Two runs at 5 tokens and 0.5 each make 10 and 1.0. Dropping the ledger on a stop would lose
  // usage that was already spent.
  EXPECT_EQ(out.side_usage.prompt_tokens, 10u);
  EXPECT_EQ(out.side_usage.cost, 1.0);
  EXPECT_EQ(std::move(out).into_execute_value()["sideUsage"]["prompt_tokens"], 10);
}

TEST_F(DispatchRound, ApprovalIsSkippedOnlyOnTheLoopsOwnSay) {
  bind();
  struct Case {
    const char* turn_context;
    bool hand_off;
    bool orchestrated;
    bool skip;
  };
  // Either flag of the round is enough on its own to skip approval. The context's `viaTavrin` has
  // no say in either direction: true does not grant it, and false does not take it away.
  const std::vector<Case> cases = {
      {R"({})", false, false, false},
      // JSON that may have come from a window decides nothing.
      {R"({"viaTavrin":true})", false, false, false},
      {R"({})", false, true, true},
      {R"({"viaTavrin":false})", true, false, true},
  };
  for (const Case& c : cases) {
    // The fake is shared by all the cases, so its log is cleared to leave exactly one batch to
    // look at.
    mutation_->batches.clear();
    // The two edits differ in their arguments, so the second is not a repeat, and both should
    // arrive as one batch of size 2.
    HouseToolRound r = round({call("files_make_edits", "{}", "1"), call("files_make_edits", R"({"b":1})", "2")});
    r.turn_context = parse(c.turn_context);
    r.hand_off = c.hand_off;
    r.orchestrated = c.orchestrated;
    wire::SameRequestStreak streak;
    execute_house_tools(r, routes(), streak);
    ASSERT_EQ(mutation_->batches.size(), 1u) << c.turn_context;
    EXPECT_EQ(mutation_->batches[0], std::make_pair(std::size_t{2}, c.skip)) << c.turn_context;
  }
}

TEST_F(DispatchRound, TerminalRunRefusalsAndResults) {
  bind();
  wire::SameRequestStreak streak;
  // Each command ends differently: blank, outside the folder, an error from the runner, a failed
  // outcome and a success. A failure does not end the round, so all five are answered.
  HouseExecuteOut out = execute_house_tools(
      round({call("terminal_run", R"({"command":"   "})", "1"), call("terminal_run", R"({"command":"cat /etc/shadow"})", "2"),
             call("terminal_run", R"({"command":"explode"})", "3"), call("terminal_run", R"({"command":"false"})", "4"),
             call("terminal.run", R"({"command":"ls","purpose":"p"})", "5")}),
      routes(), streak);
  ASSERT_EQ(out.results.size(), 5u);
  // `command` shows the trimmed text, here empty, while `emittedArguments` keeps the spaces the
  // model sent.
  EXPECT_EQ(dump(out.results[0]),
            R"({"command":"","emittedArguments":{"command":"   "},"error":"terminal.run requires a non-empty command.",)"
            R"("id":"1","name":"terminal_run","terminalStatus":"failed","transportToolCallId":"t-1","wireKind":"terminal"})");
  EXPECT_EQ(out.results[1]["error"], "Shell path escapes the bound folders: `/etc/shadow`");
  EXPECT_EQ(out.results[2]["error"], "pty gone");
  EXPECT_EQ(out.tool_events[2]["status"], "error");
  // This command did run and has an outcome, but the outcome's failed mark is enough to turn the
  // event into an error.
  EXPECT_EQ(out.tool_events[3]["status"], "error");
  EXPECT_EQ(out.tool_events[3]["label"], "Terminal failed");
  // The runner supplies only the receipt and the kind; the id, name, transport id and arguments
  // are added by the dispatch.
  EXPECT_EQ(dump(out.results[4]),
            R"({"emittedArguments":{"command":"ls","purpose":"p"},"id":"5","name":"terminal.run","receiptText":"ran ls",)"
            R"("transportToolCallId":"t-5","wireKind":"terminal"})");
  EXPECT_EQ(dump(out.tool_events[4]),
            R"({"args":{"command":"ls","purpose":"p"},"id":"5","label":"Terminal","metadata":{"chatResearchTerminal":true,)"
            R"("wireKind":"terminal","workspaceRuntime":true},"name":"terminal.run","observation":{"kind":"terminal_run"},)"
            R"("result":"ran ls","status":"done","wireKind":"terminal"})");
  // Only the three commands past the checks reached the terminal, all in the main folder.
  ASSERT_EQ(terminal_->requests.size(), 3u);
  EXPECT_EQ(terminal_->requests[0].cwd, folder_.text());
  EXPECT_EQ(terminal_->requests[0].main_folder, folder_.text());
  // Each command differs from the one before it, so the streak starts over each time and ends at 1
  // with the last command.
  EXPECT_EQ(streak.count, 1u);
  EXPECT_EQ(streak.last_command, "ls");

  // Without a core the fake hands out no runner. The command is then refused, but the control call
  // still reaches the route with a null runner, as its log shows.
  terminal_->has_core = false;
  HouseExecuteOut coreless = execute_house_tools(
      round({call("terminal_run", R"({"command":"ls"})", "1"), call("terminal_send", "{}", "2")}), routes(), streak);
  EXPECT_EQ(coreless.results[0]["error"], "No native terminal core for this window.");
  EXPECT_EQ(terminal_->controls, (std::vector<std::string>{"2 without runner"}));

  // With no terminal route at all the control call is refused too. The text is the same as for a
  // missing core, but the kind stays "terminal_control".
  HouseExecuteOut unrouted =
      execute_house_tools(round({call("terminal_send", "{}", "1")}), DispatchRoutes{}, streak);
  EXPECT_EQ(unrouted.results[0]["error"], "No native terminal core for this window.");
  EXPECT_EQ(unrouted.results[0]["wireKind"], "terminal_control");
}

// A command is judged from where the chat's terminal stands, and a refused
// one tells its card why and never reaches the terminal.
TEST_F(DispatchRound, TerminalRunJudgesRelativePathsFromTheTerminalsFolder) {
  bind();
  fs::create_directories(folder_.path() / "src" / "deep");
  // The terminal stands two levels below the bound folder, so `../../README` lands in that folder
  // and is allowed. Judged from the bound folder itself, the same path would lead out.
  ASSERT_TRUE(host_->set_terminal_cwd(THREAD, folder_.path() / "src" / "deep"));
  // Sixteen steps up go far beyond the two levels down to `deep`, so this path leaves the bound
  // folder.
  std::string far_up;
  for (int i = 0; i < 16; ++i) far_up += "../";
  wire::SameRequestStreak streak;
  HouseExecuteOut out = execute_house_tools(
      round({call("terminal_run", R"({"command":"cat ../../README"})", "1"),
             call("terminal_run", R"({"command":"cat )" + far_up + R"(secret"})", "2")}),
      routes(), streak);
  // The reason quotes the path as typed, not the place it resolves to.
  const std::string reason = "Shell path escapes the bound folders: `" + far_up + "secret`";
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[1]["error"], reason);
  EXPECT_EQ(out.tool_events[1]["status"], "error");
  EXPECT_EQ(out.tool_events[1]["result"], reason);
  ASSERT_EQ(terminal_->requests.size(), 1u);
  EXPECT_EQ(terminal_->requests[0].command, "cat ../../README");
  // The runner gets the stored folder as its working folder, the same one the path was judged
  // from.
  EXPECT_EQ(terminal_->requests[0].cwd, (folder_.path() / "src" / "deep").string());
}

TEST_F(DispatchRound, TheChatsTerminalFolderStaysInsideItsBoundFolders) {
  bind();
  support::TempDir elsewhere("dispatch-elsewhere");
  wire::SameRequestStreak streak;
  // A command that ends in another folder moves the chat's terminal there.
  execute_house_tools(round({call("terminal_run", R"({"command":"cd )" + (folder_.text() + "/src") + "\"}", "1"),
                             call("terminal_run", R"({"command":"pwd"})", "2")}),
                      routes(), streak);
  ASSERT_EQ(terminal_->requests.size(), 2u);
  // The first command's new folder is already in force for the second within the same round, so it
  // must be stored between the two calls and not at the end.
  EXPECT_EQ(terminal_->requests[1].cwd, folder_.text() + "/src");

  struct Case {
    const char* what;
    std::optional<fs::path> stored;
    std::string want;
  };
  // The link is itself inside the bound folder, so it is refused only because its target is looked
  // at.
  fs::create_symlink(elsewhere.path(), folder_.path() / "link-out");
  // Anything that is not an absolute path inside a bound folder falls back to the main folder;
  // "src" does so although a folder of that name exists there. An accepted path comes back
  // normalised, so `src/../src` becomes `src`. A byte that is not valid UTF-8 is replaced by
  // U+FFFD, the three bytes EF BF BD, and that folder does not even have to exist.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, folder_.text()},
      {"inside", folder_.path() / "src" / ".." / "src", folder_.text() + "/src"},
      {"outside", elsewhere.path(), folder_.text()},
      {"through a link that leads out", folder_.path() / "link-out", folder_.text()},
      {"relative", fs::path("src"), folder_.text()},
      {"not UTF-8 inside", folder_.path() / "caf\xE9", folder_.text() + "/caf\xEF\xBF\xBD"},
  };
  // The result is dereferenced without a check, which relies on the chat still being bound from
  // the start of the test.
  const ChatBinding binding = *host_->supervisor()->binding(THREAD);
  for (const Case& c : cases) EXPECT_EQ(terminal_working_folder(c.stored, binding), c.want) << c.what;

  // Works on a copy, so the host's own binding keeps its folders. With the other folder attached,
  // the path refused as "outside" above is accepted: attached folders count as bound, not just the
  // main one.
  ChatBinding with_attached = binding;
  with_attached.attached.push_back({elsewhere.text(), false});
  EXPECT_EQ(terminal_working_folder(elsewhere.path(), with_attached), elsewhere.text());
}

}  // namespace
}  // namespace house_tools::dispatch
