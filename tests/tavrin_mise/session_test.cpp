// A fresh job's session with the preparation stage as its recon hook: the
// stage's calls come first, its files are written, and the orchestrator's
// first wake reads what it settled.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/fs.hpp"
#include "support/fake_model_server.hpp"
#include "support/scripted_coding_backend.hpp"
#include "support/temp_home.hpp"
#include "tavrin/run/session_runner.hpp"
#include "tavrin_mise/host_hook/host_hook.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;

// Runs one whole session against a fake model server and a scripted coding backend, with the
// preparation stage plugged in as the recon hook. The preparation answers are registered by forced
// tool name, and one more reply is pushed for the orchestrator's wake, which marks the outcome as
// delivered. Once the session has returned its receipt, the test looks at three traces of the run:
// the requests the server recorded, the files under the brain folder and the wake events the sink
// collected.
std::string mise_reply(const std::string& name, const Json& arguments) {
  return Json{{"model", "answer/model"},
              {"choices",
               Json::array({Json{{"index", 0},
                                 {"finish_reason", "tool_calls"},
                                 {"message",
                                  {{"role", "assistant"},
                                   {"tool_calls",
                                    Json::array({Json{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function",
                                                       {{"name", name}, {"arguments", arguments.dump()}}}}})}}}}})}}
      .dump();
}

// The wake is answered as a stream of two events: the first carries the tool name and its
// arguments, the second an empty delta with the finish reason. The preparation answers are whole
// JSON bodies instead.
Reply wake_tool_reply(const std::string& name, const Json& arguments) {
  return Reply::sse({support::chunk_event(support::tool_call_delta(0, "call-" + name, name, arguments.dump())),
                     support::chunk_event(Json::object(), std::string("tool_calls"))});
}

TEST(MiseSessionIntegration, FreshJobPreparesThenWakesWithTheSettledNotes) {
  FakeModelServer server;
  support::TempDir brain("vv-mise-session");
  support::ScriptedCodingBackend backend;
  backend.script_attach(tavrin::backend::AttachInfo{std::nullopt, "thread-a", "/work/proj", "/\n", std::nullopt, false});

  // Answers are matched by tool name, so their order here does not matter. The arguments end up
  // encoded twice, as an object dumped to text inside the reply's own JSON.
  const auto answer = [&](const char* name, const char* arguments) {
    server.on(FakeModelServer::forced_tool(name), Reply::whole(200, mise_reply(name, Json::parse(arguments))));
  };
  answer("tavrin_mise_world_recon_outcome_truth",
         R"({"whatShouldBeTrue":["starts at zero"],"hasUiSurface":true,"walkAwayWith":"a timer","mustDo":"start","canStopThem":""})");
  answer("tavrin_mise_world_recon_design_tropes", R"({"designTropesToAvoid":[]})");
  answer("tavrin_mise_mockup_vision", R"({"body":"You see a dial."})");
  answer("tavrin_mise_visual_surfaces_name", R"({"surfaces":[{"name":"TimerDial","responsibilities":"the dial"}]})");
  server.push(wake_tool_reply("mark_outcome_as_fully_delivered", Json{{"summary", "Timer shipped"}}));

  tavrin::brief::TavrinBrief brief;
  brief.project_folder = "/work/proj";
  brief.outcome_intent = "Build a timer";
  brief.brain_root = brain.text();
  tavrin::outcomes::LiveTokens tokens;
  tokens.work = tokens.cancel.child();
  std::mutex mutex;
  std::vector<tavrin::ledger::AutopilotWakeEvent> events;
  tavrin_mise::host_hook::MiseHookHost host;
  host.retry_pause = 1ms;
  tavrin::run::SessionRunInputs in{backend,
                                   tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server.endpoint()),
                                   "job-9",
                                   brief,
                                   std::nullopt,
                                   tokens,
                                   std::nullopt,
                                   [](const std::string&) {},
                                   [&](tavrin::ledger::AutopilotWakeEvent event) {
                                     // The lock allows the sink to be called from a thread other
                                     // than the test's; the check at the end takes the same mutex
                                     // before it reads the list.
                                     std::lock_guard lock(mutex);
                                     events.push_back(std::move(event));
                                   },
                                   tavrin_mise::host_hook::mise_replace_recon_hook("job-9", host)};
  // The wakes have a retry pause of their own, apart from the hook's.
  in.wake_tuning.retry_pause = 1ms;

  const auto receipt = tavrin::run::run_tavrin_session(std::move(in));
  ASSERT_TRUE(receipt) << receipt.error();

  const auto requests = server.requests();
  // Four preparation calls and one wake make five; a retry or a second wake would change the
  // count. It is an assertion because the next line takes the last element.
  ASSERT_EQ(requests.size(), 5u);
  // Dumping the messages escapes line breaks again, so the text searched for below holds a
  // backslash and an n, not a real line break.
  const std::string first_wake = requests.back().body["messages"].dump();
  EXPECT_NE(first_wake.find("First open:\\nYou see a dial."), std::string::npos) << first_wake;
  EXPECT_NE(first_wake.find("TimerDial"), std::string::npos);
  EXPECT_NE(first_wake.find("What should be true when this is done:"), std::string::npos);

  const std::filesystem::path folder = brain.path() / "tavrin_mise" / "job-9";
  EXPECT_TRUE(std::filesystem::exists(folder / "miseenplace.json"));
  // A failed read becomes an empty string, which fails the check instead of reading a missing
  // value.
  EXPECT_TRUE(platform::fs::read_file(folder / "outcome_intent.md").value_or("").starts_with("# Outcome Intent\n\nBuild a timer\n"));
  std::lock_guard lock(mutex);
  const bool marked = std::any_of(events.begin(), events.end(), [](const auto& event) {
    return event.actor == tavrin::ledger::WakeActor::MiseEnPlaceComplete;
  });
  EXPECT_TRUE(marked);
}

}  // namespace
