// A job with an interface, run by the orchestrator's session over the
// program's coding backend: while its coding agent works, the lookahead wake
// names a new file for the next step. The model server tells the
// orchestrator's wakes, the dispatch-join judge and the coding turns apart by
// what each request asks for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "backend_fixture.hpp"
#include "tavrin/run/session_runner.hpp"
#include "tavrin/seals/seal.hpp"

namespace {

using namespace std::chrono_literals;
using backend_test::BackendHarness;
using backend_test::JOB;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;

// The tool that tells an orchestrator wake from the other requests. It is used both to recognise
// the wake and to name the call in the scripted answer.
constexpr std::string_view HANDOFF = "files_to_pass_coding_agent_this_turn";

// Looks through the tools the request offers. A request with no tools list is read as an empty one
// and gives false, and entries without a function are passed over.
bool offers_tool(const FakeModelServer::Request& request, std::string_view name) {
  for (const auto& tool : request.body.value("tools", Json::array())) {
    if (tool.contains("function") && tool["function"].value("name", "") == name) return true;
  }
  return false;
}

bool is_orchestrator_wake(const FakeModelServer::Request& request) { return offers_tool(request, HANDOFF); }

// What remains after the other two kinds are ruled out: a streamed request that neither offers the
// handoff tool nor forces a tool. The judge's request forces one, so no request fits two handlers.
bool is_coding_turn(const FakeModelServer::Request& request) {
  return request.streamed() && !is_orchestrator_wake(request) && !request.forced_tool();
}

// The judge's fixed answer: the lookahead still holds and nothing has to be resolved first, so the
// proposed step may go ahead. The arguments are JSON text inside the JSON body.
Reply judge_agrees() {
  const Json arguments = {{"lookaheadStillValid", true}, {"mustResolveFirst", Json::array()}};
  return Reply::whole(
      200, Json{{"model", "judge/served"},
                {"choices",
                 Json::array({Json{{"index", 0},
                                   {"finish_reason", "tool_calls"},
                                   {"message",
                                    {{"role", "assistant"},
                                     {"tool_calls", Json::array({Json{{"id", "j1"},
                                                                      {"type", "function"},
                                                                      {"function",
                                                                       {{"name", "tavrin_dispatch_join"},
                                                                        {"arguments", arguments.dump()}}}}})}}}}})}}
               .dump());
}

// The instruction text also goes into the call id, as in "call-Build the form", so the two
// handoffs in the test have different ids.
Reply handoff(const Json& existing, const Json& created, const std::string& text) {
  return loop_test::one_call("call-" + text, std::string(HANDOFF),
                             Json{{"existing_files_to_edit", existing},
                                  {"new_files_to_create", created},
                                  {"instructions_to_coding_agent_this_turn", text}});
}

// The CURRENT VERSIONS message the coding turn's request carried, or empty.
std::string current_versions_of(const FakeModelServer::Request& request) {
  for (const auto& message : request.body.value("messages", Json::array())) {
    // A message's content can be null or a list of parts, and reading those as a string would
    // throw. They count as empty text and are skipped.
    const std::string content = message.value("content", Json()).is_string() ? message["content"].get<std::string>() : "";
    if (content.find("CURRENT VERSIONS") != std::string::npos && content.find("FILE") != std::string::npos) {
      return content;
    }
  }
  return {};
}

// Runs a whole session against scripted replies: the first handoff, a lookahead that adds
// src/Form.tsx while the first coding turn is under way, the coding turn for that step, then the
// close.
TEST(LookaheadSeatingIntegration, TheNewFileALookaheadNamesIsInTheNextCodingRequest) {
  BackendHarness b;
  b.write("src/main.ts", "export const form = null;\n");
  b.seat_job();
  b.h.server.on(FakeModelServer::forced_tool("tavrin_dispatch_join"), judge_agrees());
  // Registered without a count, so one handler answers both coding turns. The wake handlers below
  // each carry a count of 1: once used, a handler gives way to the next, which puts the three
  // answers in order.
  b.h.server.on(is_coding_turn, loop_test::speech_reply("Done."));
  // The orchestrator's wakes in order: the round, its lookahead, the close.
  b.h.server.on(is_orchestrator_wake, handoff(Json::array({"src/main.ts"}), Json::array(), "Build the form"), 1);
  b.h.server.on(is_orchestrator_wake,
                handoff(Json::array({"src/main.ts"}), Json::array({"src/Form.tsx"}), "Wire the fields"), 1);
  b.h.server.on(is_orchestrator_wake,
                loop_test::one_call("call-close", "mark_outcome_as_fully_delivered", Json{{"summary", "Form done"}}),
                1);

  // The session names the two seated chats and goes into the seal, so the run works on chats
  // already bound to the project folder.
  tavrin::session::TavrinSession session;
  session.coding_thread_id = b.thread_a;
  session.coding_thread_id_b = b.thread_b;
  session.ui_chassis_dispatched = true;
  tavrin::prep::PrepReceipt prep;
  prep.has_ui_surface = true;
  prep.workspace_had_source_files = true;
  tavrin::brief::TavrinBrief brief;
  brief.project_folder = b.root();
  brief.outcome_intent = "A sign-up form";
  auto seal = tavrin::seals::TavrinSeal::create(std::string(JOB), b.root(), brief.outcome_intent, "", 2,
                                                tavrin::seals::PauseReason::User, session, prep,
                                                std::string(loop_test::MODEL));
  tavrin::outcomes::LiveTokens tokens;
  tokens.work = tokens.cancel.child();
  // The event callback captures the mutex and the list by reference, so both are declared before
  // the run and outlive it. The lock lets events arrive from more than one thread.
  std::mutex mutex;
  std::vector<tavrin::ledger::AutopilotWakeEvent> events;
  tavrin::run::SessionRunInputs inputs{
      *b.backend,
      tavrin::brief::DriverLlm::virelo_host(std::string(loop_test::API_KEY), std::string(loop_test::MODEL),
                                            b.h.server.endpoint()),
      std::string(JOB),
      brief,
      std::move(seal),
      tokens,
      std::nullopt,
      [](const std::string&) {},
      [&](tavrin::ledger::AutopilotWakeEvent event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
      },
      {}};
  // Cuts the pause between wake retries to a millisecond, so a retry does not slow the test.
  inputs.wake_tuning.retry_pause = 1ms;

  const auto receipt = tavrin::run::run_tavrin_session(std::move(inputs));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, tavrin::outcomes::TavrinStatus::Done) << receipt->summary;
  // The lookahead wrote its new file on disk...
  EXPECT_TRUE(std::filesystem::exists(b.h.root / "src" / "Form.tsx"));

  // The server's log mixes wakes, judge calls and coding turns. Filtering keeps the coding turns
  // in the order they arrived, so index 0 is the first step and index 1 the lookahead's.
  std::vector<FakeModelServer::Request> coding;
  for (const auto& request : b.h.server.requests()) {
    if (is_coding_turn(request)) coding.push_back(request);
  }
  // Exactly one turn per handoff. The count is asserted because the checks below index both
  // entries.
  ASSERT_EQ(coding.size(), 2u);
  // ...and the coding turn it proposed reads that file in its CURRENT
  // VERSIONS, beside main.ts.
  const std::string seated = current_versions_of(coding[1]);
  EXPECT_NE(seated.find("src/Form.tsx"), std::string::npos) << seated;
  EXPECT_NE(seated.find("src/main.ts"), std::string::npos) << seated;
  // The first turn must not show the new file. This ties its appearance in the second to the
  // lookahead and not to the project's starting state.
  EXPECT_EQ(current_versions_of(coding[0]).find("src/Form.tsx"), std::string::npos);
}

}  // namespace
