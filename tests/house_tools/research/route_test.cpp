// The research_codebase call as a chat round sees it: its result record, its
// card with label and jobs, the side calls folded into the round, a stop of
// that one call; and the texts the card and the brief are made of.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "code_index/tools/run_tool.hpp"
#include "house_tools/research/route.hpp"
#include "house_tools/research/waterfall.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "llm/service_endpoints.hpp"
#include "house_tools/research/research_fixture.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_endpoints.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace house_tools::research {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using platform::Json;
using support::FakeModelServer;
using wire::ToolKind;

wire::ExpandedToolCall research_call(Json arguments) {
  return wire::ExpandedToolCall{
      .id = "call-1", .name = "research_codebase", .transport_tool_call_id = "t-1", .arguments = std::move(arguments)};
}

class ResearchCallIntegration : public ::testing::Test {
 protected:
  ResearchCallIntegration() {
    llm::set_endpoints(support::model_server_endpoints(server));
    settings.model = "test/model";
    settings.thread_id = "thread-1";
    settings.endpoint = server.endpoint();
    settings.tuning.retry_pause = 20ms;
    tools.workspace = scripted;
    tools.mint_trace = &test_trace;
    tools.file_rows = nullptr;
    binding.chat_id = "thread-1";
    binding.main.folder = "/tmp";
    registrar = [this](std::string_view thread_id, std::string_view call_id,
                       platform::runtime::CancellationToken token) -> std::shared_ptr<void> {
      registered.push_back(std::string(thread_id) + ":" + std::string(call_id));
      live = token;
      return std::make_shared<int>(0);
    };
  }

  dispatch::HouseExecuteOut run(Json arguments) {
    dispatch::HouseExecuteOut out;
    execute_research_codebase(tools, settings, "src/", turn_token, context, binding, research_call(std::move(arguments)),
                              out, registrar);
    return out;
  }

  FakeModelServer server;
  std::shared_ptr<ScriptedTools> scripted = std::make_shared<ScriptedTools>();
  ResearchTools tools;
  ResearchLlm settings;
  platform::runtime::CancellationToken turn_token;
  dispatch::RunContext context;
  workspace_files::paths::ChatBinding binding;
  ToolCancelRegistrar registrar;
  std::vector<std::string> registered;
  std::optional<platform::runtime::CancellationToken> live;
};

TEST_F(ResearchCallIntegration, AnAnsweredCallCarriesTheBriefOnItsRecordAndCard) {
  server.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)),
            hunt_reply({{"queries", {"entry point", "main"}}, {"paths", Json::array()}}));
  server.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)), brief_reply({{"query_response", "In main.ts"}}));
  const auto out = run({{"question", " Where does it start? "}});

  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0], (Json{{"id", "call-1"},
                                  {"name", "research_codebase"},
                                  {"transportToolCallId", "t-1"},
                                  {"emittedArguments", {{"question", " Where does it start? "}}},
                                  {"wireKind", "workspace_research"},
                                  {"queries", {"entry point", "main"}},
                                  {"query", "entry point"},
                                  {"content", "In main.ts"}}));
  ASSERT_EQ(out.tool_events.size(), 1u);
  const Json& event = out.tool_events[0];
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["label"], "Workspace research · 2");
  EXPECT_EQ(event["result"], "In main.ts");
  EXPECT_EQ(event["wireKind"], "workspace_research");
  EXPECT_EQ(event["observation"],
            (Json{{"kind", "research.codebase"},
                  {"queries", {"entry point", "main"}},
                  {"query", "Where does it start?"},
                  {"jobs", mint_settled_waterfall_jobs("call-1", {"entry point", "main"}, "In main.ts")},
                  {"waitBudgetSeconds", 0},
                  {"waitHint", ""},
                  {"paths", Json::array()}}));
  EXPECT_EQ(out.side_traces.size(), 2u);
  EXPECT_EQ(out.side_usage.total_tokens, 30u);
  EXPECT_EQ(registered, (std::vector<std::string>{"thread-1:call-1"}));
}

TEST_F(ResearchCallIntegration, ABlankQuestionFailsWithoutAskingOrRegistering) {
  const auto out = run({{"question", "  "}, {"queries", {""}}});
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["error"], NO_QUESTION_TEXT);
  EXPECT_EQ(out.results[0]["queries"], Json::array());
  EXPECT_FALSE(out.results[0].contains("query"));
  EXPECT_FALSE(out.results[0].contains("content"));
  EXPECT_EQ(out.tool_events[0]["status"], "error");
  EXPECT_EQ(out.tool_events[0]["label"], "Research failed");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(registered.empty());
  EXPECT_TRUE(out.side_traces.empty());
}

// The window's stop of this one call ends it as stopped, not answered, and
// the side calls already made still reach the round.
TEST_F(ResearchCallIntegration, StoppingTheCallEndsItAsStopped) {
  settings.tuning.retry_pause = 30s;
  server.on(FakeModelServer::any(), FakeModelServer::Reply::whole(503, "busy"));
  std::jthread stopper([this] {
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    live->cancel();
  });
  const auto out = run({{"question", "Q"}});
  ASSERT_EQ(out.results.size(), 1u);
  // The person's stop, not a failure of the research for the model to retry.
  EXPECT_EQ(out.results[0]["error"], "Stopped by user.");
  EXPECT_EQ(out.results[0]["stopped"], true);
  EXPECT_EQ(out.results[0]["wireKind"], "workspace_research");
  EXPECT_EQ(out.tool_events[0]["status"], "stopped");
  EXPECT_EQ(out.tool_events[0]["label"], "Research stopped");
  EXPECT_EQ(out.side_traces.size(), 1u);
  EXPECT_FALSE(turn_token.is_cancelled()) << "only the call stops, not the turn";
}

TEST(ResearchCardLabels, Settled) {
  const std::string long_question(80, 'q');
  struct Case {
    ToolKind kind;
    std::vector<std::string> questions;
    std::size_t jobs;
    std::string label;
  };
  const std::vector<Case> settled = {
      {ToolKind::CodebaseResearch, {"  where is main  "}, 1, "Workspace research: where is main"},
      {ToolKind::CodebaseResearch, {""}, 1, "Workspace research"},
      {ToolKind::CodebaseResearch, {}, 0, "Workspace research"},
      {ToolKind::CodebaseResearch, {"a", "b", "c"}, 0, "Workspace research · 3"},
      {ToolKind::CodebaseResearch, {long_question}, 1, "Workspace research: " + std::string(71, 'q') + "\u2026"},
      {ToolKind::WebResearch, {"x", "y", "z"}, 3, "Web search · 3"},
      {ToolKind::WebResearch, {"rust async"}, 1, "Web search: rust async"},
      {ToolKind::QuorvexAnalyze, {"overview.md"}, 1, "Quorvex complete"},
  };
  for (const Case& c : settled) {
    EXPECT_EQ(waterfall_settled_face_label(c.kind, c.questions, c.questions.size(), c.jobs), c.label) << c.label;
  }
}

TEST(ResearchCardJobs, OneCompletedJobPerQuestionWithTheTrimmedAnswer) {
  EXPECT_EQ(mint_settled_waterfall_jobs("c", {" q1 ", "q2"}, " A "),
            (Json::array({{{"id", "c:0"}, {"question", "q1"}, {"query", "q1"}, {"status", "completed"},
                           {"answer", "A"}, {"summary", "A"}},
                          {{"id", "c:1"}, {"question", "q2"}, {"query", "q2"}, {"status", "completed"},
                           {"answer", "A"}, {"summary", "A"}}})));
  EXPECT_EQ(mint_settled_waterfall_jobs("c", {"q"}, "  "),
            (Json::array({{{"id", "c:0"}, {"question", "q"}, {"query", "q"}, {"status", "completed"}}})));
  EXPECT_EQ(mint_settled_waterfall_jobs("c", {}, "A"), Json::array());
}

TEST(ResearchBriefText, RenderedFromTheReply) {
  struct Case {
    std::string reply;  // as the model sends it
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"query_response":"  Answer  "})", "Answer"},
      {R"({"query_response":"A","evidence":[{"path":" src/a.ts ","summary":" entry "}],"confidence":"high"})",
       "A\n\n## Evidence\n- `src/a.ts` \u2014 entry\n\nConfidence: high"},
      {R"({"query_response":"A","evidence":[{"path":" ","summary":"loose"},{"summary":""}]})",
       "A\n\n## Evidence\n- loose\n-"},
      {R"({"query_response":"A","evidence":[{"path":"p","summary":""}],"confidence":"VERY"})",
       "A\n\n## Evidence\n- `p` \u2014 \n\nConfidence: VERY"},
      {R"({"query_response":"A","confidence":"  ","open_questions":[" ",""]})", "A\n\nOpen questions:"},
      {R"({"query_response":"A","open_questions":["why?"," how? "]})", "A\n\nOpen questions:\n- why?\n- how?"},
      {R"(["A",[["s","p"]],"low",["q"]])", "A\n\n## Evidence\n- `p` \u2014 s\n\nConfidence: low\n\nOpen questions:\n- q"},
      {R"({"unknown":1})", ""},
  };
  for (const Case& c : cases) {
    auto reply = llm::structured_json::parse_healed_structured_json<BriefJson>(c.reply);
    ASSERT_TRUE(reply) << c.reply << ": " << reply.error();
    EXPECT_EQ(render_brief(*reply), c.text) << c.reply;
  }
  for (std::string_view unreadable : {R"({"evidence":[],"evidence":[]})", R"(["A",[],"low",[],"extra"])",
                                      R"({"confidence":null})", R"({"evidence":"rows"})"}) {
    EXPECT_FALSE(platform::json_record::read_text_as<BriefJson>(unreadable)) << unreadable;
  }
}

// The program's route reads through the code index with the chat's own
// containment and AI file policy: a path the hunt proposes outside the bound
// folder is refused (and with it that read run, as for the agent's own
// reads), and a file the user hid is neither read nor matched.
TEST(ResearchRouteIntegration, ReadsStayInsideTheBoundFolder) {
  support::TempHome home;
  support::TempDir folder{"vv-research-route"};
  support::TempDir outside{"vv-research-outside"};
  std::ofstream(folder.path() / "main.ts") << "export const inside = 1;\n";
  std::ofstream(outside.path() / "secret.txt") << "outside-secret\n";
  std::ofstream(folder.path() / "hidden.ts") << "export const inside = 'hidden-body';\n";
  workspace_files::policy::AiFilePolicy policy;
  policy.hidden_paths = {"hidden.ts"};
  ASSERT_TRUE(workspace_files::policy::store_policy(code_index::tools::brain_data_folders(), folder.text(), policy));
  const std::string absolute = (outside.path() / "secret.txt").string();
  const std::string climbing = "../" + outside.path().filename().string() + "/secret.txt";
  struct Case {
    Json paths;
    bool body_read;
  };
  const std::vector<Case> cases = {{Json{"main.ts"}, true},
                                   {Json{"main.ts", absolute}, false},
                                   {Json{climbing}, false},
                                   {Json{"hidden.ts"}, false}};
  const auto routes = routes::live_dispatch_routes({.mint_side_call_trace = &test_trace});
  ASSERT_NE(routes.call_route(ToolKind::CodebaseResearch), nullptr);
  for (const Case& c : cases) {
    FakeModelServer server;
    llm::set_endpoints(support::model_server_endpoints(server));
    server.on(FakeModelServer::forced_tool(std::string(HUNT_SCHEMA_NAME)),
              hunt_reply({{"queries", {"inside"}}, {"paths", c.paths}}));
    server.on(FakeModelServer::forced_tool(std::string(BRIEF_SCHEMA_NAME)), FakeModelServer::Reply::whole(400, "no"));
    ResearchLlm settings;
    settings.model = "test/model";
    settings.endpoint = server.endpoint();
    workspace_files::paths::ChatBinding binding;
    binding.chat_id = "thread-1";
    binding.main.folder = folder.text();
    dispatch::RunContext context;
    context.thread_id = "thread-1";
    dispatch::HouseExecuteOut out;
    execute_research_codebase(ResearchTools{routes.workspace, &test_trace}, settings, "", {}, context, binding,
                              research_call({{"question", "what is inside?"}}), out);
    ASSERT_EQ(out.results.size(), 1u);
    const std::string content = out.results[0].value("content", "");
    // The query's one match already showed main.ts, so the read names it
    // and the body is not shown a second time.
    const std::size_t bodies = content.find("# FILE BODIES");
    const bool body_read =
        bodies != std::string::npos && content.find("FILE INSPECTED: main.ts", bodies) != std::string::npos;
    EXPECT_EQ(body_read, c.body_read) << c.paths << content;
    const std::size_t body = content.find("export const inside = 1;");
    ASSERT_NE(body, std::string::npos) << content;
    EXPECT_EQ(content.find("export const inside = 1;", body + 1), std::string::npos) << content;
    EXPECT_EQ(content.find("outside-secret"), std::string::npos) << content;
    EXPECT_EQ(content.find("hidden-body"), std::string::npos) << content;
    EXPECT_TRUE(content.starts_with("# BEST MATCHES")) << content;
    // No brief came back, and the card is told so.
    EXPECT_EQ(out.tool_events[0]["observation"]["source"], EVIDENCE_SOURCE);
  }
}

}  // namespace
}  // namespace house_tools::research
