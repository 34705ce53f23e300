// The coding backend's dispatch-join gate as the program runs it: the judge
// call goes to the job's model settings and its wake lands in the job's wake
// list kept by the host controller.

#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "tavrin_host/dispatch_join/join_gate.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace {

using backend_test::BackendHarness;
using backend_test::JOB;
using platform::Json;
using Reply = support::FakeModelServer::Reply;

// Builds the whole, non-streamed chat completion that the fake server returns for the judge: one
// choice, finished by a single tavrin_dispatch_join call. The arguments go through dump() first,
// because the chat completions format carries function arguments as JSON text inside the body, not
// as a nested object.
std::string judge_reply(const Json& arguments) {
  return Json{{"model", "judge/served"},
              {"choices",
               Json::array({Json{{"index", 0},
                                 {"finish_reason", "tool_calls"},
                                 {"message",
                                  {{"role", "assistant"},
                                   {"tool_calls",
                                    Json::array({Json{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function",
                                                       {{"name", "tavrin_dispatch_join"},
                                                        {"arguments", arguments.dump()}}}}})}}}}})}}
      .dump();
}

TEST(HostBackendDispatchJoin, JudgesTheLookaheadAndFilesItsWakeWithTheJob) {
  BackendHarness b;
  auto controller = tavrin_host::TavrinHostController::load();
  // The controller enters the app state before the gate runs, and the same object is asked for the
  // job's wakes afterwards. Filed elsewhere, the wake would be missing from that list.
  b.h.turn.app.state->manage(controller);
  // The judge's list is untidy on purpose. " restore the header " has to come back trimmed and " "
  // has to vanish, so two entries become one in the receipt.
  b.h.server.on(support::FakeModelServer::forced_tool("tavrin_dispatch_join"),
                Reply::whole(200, judge_reply(Json{{"lookaheadStillValid", true},
                                                   {"mustResolveFirst", {" restore the header ", " "}}})));

  auto receipt = b.backend
                     ->run_dispatch_join(std::string(JOB), "thread-a", "Ship a timer", "starts at zero", "quiet",
                                         "/src/app.tsx", "build the dial", "paint the dial", b.model(), {})
                     .wait();
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_TRUE(receipt->lookahead_still_valid);
  EXPECT_EQ(receipt->must_resolve_first, std::vector<std::string>{"restore the header"});

  auto wakes = controller->wakes_for_job(JOB);
  ASSERT_TRUE(wakes);
  // Stops the test here on a wrong count, since the checks below index the first wake.
  ASSERT_EQ(wakes->size(), 1u);
  EXPECT_EQ((*wakes)[0].actor, tavrin::ledger::WakeActor::DispatchJoin);
  EXPECT_EQ((*wakes)[0].coding_thread_id, "thread-a");
  // The chat has no browser tab here: the judge is asked without a layout.
  const std::string user = (*wakes)[0].messages[1].content;
  EXPECT_NE(user.find("Outcome intent:\nShip a timer"), std::string::npos);
  EXPECT_EQ(user.find("Layout audit"), std::string::npos);
}

TEST(HostBackendDispatchJoin, WithoutModelSettingsTheGateRefusesPlainly) {
  BackendHarness b;
  // The nullopt takes the place of the model settings passed in the test above. No judge reply is
  // registered, so the refusal cannot come from a model's answer.
  auto join = b.backend->run_dispatch_join(std::string(JOB), "t", "m", "", "", "", "", "", std::nullopt, {}).wait();
  ASSERT_FALSE(join);
  EXPECT_EQ(join.error(), "dispatch join requires a backend model config");
}

}  // namespace
