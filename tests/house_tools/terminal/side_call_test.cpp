#include <gtest/gtest.h>

#include <thread>

#include "house_tools/terminal/side_call_issue.hpp"
#include "house_tools/terminal/run_tool.hpp"
#include "llm/service_endpoints.hpp"
#include "house_tools/terminal/terminal_tool_fixture.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"

namespace house_tools::terminal {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;

Json forced_reply(const std::string& tool, const std::string& arguments,
                  std::optional<std::string> finish = "tool_calls") {
  Json call{{"id", "c1"}, {"type", "function"}, {"function", {{"name", tool}, {"arguments", arguments}}}};
  Json choice{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}}};
  if (finish) choice["finish_reason"] = *finish;
  return Json{{"model", "m"},
              {"choices", Json::array({choice})},
              {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}, {"cost", 0.01}}}};
}

class TerminalSideCallIntegration : public ::testing::Test {
 protected:
  TerminalSideCallIntegration() {
    llm::set_endpoints(support::model_server_endpoints(server));
    settings.model = "test/model";
    settings.api_key = "sk";
    settings.thread_id = "thread-1";
    settings.endpoint = server.endpoint();
    settings.tuning.retry_pause = 5ms;
    settings.time_limit = 10s;
  }

  std::optional<Json> ask(std::string_view kind, const Json& payload) {
    return issue_terminal_side_call(settings, kind, payload, token,
                                    [this](const TerminalSideCallRecord& record) { records.push_back(record); });
  }

  FakeModelServer server;
  TerminalSideCallSettings settings;
  platform::runtime::CancellationToken token;
  std::vector<TerminalSideCallRecord> records;
};

TEST_F(TerminalSideCallIntegration, AReplyIsReadIntoTheKindsRecord) {
  server.push(Reply::whole(200, forced_reply("terminal_output_condense", R"({"answer":" built ok "})").dump()));
  const Json payload{{"command", "make"}, {"terminal_response_bounded", "x"}};
  auto reply = ask(OUTPUT_CONDENSE_KIND, payload);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Json{{"answer", " built ok "}, {"suggested_next_command", ""}}));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.forced_tool(), "terminal_output_condense");
  EXPECT_EQ(request.body["messages"][0]["role"], "system");
  EXPECT_TRUE(request.body["messages"][0]["content"].get<std::string>().starts_with("A terminal command produced"));
  EXPECT_EQ(request.body["messages"][1]["content"], R"({"command":"make","terminal_response_bounded":"x"})");
  EXPECT_EQ(request.body["temperature"], 0.0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind->trace_title, "TERMINAL OUTPUT CONDENSE");
  EXPECT_EQ(records[0].usage.total_tokens, 120u);
  EXPECT_FALSE(records[0].error);

  server.push(Reply::whole(200, forced_reply("terminal_blocked_decision", R"(["send_input","y"])").dump()));
  EXPECT_EQ(ask(BLOCKED_DECISION_KIND, Json::object()), (Json{{"action", "send_input"}, {"input", "y"}}));
}

TEST_F(TerminalSideCallIntegration, TransientErrorsAreRetriedAndFinalOnesAreNot) {
  server.push(Reply::whole(500, "busy"));
  server.push(Reply::whole(503, "busy"));
  server.push(Reply::whole(200, forced_reply("terminal_purpose_settlement",
                                             R"({"answer":"a","sanitized_command":"s","result_classification":"odd"})")
                                    .dump()));
  auto reply = ask(PURPOSE_SETTLEMENT_KIND, Json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result_classification"], "odd");
  EXPECT_EQ(server.requests().size(), 3u);
  ASSERT_EQ(records.size(), 1u);

  FakeModelServer payment;
  payment.on(FakeModelServer::any(), Reply::whole(402, R"({"error":{"message":"no credits"}})"));
  settings.endpoint = payment.endpoint();
  EXPECT_FALSE(ask(PURPOSE_SETTLEMENT_KIND, Json::object()));
  EXPECT_EQ(payment.requests().size(), 1u);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_TRUE(records[1].error);
  EXPECT_TRUE(records[1].error->starts_with("virelo.credits_required")) << *records[1].error;
}

TEST_F(TerminalSideCallIntegration, AMalformedReplyOnEveryAttemptGivesNothing) {
  server.on(FakeModelServer::any(),
            Reply::whole(200, forced_reply("terminal_output_condense", R"({"answer":3})", std::nullopt).dump()));
  EXPECT_FALSE(ask(OUTPUT_CONDENSE_KIND, Json::object()));
  EXPECT_EQ(server.requests().size(), 3u);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].error);
  EXPECT_TRUE(records[0].error->ends_with(" (finish_reason=missing)")) << *records[0].error;
  EXPECT_TRUE(records[0].usage.is_zero());
  EXPECT_EQ(records[0].content, "");
}

TEST_F(TerminalSideCallIntegration, CancellingDuringTheBackOffEndsTheCall) {
  settings.tuning.retry_pause = 5s;
  server.on(FakeModelServer::any(), Reply::whole(500, "busy"));
  std::thread canceller([this] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ask(OUTPUT_CONDENSE_KIND, Json::object()));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error, "stopped");
}

TEST_F(TerminalSideCallIntegration, AProviderThatNeverAnswersHitsTheTimeLimit) {
  settings.time_limit = 300ms;
  server.on(FakeModelServer::any(), Reply::chunks({}).then_hang());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ask(OUTPUT_CONDENSE_KIND, Json::object()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_FALSE(token.is_cancelled());
}

TEST_F(TerminalSideCallIntegration, UnknownKindsAndBlankModelsSendNothing) {
  EXPECT_FALSE(ask("TERMINAL-OUTPUT-CONDENSE", Json::object()));
  EXPECT_FALSE(ask("terminal-output-condense ", Json::object()));
  EXPECT_FALSE(ask("terminal-mid-flight", Json::object()));
  settings.model = "   ";
  auto hook = model_wake_dispatcher(settings, token);
  EXPECT_FALSE(hook(OUTPUT_CONDENSE_KIND, Json::object()));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(records.empty());
}

TEST_F(TerminalSideCallIntegration, AFailedVerificationIsSettledByTheModel) {
  server.push(Reply::whole(200, forced_reply("terminal_purpose_settlement",
                                             R"({"answer":"src/a.ts:3 TS2322: string is not number",)"
                                             R"("sanitized_command":"tsc --noEmit","result_classification":"type_error"})")
                                    .dump()));
  terminal_tool_test::Tree tree;
  tree.file("package.json", R"({"scripts":{"typecheck":"tsc --noEmit"}})");
  terminal_tool_test::ScriptedRunner runner;
  auto failed = terminal_tool_test::boundary_with("failed", "verify_project", 2, "src/a.ts(3,5): error TS2322\n");
  failed.cwd = tree.text();
  runner.runs.push_back(WatchedOutcome{failed, std::nullopt});
  auto hook = model_wake_dispatcher(settings, token,
                                    [this](const TerminalSideCallRecord& record) { records.push_back(record); });
  auto result = execute_terminal({"call_1", "npm run typecheck", std::nullopt, tree.text()}, runner, hook);
  ASSERT_TRUE(result) << result.error();
  const Json value = result->courier.to_value();
  EXPECT_EQ(value["resultClassification"], "type_error");
  EXPECT_EQ(value["summary"], "src/a.ts:3 TS2322: string is not number");
  ASSERT_EQ(server.requests().size(), 1u);
  const Json asked = Json::parse(server.requests()[0].body["messages"][1]["content"].get<std::string>());
  EXPECT_EQ(asked["status"], "failed");
  EXPECT_EQ(asked["exitCode"], 2);
  EXPECT_EQ(asked["terminal_response_bounded_lines"], "src/a.ts(3,5): error TS2322");
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace house_tools::terminal
