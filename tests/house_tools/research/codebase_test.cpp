// Workspace research against a scripted model server and scripted workspace
// tools: what the side calls ask, how each failure falls back, how a stop
// ends a run, and how several questions come back.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "house_tools/research/codebase.hpp"
#include "llm/service_endpoints.hpp"
#include "house_tools/research/research_fixture.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"

namespace house_tools::research {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;

// Each test gets a new model server, scripted tools, token and ledger, all wired together in the
// constructor. A test scripts the replies first, then calls research() and looks at the requests,
// tool runs and traces left behind.
class WorkspaceResearchIntegration : public ::testing::Test {
 protected:
  WorkspaceResearchIntegration() {
    llm::set_endpoints(support::model_server_endpoints(server));
    llm_settings.model = "test/model";
    llm_settings.api_key = "sk";
    llm_settings.thread_id = "thread-1";
    llm_settings.endpoint = server.endpoint();
    // Short, so that retries cost little, yet long enough to measure: the retry test expects at
    // least two of these pauses.
    llm_settings.tuning.retry_pause = 40ms;
    llm_settings.deadline = 10s;
    tools.workspace = scripted;
    tools.mint_trace = &test_trace;
    // With no file listing, the hunt prompt holds the folder tree and question only. The test
    // about pickable files sets its own callback.
    tools.file_rows = nullptr;
    binding.chat_id = "thread-1";
    binding.main.folder = "/tmp";
  }

  // Runs the whole pipeline for one question on the fixture's members. The ledger is not cleared
  // here, so a test that calls this more than once and counts traces must reset it.
  platform::Result<CodebaseResearchReport> research(std::string_view question, std::string_view tree = "") {
    return run_codebase_research_question(tools, tree, question, llm_settings, token, context, binding, ledger);
  }

  // Picks out one kind of side call by the tool it was forced to use, in the order the server
  // lists them. It reads the fixture's own server, so tests that start another server have to
  // filter that one's requests themselves.
  std::vector<FakeModelServer::Request> requests_for(std::string_view schema) const {
    std::vector<FakeModelServer::Request> found;
    for (auto& request : server.requests()) {
      if (request.forced_tool() == schema) found.push_back(request);
    }
    return found;
  }

  FakeModelServer server;
  // The test keeps its own pointer beside the one in tools, so it can change the scripted texts
  // and read the recorded runs afterwards.
  std::shared_ptr<ScriptedTools> scripted = std::make_shared<ScriptedTools>();
  ResearchTools tools;
  ResearchLlm llm_settings;
  platform::runtime::CancellationToken token;
  dispatch::RunContext context;
  workspace_files::paths::ChatBinding binding;
  side_calls::SideCallLedger ledger;
};

TEST_F(WorkspaceResearchIntegration, HuntsGathersAndBriefs) {
  // Ten entries, two of them blank. Blanks are dropped before the limit is applied, so q1 to q6
  // remain and q7 and q8 are cut off.
  Json queries = Json::array({"q1", " ", "q2", "q3", "", "q4", "q5", "q6", "q7", "q8"});
  Json paths = Json::array();
  // More paths than MAX_PATHS allows; the first ones are kept in order, so index 7 is still
  // "f7.ts".
  for (int i = 0; i < 12; ++i) paths.push_back("f" + std::to_string(i) + ".ts");
  server.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)),
            hunt_reply({{"queries", queries}, {"paths", paths}}));
  server.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)),
            brief_reply({{"query_response", " It lives in app.ts. "},
                         {"evidence", Json::array({{{"path", "src/app.ts"}, {"summary", "entry"}}})},
                         {"confidence", "high"}}));

  // Untidy on purpose: the prompt must hold the trimmed question and the tree without its outer
  // blank lines, but with the indent before app.ts intact.
  auto report = research("  Where is the entry?  ", "\n\nsrc/\n  app.ts\n\n");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->queries, (std::vector<std::string>{"q1", "q2", "q3", "q4", "q5", "q6"}));
  EXPECT_EQ(report->paths.size(), MAX_PATHS);
  EXPECT_EQ(report->content, "It lives in app.ts.\n\n## Evidence\n- `src/app.ts` \u2014 entry\n\nConfidence: high");

  const auto hunts = requests_for(HUNT_SCHEMA_NAME);
  ASSERT_EQ(hunts.size(), 1u);
  EXPECT_EQ(hunts[0].body["messages"][1]["content"], "FOLDER TREE:\nsrc/\n  app.ts\n\nQuestion:\nWhere is the entry?");
  EXPECT_EQ(hunts[0].body["temperature"], 0.0);
  EXPECT_EQ(hunts[0].body["tools"][0]["function"]["parameters"], hunt_schema());

  const auto runs = scripted->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "workspace_query");
  // The first query is sent twice, alone under "query" and again at the head of "queries".
  EXPECT_EQ(runs[0].arguments, (Json{{"query", "q1"}, {"queries", {"q1", "q2", "q3", "q4", "q5", "q6"}}}));
  EXPECT_EQ(runs[1].name, "workspace_read_files");
  EXPECT_EQ(runs[1].arguments["paths"].size(), MAX_PATHS);
  EXPECT_EQ(runs[1].arguments["paths"][7], "f7.ts");

  const auto briefs = requests_for(BRIEF_SCHEMA_NAME);
  ASSERT_EQ(briefs.size(), 1u);
  // The gathered evidence goes into the brief prompt in a fixed order, query matches before file
  // bodies, each under its own heading.
  EXPECT_EQ(briefs[0].body["messages"][1]["content"],
            "Question:\nWhere is the entry?\n\nEvidence:\n# BEST MATCHES\n\nsrc/app.ts: match\n\n# FILE BODIES\n\n"
            "app.ts body\n");

  ASSERT_EQ(ledger.traces.size(), 2u);
  EXPECT_EQ(ledger.traces[0]["sideCallTitle"], HUNT_TRACE_TITLE);
  EXPECT_EQ(ledger.traces[1]["sideCallTitle"], BRIEF_TRACE_TITLE);
  // Usage is summed over both side calls, the hunt and the brief.
  EXPECT_EQ(ledger.usage.total_tokens, 30u);
  EXPECT_DOUBLE_EQ(ledger.usage.cost, 1.0);
}

// Every failure short of a stop leaves a usable answer.
TEST_F(WorkspaceResearchIntegration, EachFailureFallsBack) {
  // One row per way of failing, with the answer that must still come back.
  struct Case {
    std::string name;
    std::optional<Reply> hunt;  // none: the model id is blank, nothing is asked
    std::optional<Reply> brief;
    bool query_ok;
    bool read_ok;
    std::vector<std::string> queries;
    std::string content;
    // Also the expected number of requests, as each side call here is sent once: 0 with a blank
    // model, otherwise one hunt and one brief.
    std::size_t traces;
  };
  const Reply unauthorized = Reply::whole(401, R"({"error":"no key"})");
  // An empty query list makes the question itself the query. The blank entry stands beside the one
  // usable path.
  const Json two_paths{{"queries", Json::array()}, {"paths", {"a.ts", " "}}};
  const std::vector<Case> cases = {
      {"no model: the question is the query and the evidence the answer", std::nullopt, std::nullopt, true, true,
       {"Q"}, "# BEST MATCHES\n\nsrc/app.ts: match\n\n", 0},
      {"hunt refused: the question is the only query, nothing is read", unauthorized,
       brief_reply({{"query_response", "brief"}}), true, true, {"Q"}, "brief", 2},
      {"query tool fails: only the file bodies", hunt_reply(two_paths), brief_reply(Json::object()), false, true,
       {"Q"}, "# FILE BODIES\n\napp.ts body\n", 2},
      {"everything fails: the no-evidence text", unauthorized, unauthorized, false, false, {"Q"},
       "No workspace evidence found for: Q", 2},
  };
  for (const Case& c : cases) {
    // A new server per row starts the request count at zero and carries no replies over from the
    // row before.
    FakeModelServer fresh;
    llm_settings.endpoint = fresh.endpoint();
    llm_settings.model = c.hunt ? "test/model" : "  ";
    if (c.hunt) fresh.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)), *c.hunt);
    if (c.brief) fresh.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)), *c.brief);
    // An empty optional makes the scripted query tool fail; the read tool below works the same
    // way.
    scripted->query_text = c.query_ok ? std::optional<std::string>("src/app.ts: match") : std::nullopt;
    scripted->read_text = c.read_ok ? std::optional<std::string>("app.ts body") : std::nullopt;
    // Traces would otherwise add up from row to row and break the count.
    ledger = {};
    auto report = research(" Q ");
    ASSERT_TRUE(report) << c.name << ": " << report.error();
    EXPECT_EQ(report->queries, c.queries) << c.name;
    EXPECT_EQ(report->content, c.content) << c.name;
    EXPECT_EQ(ledger.traces.size(), c.traces) << c.name;
    // A refused call (401) is final: one request per side call.
    EXPECT_EQ(fresh.requests().size(), c.traces) << c.name;
  }
}

// Four bodies of 1.1 MB each, one of them also the query's single match:
// the brief is shown each once, as excerpts within its budget, and what the
// agent gets back stays within the result's budget whatever the brief did.
TEST_F(WorkspaceResearchIntegration, LargeBodiesAreExcerptedOnceWithinTheBudgets) {
  const auto body_of = [](std::string_view name) {
    std::string body;
    for (int line = 1; body.size() < 1100 * 1024; ++line) {
      body += line == 20000 ? "int " + std::string(name) + "_handshake(struct conn *c) {\n"
                            : "  total += table[" + std::to_string(line) + "];\n";
    }
    return body;
  };
  const std::vector<std::string> names{"alpha", "beta", "gamma", "delta"};
  scripted->query_text = "Result: 1 match for \"handshake\".\nFILE INSPECTED: `/src/alpha.c`";
  // The query gives the path as "/src/alpha.c" and the read below as "src/alpha.c". The two
  // spellings must be recognised as one file, or alpha's body would be shown twice.
  scripted->query_blocks = Json::array({{{"path", "/src/alpha.c"}, {"content", body_of("alpha")}}});
  scripted->read_text = "FILE INSPECTED: src/alpha.c";
  for (const std::string& name : names) {
    scripted->read_blocks.push_back({{"path", "src/" + name + ".c"}, {"content", body_of(name)}});
  }
  const Json picked{{"queries", {"handshake"}}, {"paths", {"src/alpha.c", "src/beta.c", "src/gamma.c", "src/delta.c"}}};

  struct Case {
    std::string name;
    Reply brief;
    // Depends on who wrote the answer: a brief has one limit, and the evidence returned when the
    // brief is refused has another.
    std::size_t result_budget;
  };
  const std::vector<Case> cases = {
      {"a brief", brief_reply({{"query_response", "In alpha.c."}}), BRIEF_RESULT_BUDGET_BYTES},
      {"a runaway brief", brief_reply({{"query_response", std::string(200 * 1024, 'w')}}), BRIEF_RESULT_BUDGET_BYTES},
      {"a refused brief", Reply::whole(413, R"({"error":"prompt too long"})"), FALLBACK_RESULT_BUDGET_BYTES},
  };
  for (const Case& c : cases) {
    FakeModelServer fresh;
    llm_settings.endpoint = fresh.endpoint();
    fresh.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)), hunt_reply(picked));
    fresh.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)), c.brief);
    auto report = research("Where is the handshake?");
    ASSERT_TRUE(report) << c.name << ": " << report.error();

    std::vector<FakeModelServer::Request> briefs;
    // Filtered by hand because requests_for looks at the fixture's server, which gets no calls in
    // this test.
    for (auto& request : fresh.requests()) {
      if (request.forced_tool() == BRIEF_SCHEMA_NAME) briefs.push_back(request);
    }
    ASSERT_EQ(briefs.size(), 1u) << c.name;
    const std::string asked = briefs[0].body["messages"][1]["content"];
    // The 10 is the length of "Evidence:" and its newline, so the size checked below leaves out
    // the question and the label.
    const std::string evidence = asked.substr(asked.find("Evidence:\n") + 10);
    EXPECT_LE(evidence.size(), BRIEF_EVIDENCE_BUDGET_BYTES) << c.name << ": the brief was shown " << evidence.size();
    EXPECT_LE(report->content.size(), c.result_budget) << c.name << ": the agent got " << report->content.size();
    for (const std::string& name : names) {
      const std::string header = "\n## src/" + name + ".c\n";
      // Looks for a second header after the first. If there is no first one, npos + 1 wraps to 0
      // and the search finds nothing again, so this passes for alpha too; the next check proves
      // that each file's key line is present.
      EXPECT_EQ(evidence.find(header, evidence.find(header) + 1), std::string::npos) << c.name << ": twice " << name;
      EXPECT_NE(evidence.find("int " + name + "_handshake(struct conn *c) {"), std::string::npos) << c.name << name;
    }
    // Alpha's key line was found above, so with no header in the read tool's spelling it must have
    // come from the query's block.
    EXPECT_EQ(evidence.find("## src/alpha.c"), std::string::npos) << c.name << ": alpha came with the query";
  }
}

// The hunt is shown the files it may pick beside the folder tree, and a
// file it picks from them is the one read.
TEST_F(WorkspaceResearchIntegration, TheHuntIsShownTheFilesItMayPick) {
  // The rows are given with README.md last and without a line count. The prompt must list it first
  // and leave out the "(Lines: ...)" part.
  tools.file_rows = [](const workspace_files::paths::ChatBinding& bound) {
    EXPECT_EQ(bound.main.folder, "/tmp");
    return std::vector<FileRow>{{"/src/net/handshake.c", 12}, {"/README.md", std::nullopt}};
  };
  // Answers only if the prompt really lists the file. Otherwise the general hunt reply registered
  // next would apply, which picks nothing, and the check on report->paths would fail.
  server.on(
      [](const FakeModelServer::Request& request) {
        return request.forced_tool() == HUNT_SCHEMA_NAME &&
               request.body["messages"][1]["content"].get<std::string>().find("\n/src/net/handshake.c (Lines: 12)\n") !=
                   std::string::npos;
      },
      hunt_reply({{"queries", {"handshake"}}, {"paths", {"/src/net/handshake.c"}}}));
  server.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)), hunt_reply(Json::object()));
  server.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)), brief_reply({{"query_response", "ok"}}));

  auto report = research("Where is the handshake?", "FOLDER\n/ (2 files)\n");
  ASSERT_TRUE(report) << report.error();
  const auto hunts = requests_for(HUNT_SCHEMA_NAME);
  ASSERT_EQ(hunts.size(), 1u);
  EXPECT_EQ(hunts[0].body["messages"][1]["content"],
            "FOLDER TREE:\nFOLDER\n/ (2 files)\n\n\u2501\u2501\u2501 FILES (2) \u2501\u2501\u2501\n/README.md\n"
            "/src/net/handshake.c (Lines: 12)\n\u2501\u2501\u2501 END FILES \u2501\u2501\u2501\n\nQuestion:\nWhere is the "
            "handshake?");
  // The listed path comes back unchanged, leading slash included.
  EXPECT_EQ(report->paths, (std::vector<std::string>{"/src/net/handshake.c"}));
}

TEST_F(WorkspaceResearchIntegration, UnreadableRepliesAreTriedThreeTimesWithTwoWaits) {
  server.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)), prose_reply());
  const auto started = std::chrono::steady_clock::now();
  // Calls hunt directly, because the full pipeline would hide the error by falling back to the
  // question as the query.
  auto found = hunt(tools, "", "Q", llm_settings, token, ledger);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("invalid structured output: ")) << found.error();
  EXPECT_TRUE(found.error().ends_with("(finish_reason=missing)")) << found.error();
  EXPECT_EQ(server.requests().size(), 3u);
  // Three tries have two pauses between them, so at least 80 ms. Only a lower bound is checked,
  // since a busy machine can make it longer.
  EXPECT_GE(took, 2 * llm_settings.tuning.retry_pause);
  // The three tries count as one side call: one trace, carrying the same error the caller gets.
  ASSERT_EQ(ledger.traces.size(), 1u);
  EXPECT_EQ(ledger.traces[0]["error"], found.error());
  EXPECT_EQ(ledger.usage.total_tokens, 0u);
}

TEST_F(WorkspaceResearchIntegration, AStopDuringTheBackOffEndsWithCancelled) {
  // Far longer than the 10 s bound checked below, so the test passes only if the stop cuts the
  // pause short.
  llm_settings.tuning.retry_pause = 30s;
  server.on(FakeModelServer::any(), Reply::whole(500, "busy"));
  // Waits for the first request so the stop cannot come before the call. The jthread joins when
  // the test ends, while the fixture's server and token still exist.
  std::jthread stopper([this] {
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    // Gives the run time to receive the 500 and enter its pause.
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto report = research("Q");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(report);
  // A stop is not one of the failures that fall back: the caller gets an error instead of an
  // answer, and the trace names it "stopped" while the report says "cancelled".
  EXPECT_EQ(report.error(), "cancelled");
  // The pause was ended by the stop and no second try was sent.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(scripted->runs().empty()) << "nothing is gathered for a stopped question";
  ASSERT_EQ(ledger.traces.size(), 1u);
  EXPECT_EQ(ledger.traces[0]["error"], "stopped");
}

TEST_F(WorkspaceResearchIntegration, AHungProviderIsGivenUpAtTheDeadline) {
  llm_settings.deadline = 300ms;
  // The reply begins but sends no data and never ends, so only the deadline can finish the call.
  server.on(FakeModelServer::any(), Reply::chunks({}).then_hang());
  const auto started = std::chrono::steady_clock::now();
  auto report = research("Q");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Unlike a stop, a timeout falls back: the question serves as the query and the evidence is
  // returned as the answer. Both side calls time out, hence two traces.
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->content, "# BEST MATCHES\n\nsrc/app.ts: match\n\n");
  ASSERT_EQ(ledger.traces.size(), 2u);
  for (const Json& trace : ledger.traces) {
    EXPECT_TRUE(trace["error"].get<std::string>().starts_with("research side call timed out")) << trace.dump();
  }
}

TEST_F(WorkspaceResearchIntegration, ABlankOrStoppedQuestionAsksNothing) {
  // Tested before the token is cancelled, so the error can only come from the blank question.
  EXPECT_EQ(research(" \n ").error(), NO_QUESTION_TEXT);
  token.cancel();
  // The token is already cancelled here, so neither the model nor the workspace tools may be
  // reached.
  EXPECT_EQ(research("Q").error(), "cancelled");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(scripted->runs().empty());
}

// The second row shows the order of the keys: question, codebase_understanding_queries, queries,
// query, whatever order the JSON has them in. Its "A" is dropped as a repeat of "a". The first
// spelling met is the one kept, and values that are not strings are skipped.
TEST(ResearchQuestions, ReadFromEveryKeyTrimmedAndWithoutRepeats) {
  struct Case {
    Json arguments;
    std::vector<std::string> questions;
  };
  const std::vector<Case> cases = {
      {Json{{"queries", {" Where is X ", "where is x", " ", 3}}}, {"Where is X"}},
      {Json{{"query", "b"}, {"question", "a"}, {"queries", {"c"}}, {"codebase_understanding_queries", {"d", "A"}}},
       {"a", "d", "c", "b"}},
      // Only ASCII letters fold.
      {Json{{"queries", {"\u00c9t\u00e9", "\u00e9t\u00e9"}}}, {"\u00c9t\u00e9", "\u00e9t\u00e9"}},
      {Json{{"question", 5}, {"query", "  "}}, {}},
      {Json("not an object"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(codebase_questions_from_args(c.arguments), c.questions) << c.arguments.dump();
  // Joins the separate questions into one text with a blank line between them.
  EXPECT_EQ(research_question(Json{{"question", "a"}, {"query", "b"}}), "a\n\nb");
}

// The driver keeps input order, whatever order the questions end in, and a
// failed question fails only its own section.
TEST(ResearchDriver, ThreeQuestionsComeBackInInputOrder) {
  // Stands in for the pipeline. The waits of 200 ms, 100 ms and none make the questions end in the
  // reverse of their input order when they run side by side.
  const QuestionRun run = [](std::string_view question,
                             side_calls::SideCallLedger& own) -> platform::Result<CodebaseResearchReport> {
    // Recorded before the waits and the failure, so the failed question also leaves its trace and
    // its usage in the ledger.
    own.record(Json{{"question", std::string(question)}}, llm::LlmUsage{.total_tokens = 4294967295u, .cost = 1.0});
    if (question == "first") std::this_thread::sleep_for(200ms);
    if (question == "second") {
      std::this_thread::sleep_for(100ms);
      return platform::fail(std::string("cancelled"));
    }
    return CodebaseResearchReport{{std::string(question)}, "answer to " + std::string(question)};
  };
  side_calls::SideCallLedger ledger;
  // Five inputs make three questions: " second " is trimmed, "THIRD" repeats "third" and the blank
  // one is dropped.
  auto text = run_research_questions_with({"first", " second ", "third", "THIRD", " "}, run, ledger);
  ASSERT_TRUE(text) << text.error();
  // With several questions each answer gets its own heading, and the failure of "second" becomes
  // the text of its section while the call as a whole succeeds.
  EXPECT_EQ(*text,
            "## first\n\nanswer to first\n\n---\n\n## second\n\nWorkspace research failed: cancelled\n\n---\n\n"
            "## third\n\nanswer to third");
  ASSERT_EQ(ledger.traces.size(), 3u);
  EXPECT_EQ(ledger.traces[0]["question"], "first");
  EXPECT_EQ(ledger.traces[1]["question"], "second");
  EXPECT_EQ(ledger.traces[2]["question"], "third");
  // Three times the largest 32-bit value still reads as that value, so the sum must stop at the
  // limit. A sum that wrapped would give 4294967293.
  EXPECT_EQ(ledger.usage.total_tokens, 4294967295u);
  // The failed question's cost is counted too: three times 1.0.
  EXPECT_DOUBLE_EQ(ledger.usage.cost, 3.0);

  // One question: its bare content, or its error; none at all: refused.
  EXPECT_EQ(run_research_questions_with({"third", "Third"}, run, ledger), "answer to third");
  EXPECT_EQ(run_research_questions_with({"second"}, run, ledger).error(), "cancelled");
  EXPECT_EQ(run_research_questions_with({" ", ""}, run, ledger).error(), NO_QUESTION_TEXT);
}

TEST_F(WorkspaceResearchIntegration, TheDriverRunsThePipelineForEachQuestion) {
  // An empty hunt leaves each question to serve as its own query.
  server.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)), hunt_reply(Json::object()));
  server.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)), brief_reply({{"query_response", "ok"}}));
  auto text = run_codebase_research_questions(tools, {"one", "two"}, llm_settings, token, context, binding, "",
                                              ledger);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "## one\n\nok\n\n---\n\n## two\n\nok");
  EXPECT_EQ(requests_for(HUNT_SCHEMA_NAME).size(), 2u);
  // Two side calls for each of two questions. Every question records into a ledger of its own, and
  // these are merged in input order, so the first question's hunt and brief stand together at the
  // front.
  ASSERT_EQ(ledger.traces.size(), 4u);
  EXPECT_EQ(ledger.traces[0]["sideCallTitle"], HUNT_TRACE_TITLE);
  EXPECT_EQ(ledger.traces[1]["sideCallTitle"], BRIEF_TRACE_TITLE);
}

}  // namespace
}  // namespace house_tools::research
