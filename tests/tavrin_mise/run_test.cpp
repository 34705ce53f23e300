// Whole preparation runs against the scripted model server on 127.0.0.1:
// which calls are made, what a failure leaves for the next attempt, the
// salience map and its fallback, the wake events and the files on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin_mise/host_hook/host_hook.hpp"
#include "tavrin_mise/miseenplace/run.hpp"

namespace {

namespace fs = std::filesystem;
namespace miseenplace = tavrin_mise::miseenplace;
namespace host_hook = tavrin_mise::host_hook;
using platform::Json;
using platform::runtime::CancellationToken;
using support::FakeModelServer;
using tavrin::ledger::AutopilotWakeEvent;
using tavrin::ledger::WakeActor;
using tavrin::ledger::WakeResult;
using Reply = FakeModelServer::Reply;

// Tool names that the requests force the model to call. The fixture uses them both to choose the
// scripted reply and to count the calls of each step.
constexpr const char* K1 = "tavrin_mise_world_recon_outcome_truth";
constexpr const char* K4 = "tavrin_mise_world_recon_design_tropes";
constexpr const char* VISION = "tavrin_mise_mockup_vision";
constexpr const char* NAMES = "tavrin_mise_visual_surfaces_name";

// The fields carry distinct words so that a test can see which of them reach the salience query:
// "starts at zero", "start" and "no network" do, "a timer" does not.
const Json K1_ANSWER = Json::parse(
    R"({"whatShouldBeTrue":["starts at zero"],"hasUiSurface":true,"walkAwayWith":"a timer","mustDo":"start","canStopThem":"no network"})");
const Json K1_NO_UI = Json::parse(
    R"({"whatShouldBeTrue":["exits zero"],"hasUiSurface":false,"walkAwayWith":"a cli","mustDo":"run","canStopThem":""})");
const Json K4_ANSWER = Json::parse(R"({"designTropesToAvoid":[{"trope":"glow","whyBad":"cheap"}]})");
// The outer spaces are deliberate: the wake event keeps them, while the artifacts hold the trimmed
// scene.
const Json VISION_ANSWER = Json::parse(R"({"body":"  You see a dial.  "})");
const Json NAMES_ANSWER = Json::parse(R"({"surfaces":[{"name":" Home ","role":"dial"}]})");

// Builds a whole, non-streamed chat completion with a single tool call. The arguments go in as a
// JSON string, not as a nested object, hence the inner dump(). The model name differs from the
// configured one so that a test can tell which of the two an event reports.
std::string tool_reply(const std::string& name, const Json& arguments) {
  return Json{{"id", "cmpl-1"},
              {"model", "answer/model"},
              {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 5}, {"total_tokens", 16}}},
              {"choices",
               Json::array({Json{{"index", 0},
                                 {"finish_reason", "tool_calls"},
                                 {"message",
                                  {{"role", "assistant"},
                                   {"content", nullptr},
                                   {"tool_calls",
                                    Json::array({Json{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function",
                                                       {{"name", name}, {"arguments", arguments.dump()}}}}})}}}}})}}
      .dump();
}

class MiseRunIntegration : public ::testing::Test {
 protected:
  // Without a count the rule has no limit. A test that wants a failure followed by success
  // registers a refusal with a count of 1 first and the lasting answer after it.
  void answer(const char* name, const Json& arguments, std::optional<std::size_t> times = std::nullopt) {
    server_.on(FakeModelServer::forced_tool(name), Reply::whole(200, tool_reply(name, arguments)), times);
  }
  // A 400 reply ends the call at once: with one refusal scripted, the first attempt fails and the
  // good answer is seen only by the next attempt.
  void refuse(const char* name, std::optional<std::size_t> times = std::nullopt) {
    server_.on(FakeModelServer::forced_tool(name), Reply::whole(400, R"({"error":{"message":"bad request"}})"), times);
  }
  void answer_all() {
    answer(K1, K1_ANSWER);
    answer(K4, K4_ANSWER);
    answer(VISION, VISION_ANSWER);
    answer(NAMES, NAMES_ANSWER);
  }

  // Counts requests that reached the server, refused ones included, so a total over two attempts
  // shows which steps were asked again.
  std::size_t calls(const char* name) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.forced_tool() == name ? 1 : 0;
    return count;
  }
  // Returns the first matching request body, or nothing when the step was never called.
  std::optional<Json> body_of(const char* name) const {
    for (const auto& request : server_.requests()) {
      if (request.forced_tool() == name) return request.body;
    }
    return std::nullopt;
  }

  miseenplace::MiseEnPlaceConfig config() const {
    miseenplace::MiseEnPlaceConfig config;
    config.api_key = "sk-test";
    config.model = "orch/model";
    config.brain_root = brain_.text();
    config.endpoint = server_.endpoint();
    // Keeps any pause between retries from slowing the tests.
    config.retry_pause = std::chrono::milliseconds(1);
    return config;
  }
  // The task and the workspace text are padded so that the tests can tell trimmed uses from
  // verbatim ones, and the notes are empty so that the prompt must show its placeholder. Passing
  // false for had_sources stands for an empty workspace.
  static miseenplace::MiseEnPlaceInput input(bool had_sources) {
    return miseenplace::MiseEnPlaceInput{"  Build a timer\n", "", "  the workspace as the session saw it  ",
                                         had_sources};
  }

  // The returned sink captures the fixture, so it must not outlive the test. The lock is needed
  // because the keepers have requests open at the same time and events may come from more than one
  // thread.
  tavrin::events::WakeSink sink() {
    return [this](AutopilotWakeEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
  }
  // Returns copies in order of arrival, so callers can inspect them without holding the lock, and
  // index 0 is the earliest event of that actor.
  std::vector<AutopilotWakeEvent> events_of(WakeActor actor) {
    std::lock_guard lock(mutex_);
    std::vector<AutopilotWakeEvent> out;
    for (const auto& event : events_) {
      if (event.actor == actor) out.push_back(event);
    }
    return out;
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // The caller owns the progress and passes the same object again to imitate a further attempt.
  // The job id is fixed, so repeated runs in one test write to the same folder.
  platform::Result<miseenplace::MiseEnPlaceResult> run(const miseenplace::MiseEnPlaceInput& in,
                                                       miseenplace::MiseProgress& progress,
                                                       std::optional<miseenplace::SalienceCallback> salience =
                                                           std::nullopt,
                                                       const CancellationToken& cancel = CancellationToken()) {
    return miseenplace::run_miseenplace(sink(), config(), in, "job-1", cancel, progress, std::string("thread-a"),
                                        std::move(salience));
  }

  FakeModelServer server_;
  support::TempDir brain_;
  // Guards events_, which is touched by the sink and by the two readers above.
  std::mutex mutex_;
  std::vector<AutopilotWakeEvent> events_;
};

// Follows one complete run from the requests through the files, the returned texts and the events,
// then repeats it with the filled progress to show that nothing is asked twice.
TEST_F(MiseRunIntegration, EmptyWorkspaceWithAScreenRunsEveryStepAndWritesItsFiles) {
  answer_all();
  std::atomic<int> salience_calls = 0;
  miseenplace::SalienceCallback salience = [&](std::string, const CancellationToken&)
      -> platform::Result<miseenplace::SalienceMapResult> {
    ++salience_calls;
    return miseenplace::SalienceMapResult{"map", {"a"}};
  };
  miseenplace::MiseProgress progress;
  auto result = run(input(false), progress, salience);
  ASSERT_TRUE(result) << result.error();

  for (const char* name : {K1, K4, VISION, NAMES}) EXPECT_EQ(calls(name), 1u) << name;
  EXPECT_EQ(salience_calls, 0);  // an empty workspace has no map to build

  const Json keeper = *body_of(K1);
  ASSERT_EQ(keeper["messages"].size(), 1u);
  EXPECT_EQ(keeper["messages"][0]["role"], "user");
  // The prompt carries the trimmed task, and empty notes appear as "(none)".
  EXPECT_TRUE(keeper["messages"][0]["content"].get<std::string>().ends_with("RAW TASK:\nBuild a timer\n\nNOTES:\n(none)"));
  EXPECT_EQ(keeper["temperature"], 0.1);
  // The default of false lets the request either leave the stream key out or set it to false.
  EXPECT_FALSE(keeper.value("stream", false));
  EXPECT_EQ(body_of(VISION)->at("temperature"), 0.35);
  EXPECT_EQ(body_of(NAMES)->at("temperature"), 0.4);

  const fs::path folder = brain_.path() / "tavrin_mise" / "job-1";
  EXPECT_EQ(result->artifact_path, folder / "miseenplace.json");
  auto json_text = platform::fs::read_file(folder / "miseenplace.json");
  ASSERT_TRUE(json_text) << json_text.error();
  const Json written = Json::parse(*json_text);
  // The artifact keeps the task verbatim, unlike the prompt and the Markdown file.
  EXPECT_EQ(written["rawTask"], "  Build a timer\n");
  EXPECT_EQ(written["mockupVision"], Json::parse(R"({"body":"You see a dial."})"));
  EXPECT_EQ(written["visualSurfaces"], Json::parse(R"({"named":[{"name":"Home","responsibilities":"dial"}]})"));
  EXPECT_EQ(written["worldRecon"]["designTropes"], Json::parse(R"([{"trope":"glow","whyBad":"cheap"}])"));
  EXPECT_EQ(written["worldRecon"]["buildingNewInEmptyRepo"], true);
  EXPECT_EQ(written["funnel"]["status"], "skipped");
  // An unreadable file becomes an empty string and fails the comparison. The escaped bytes are the
  // UTF-8 form of the em dash between a surface's name and its responsibilities.
  EXPECT_EQ(platform::fs::read_file(folder / "outcome_intent.md").value_or(""),
            "# Outcome Intent\n\nBuild a timer\n\n## First open (what the user sees)\n\nYou see a dial.\n\n"
            "Surfaces to build:\n- Home \xE2\x80\x94 dial\n");

  EXPECT_EQ(result->mockup_vision, "First open:\nYou see a dial.");
  EXPECT_EQ(result->visual_surfaces, "Surfaces to build:\n- Home \xE2\x80\x94 dial");
  EXPECT_EQ(result->world_state, "the workspace as the session saw it");
  // One line per part, in this order: task, truths, mustDo, canStopThem, tropes, scene, and then a
  // surface as its name followed by its responsibilities. The walkAwayWith and whyBad texts are
  // left out.
  EXPECT_EQ(result->salience_query,
            "Build a timer\nstarts at zero\nstart\nno network\nglow\nYou see a dial.\nHome dial");

  // A keeper reports twice: a Running event when it starts and a closing event with the same wake
  // id and start time. The first can only name the configured model; the second names the model
  // that answered and carries its token usage.
  for (WakeActor actor : {WakeActor::WorldReconOutcomeTruth, WakeActor::WorldReconDesignTropes}) {
    const auto pair = events_of(actor);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].result, WakeResult::Running);
    EXPECT_EQ(pair[0].model, "orch/model");
    EXPECT_EQ(pair[1].result, WakeResult::Ok);
    EXPECT_EQ(pair[1].wake_id, pair[0].wake_id);
    EXPECT_EQ(pair[1].at_ms, pair[0].at_ms);
    EXPECT_EQ(pair[1].model, "answer/model");
    EXPECT_EQ(pair[1].usage.prompt_tokens, 11u);
    EXPECT_EQ(pair[1].coding_thread_id, "thread-a");
    EXPECT_EQ(pair[1].job_id, "job-1");
  }
  // The two mockup steps report a single event each, with no Running event before it. Its
  // structured output is the record before trimming, so " Home " keeps its spaces although role
  // has already become responsibilities.
  ASSERT_EQ(events_of(WakeActor::UxVision).size(), 1u);
  EXPECT_EQ(events_of(WakeActor::UxVision)[0].structured_output, VISION_ANSWER);
  ASSERT_EQ(events_of(WakeActor::VisualSurfacesName).size(), 1u);
  EXPECT_EQ(events_of(WakeActor::VisualSurfacesName)[0].structured_output,
            Json::parse(R"({"surfaces":[{"name":" Home ","responsibilities":"dial"}]})"));
  const auto done = events_of(WakeActor::MiseEnPlaceComplete);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result_summary, "secondBank=Off; wrote " + (folder / "miseenplace.json").string());

  // Every slot is held now: a second attempt makes no call and writes again.
  ASSERT_TRUE(progress.world.keeper1 && progress.world.design_tropes && progress.world.sealed &&
              progress.mockup_vision && progress.visual_surfaces && progress.funnel);
  // The folder is removed so that finding the file afterwards proves the second attempt wrote it.
  fs::remove_all(folder);
  const std::size_t requests_before = server_.requests().size();
  auto again = run(input(false), progress, salience);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server_.requests().size(), requests_before);
  EXPECT_EQ(salience_calls, 0);
  EXPECT_TRUE(fs::exists(folder / "miseenplace.json"));
  EXPECT_EQ(events_of(WakeActor::MiseEnPlaceComplete).size(), 2u);
  EXPECT_EQ(again->mockup_vision, result->mockup_vision);
}

// Design tropes are optional for the run: the refusal shows up in the wake event, but the run goes
// on with an empty list.
TEST_F(MiseRunIntegration, FailingDesignTropesKeeperIsToleratedAndReportedAsFailed) {
  answer(K1, K1_ANSWER);
  refuse(K4);
  answer(VISION, VISION_ANSWER);
  answer(NAMES, NAMES_ANSWER);
  miseenplace::MiseProgress progress;
  auto result = run(input(false), progress);
  ASSERT_TRUE(result) << result.error();
  // This holds only if the slot is filled with an empty list; an unset slot would compare unequal.
  // The difference matters because a filled slot is not asked again by a later attempt.
  EXPECT_EQ(progress.world.design_tropes, std::vector<tavrin_mise::world_recon::DesignTropeEntry>{});
  EXPECT_TRUE(result->artifacts.world_recon.design_tropes.empty());
  const auto tropes = events_of(WakeActor::WorldReconDesignTropes);
  ASSERT_EQ(tropes.size(), 2u);
  EXPECT_EQ(tropes[1].result, WakeResult::Failed);
  ASSERT_TRUE(tropes[1].error.has_value());
  EXPECT_NE(tropes[1].error->find("400"), std::string::npos) << *tropes[1].error;
}

// Outcome truth is required, so its failure ends the run before the mockup steps, the completion
// event and any file. The tropes answer that arrived in the same attempt stays in the progress,
// and the second attempt therefore calls K1 again but not K4.
TEST_F(MiseRunIntegration, OutcomeTruthFailureFailsTheRunAndTheNextAttemptAsksOnlyThatKeeper) {
  refuse(K1, 1);
  answer(K1, K1_ANSWER);
  answer(K4, K4_ANSWER);
  answer(VISION, VISION_ANSWER);
  answer(NAMES, NAMES_ANSWER);
  miseenplace::MiseProgress progress;
  auto first = run(input(false), progress);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Tavrin mise world recon \xE2\x80\x94 Keeper 1 (outcome truth) failed: "))
      << first.error();
  EXPECT_FALSE(progress.world.keeper1.has_value());
  ASSERT_TRUE(progress.world.design_tropes.has_value());
  EXPECT_FALSE(progress.mockup_vision.has_value());
  EXPECT_TRUE(events_of(WakeActor::MiseEnPlaceComplete).empty());
  EXPECT_FALSE(fs::exists(brain_.path() / "tavrin_mise"));

  auto second = run(input(false), progress);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(calls(K1), 2u);
  EXPECT_EQ(calls(K4), 1u);
}

TEST_F(MiseRunIntegration, HeldSlotsMakeNoCalls) {
  // No rule answers anything: any call would fail the run.
  miseenplace::MiseProgress progress;
  // Values follow the positional order of the record: truths, UI flag, walkAwayWith, mustDo,
  // canStopThem. The flag has to be true, or the run would not use the held scene and surfaces.
  progress.world.keeper1 = tavrin_mise::world_recon::Keeper1Out{{"t"}, true, "w", "m", "c"};
  progress.world.design_tropes = std::vector<tavrin_mise::world_recon::DesignTropeEntry>{{"glow", ""}};
  progress.mockup_vision.emplace("A held scene.");
  progress.visual_surfaces.emplace(std::vector<tavrin_mise::visual_surfaces::VisualSurfaceName>{{"Home", ""}});
  auto result = run(input(false), progress);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(result->mockup_vision, "First open:\nA held scene.");
  EXPECT_EQ(result->artifacts.world_recon.design_tropes.size(), 1u);
  EXPECT_EQ(event_count(), 1u);  // the completion marker only
}

// A blank scene is a final answer, not a failed call. It is stored as such, so the second attempt
// returns the same error from the progress without a new request.
TEST_F(MiseRunIntegration, BlankSceneEndsEveryAttemptTheSameWayWithoutAskingAgain) {
  answer(K1, K1_ANSWER);
  answer(K4, K4_ANSWER);
  answer(VISION, Json::parse(R"({"body":"   "})"));
  miseenplace::MiseProgress progress;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = run(input(false), progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "mockup vision: empty scene");
  }
  EXPECT_EQ(calls(VISION), 1u);
  EXPECT_EQ(calls(NAMES), 0u);
  // The slot has two levels: the outer value says that the question was answered, the inner one
  // whether there was a scene. Here the outer is set and the inner is empty.
  ASSERT_TRUE(progress.mockup_vision.has_value());
  EXPECT_FALSE(progress.mockup_vision->has_value());
  EXPECT_EQ(events_of(WakeActor::UxVision).size(), 1u);  // the answer; no failed wake after it
}

// A surface whose name is blank after trimming is dropped, which leaves no surfaces and fails the
// run. Unlike a blank scene, this leaves the slot open. The wake is Ok because the model call
// itself gave a readable answer.
TEST_F(MiseRunIntegration, EmptySurfaceListFailsWithoutAFailedWake) {
  answer(K1, K1_ANSWER);
  answer(K4, K4_ANSWER);
  answer(VISION, VISION_ANSWER);
  answer(NAMES, Json::parse(R"({"surfaces":[{"name":"  "}]})"));
  miseenplace::MiseProgress progress;
  auto result = run(input(false), progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "visual surfaces name: empty list");
  EXPECT_FALSE(progress.visual_surfaces.has_value());
  const auto named = events_of(WakeActor::VisualSurfacesName);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].result, WakeResult::Ok);
}

// With sources present the map builder is consulted once per run. An error or a blank map does not
// fail the run; it falls back to the workspace text that came with the input.
TEST_F(MiseRunIntegration, SalienceMapOrItsFallback) {
  struct Case {
    const char* label;
    platform::Result<miseenplace::SalienceMapResult> answer;
    std::string world_state;
    std::vector<std::string> paths;
  };
  // Ten paths go in so that the limit is visible: the first row expects f0 to f7 and loses f8 and
  // f9. The blank map row offers the same ten and must end with none, because paths are dropped
  // along with the map.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("src/f" + std::to_string(i) + ".ts");
  const std::vector<Case> cases = {
      {"map", miseenplace::SalienceMapResult{"  map of src  ", ten}, "map of src",
       std::vector<std::string>(ten.begin(), ten.begin() + 8)},
      {"error", platform::fail(std::string("index broke")), "the workspace as the session saw it", {}},
      {"blank map", miseenplace::SalienceMapResult{" \n ", ten}, "the workspace as the session saw it", {}},
  };
  answer(K1, K1_ANSWER);
  answer(K4, K4_ANSWER);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> queries;
    // The lambda refers to the loop's row and query list, so it is built anew for each row and
    // used only within that pass.
    host_hook::MapBuilder build = [&](const std::string& query, const CancellationToken&) {
      queries.push_back(query);
      return c.answer;
    };
    // Fresh progress for each row makes the keepers run again; their rules have no limit and serve
    // all three passes.
    miseenplace::MiseProgress progress;
    auto result = run(input(true), progress, host_hook::salience_callback(build));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(queries.size(), 1u);
    // The query stops after the trope because the mockup steps are not run when there are sources,
    // even though the keeper reported a screen.
    EXPECT_EQ(queries[0], "Build a timer\nstarts at zero\nstart\nno network\nglow");
    EXPECT_EQ(result->world_state, c.world_state);
    EXPECT_EQ(result->artifacts.world_recon.paths_to_read, c.paths);
    EXPECT_FALSE(result->artifacts.world_recon.building_new_in_empty_repo);
    EXPECT_FALSE(result->mockup_vision.has_value());
  }
  EXPECT_EQ(calls(VISION), 0u);
  EXPECT_EQ(calls(NAMES), 0u);
}

// The token is checked before the builder is called, so a fired token gives "cancelled" with no
// build. A map made only of whitespace, here a tab, counts as empty.
TEST_F(MiseRunIntegration, SalienceCallbackWords) {
  CancellationToken fired;
  fired.cancel();
  int builds = 0;
  const auto callback = host_hook::salience_callback([&](const std::string&, const CancellationToken&) {
    ++builds;
    return platform::Result<miseenplace::SalienceMapResult>(miseenplace::SalienceMapResult{"\t", {}});
  });
  EXPECT_EQ(callback("q", fired).error(), "cancelled");
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(callback("q", CancellationToken()).error(), "Salience map rebuild returned an empty workspace map.");
}

// Both keepers are asked although no screen is needed, and the trope that K4 returns is then left
// out of the artifacts. With no scene and no surfaces, the Markdown file ends after the task.
TEST_F(MiseRunIntegration, NoScreenInAnEmptyWorkspaceAsksOnlyTheKeepers) {
  answer(K1, K1_NO_UI);
  answer(K4, K4_ANSWER);
  miseenplace::MiseProgress progress;
  auto result = run(input(false), progress);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(result->artifacts.world_recon.design_tropes.empty());
  EXPECT_FALSE(result->artifacts.mockup_vision.has_value());
  EXPECT_FALSE(result->artifacts.visual_surfaces.has_value());
  EXPECT_EQ(platform::fs::read_file(result->artifact_path.parent_path() / "outcome_intent.md").value_or(""),
            "# Outcome Intent\n\nBuild a timer\n");
}

// Even with every answer available, a token fired beforehand means no request, no event and no
// change to the progress.
TEST_F(MiseRunIntegration, FiredTokenStopsBeforeAnything) {
  answer_all();
  CancellationToken cancel;
  cancel.cancel();
  miseenplace::MiseProgress progress;
  auto result = run(input(false), progress, std::nullopt, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stopped");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(event_count(), 0u);
  EXPECT_EQ(progress, miseenplace::MiseProgress{});
}

TEST_F(MiseRunIntegration, StopDuringTheKeepersSealsBothAsCancelled) {
  // The reply sends no body and keeps the connection open, so a keeper can end only through the
  // token.
  server_.on(FakeModelServer::any(), Reply::chunks({}).then_hang());
  CancellationToken cancel;
  // Waits until both keepers have a request open, which relies on them running at the same time;
  // run one after the other, the second request would never come. The thread is declared after the
  // token it uses, so it is joined before the token is destroyed.
  std::jthread stopper([&] {
    while (server_.requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel.cancel();
  });
  miseenplace::MiseProgress progress;
  auto result = run(input(false), progress, std::nullopt, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Tavrin mise world recon \xE2\x80\x94 Keeper 1 (outcome truth) failed: stopped");
  // Both keepers close their pair as Cancelled, although the run's error names just the first.
  for (WakeActor actor : {WakeActor::WorldReconOutcomeTruth, WakeActor::WorldReconDesignTropes}) {
    const auto pair = events_of(actor);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[1].result, WakeResult::Cancelled);
  }
  // A stopped design-tropes keeper leaves its slot for the next attempt.
  EXPECT_EQ(progress, miseenplace::MiseProgress{});
}

// Drives the same scripted server through the recon hook, which takes a brief and a driver in
// place of the run's own config and input.
class MiseHookIntegration : public MiseRunIntegration {
 protected:
  // The project folder and the brain root share one temporary directory, so the files land where
  // the run tests look for them.
  tavrin::brief::TavrinBrief brief() const {
    tavrin::brief::TavrinBrief brief;
    brief.project_folder = brain_.text();
    brief.outcome_intent = "Build a timer";
    brief.notes_for_coding_agent_supervisor = "keep it small";
    brief.brain_root = brain_.text();
    return brief;
  }
  tavrin::brief::DriverLlm driver() const {
    return tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server_.endpoint());
  }
};

// Progress lives in a shared object outside the hook, which lets a second call continue where the
// failed one stopped: the keepers are asked once in total and the vision step twice.
TEST_F(MiseHookIntegration, SecondCallAfterAFailedMockupReusesTheKeepersAnswers) {
  answer(K1, K1_ANSWER);
  answer(K4, K4_ANSWER);
  refuse(VISION, 1);
  answer(VISION, VISION_ANSWER);
  answer(NAMES, NAMES_ANSWER);
  auto kept = std::make_shared<host_hook::HookProgress>();
  int before_runs = 0;
  host_hook::MiseHookHost host;
  host.wake_sink = sink();
  host.retry_pause = std::chrono::milliseconds(1);
  // The exception must not reach the caller, and the counter shows that the step runs before each
  // hook call, not just the first.
  host.before_run = [&] {
    ++before_runs;
    throw std::runtime_error("skill file not writable");  // absorbed
  };
  const tavrin::run::ReconHook hook = host_hook::mise_replace_recon_hook("job-1", host, kept);
  // The host supplies its own sink, which takes precedence, so an event arriving here fails the
  // test.
  const tavrin::events::WakeSink unused_session_sink = [](AutopilotWakeEvent) { FAIL() << "session sink used"; };

  auto first = hook(driver(), brief(), "map text", false, CancellationToken(), unused_session_sink,
                    std::string("thread-a"));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("mockup vision: ")) << first.error();
  // The failed step leaves one event. It names the configured model, since none answered, and its
  // error is the same text that the hook returns.
  const auto failed = events_of(WakeActor::UxVision);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].result, WakeResult::Failed);
  EXPECT_EQ(failed[0].model, "orch/model");
  EXPECT_EQ(failed[0].error, first.error());
  {
    // The hook's progress is shared, so it is read under its own mutex. The inner block releases
    // the lock before the second call, which needs the same progress.
    std::lock_guard lock(kept->mutex);
    EXPECT_TRUE(kept->progress.world.keeper1.has_value());
    EXPECT_FALSE(kept->progress.mockup_vision.has_value());
  }

  auto second = hook(driver(), brief(), "map text", false, CancellationToken(), unused_session_sink,
                     std::string("thread-a"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(calls(K1), 1u);
  EXPECT_EQ(calls(K4), 1u);
  EXPECT_EQ(calls(VISION), 2u);
  EXPECT_EQ(before_runs, 2);

  const tavrin::run::ReplaceReconOutput& out = *second;
  // The hook turns the run's result into the session's recon output: the empty workspace becomes a
  // decision with framework "none", and the truths become a bulleted map under a fixed heading.
  EXPECT_TRUE(out.recon_decision.building_new_in_empty_repo);
  EXPECT_EQ(out.recon_decision.framework, "none");
  EXPECT_EQ(out.responsibilities_map, "What should be true when this is done:\n- starts at zero");
  EXPECT_EQ(out.mockup_vision, "First open:\nYou see a dial.");
  EXPECT_EQ(out.visual_surfaces, "Surfaces to build:\n- Home \xE2\x80\x94 dial");
  EXPECT_EQ(out.salience_query, "Build a timer\nstarts at zero\nstart\nno network\nglow\nYou see a dial.\nHome dial");
  EXPECT_TRUE(out.has_ui_surface);
  EXPECT_FALSE(out.mock_needed);
  EXPECT_FALSE(out.sealed_outcome_intent.has_value());
  EXPECT_FALSE(out.prep_done);
  EXPECT_TRUE(fs::exists(brain_.path() / "tavrin_mise" / "job-1" / "outcome_intent.md"));
  // The supervisor notes of the brief arrive in the artifact as its notes.
  EXPECT_EQ(platform::Json::parse(platform::fs::read_file(brain_.path() / "tavrin_mise" / "job-1" /
                                                          "miseenplace.json")
                                      .value_or("{}"))["notes"],
            "keep it small");
}

TEST_F(MiseHookIntegration, StoppedCallWritesTheProgressBackUnchangedAndEmptyListsGiveNoMap) {
  auto kept = std::make_shared<host_hook::HookProgress>();
  // An empty list still counts as held, which is why K4 is not called even in the later call that
  // succeeds.
  kept->progress.world.design_tropes = std::vector<tavrin_mise::world_recon::DesignTropeEntry>{};
  // A copy taken before the call, so the comparison covers every slot and not just the one set
  // above.
  const miseenplace::MiseProgress before = kept->progress;
  host_hook::MiseHookHost host;
  host.retry_pause = std::chrono::milliseconds(1);
  const tavrin::run::ReconHook hook = host_hook::mise_replace_recon_hook("job-1", host, kept);
  CancellationToken fired;
  fired.cancel();
  auto stopped = hook(driver(), brief(), "map", false, fired, sink(), std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  EXPECT_EQ(kept->progress, before);

  // No UI, no truths: no responsibilities map; the session's sink takes the
  // events when the host gives none.
  answer(K1, Json::parse(R"({"hasUiSurface":false})"));
  // K1 answers with the UI flag alone, so its other fields are defaults. Empty parts add no lines,
  // which reduces the salience query to the task itself.
  auto ok = hook(driver(), brief(), "map", false, CancellationToken(), sink(), std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->responsibilities_map.has_value());
  EXPECT_EQ(ok->salience_query, "Build a timer");
  // The host here has no sink, so the completion event can arrive only through the sink passed to
  // the call.
  EXPECT_EQ(events_of(WakeActor::MiseEnPlaceComplete).size(), 1u);
  EXPECT_EQ(calls(K4), 0u);
}

}  // namespace
