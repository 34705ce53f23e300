// The pause and cancel commands through their command routes, against jobs
// whose "runner" is a small thread that obeys the job's real gate: it parks
// when a pause is requested and settles the record when cancelled.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
namespace sv = tavrin::supervisor;

std::shared_ptr<const app_shell::CommandTable> stop_route_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

enum class FakeRunner { Obeys, NeverParks, ExitsOnPause, None };

class StopCommands : public ::testing::Test {
 public:
  StopCommands() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    bus_ = app_.state->get<turn_bus::HostTurnDispatch>();
  }
  ~StopCommands() override {
    for (const auto& id : started_) (void)controller_->supervisor().cancel(id);
    for (auto& t : runners_) t.join();
  }

  app_shell::AppHandle app() const { return app_.handle(); }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return app_.shell->invoke("main", std::move(name), std::move(args));
  }

  // A running job bound to the main window, with a task handle that counts
  // its aborts.
  void start_job(const std::string& id, std::string_view kind = "full", FakeRunner runner = FakeRunner::Obeys,
                 std::string_view owner = "virelo_host") {
    controller_->upsert_running(app(), id, "Ship " + id, project_.string(), "main", owner, kind);
    controller_->set_thread_id(app(), id, "thread-" + id);
    bus_->bind_job_window(id, "main");
    if (runner == FakeRunner::None) return;
    auto controls = controller_->supervisor().start(id);
    ASSERT_TRUE(controls) << controls.error();
    started_.push_back(id);
    controller_->store_handle(id, tavrin_host::JobTaskHandle{[this] { ++aborts_; }});
    if (runner == FakeRunner::NeverParks) return;
    runners_.emplace_back([this, id, gate = controls->gate, runner] {
      for (;;) {
        const auto state = gate.state();
        if (state == sv::JOB_CANCELLED) {
          (void)controller_->finish(app(), id, "cancelled", "stopped by its runner", std::nullopt, std::nullopt, 0);
          return;
        }
        if (state == sv::JOB_PAUSE_REQUESTED) {
          if (runner == FakeRunner::ExitsOnPause) {
            (void)controller_->finish(app(), id, "done", "done", std::nullopt, std::nullopt, 3);
            return;
          }
          gate.mark_parked();
          gate.park_until_resume();
          continue;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }

  // Events reach the window on its main thread; everything sent so far.
  std::vector<Json> events(std::string_view name) {
    app_.shell->settle();
    std::vector<Json> out;
    for (const auto& e : app_.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  support::TempHome home_;
  support::RecordingApp app_ = support::RecordingApp::start(stop_route_table());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
  std::filesystem::path project_ = home_.root() / "project";
  std::vector<std::string> started_;
  std::vector<std::thread> runners_;
  std::atomic<int> aborts_{0};
};

Json stop_request(const std::string& id) { return Json{{"request", {{"jobId", id}}}}; }

TEST_F(StopCommands, APauseParksTheJobKeepsItsRecordAndSendsThePausedReceipt) {
  start_job("j1");
  auto reply = call("virelo_tavrin_pause_job", stop_request("  j1 "));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 1);

  const auto kills = events("virelo://host-turn-kill");
  ASSERT_EQ(kills.size(), 1u);
  EXPECT_EQ(kills[0].dump(),
            R"({"jobIds":["j1"],"targets":[{"jobId":"j1","reason":"pause","runOwner":"virelo_host",)"
            R"("threadId":"thread-j1"}]})");

  const auto record = controller_->record("j1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "paused");
  EXPECT_EQ(record->summary, "Paused by you.");
  EXPECT_EQ(record->pause_reason, "user");
  EXPECT_TRUE(record->has_seal);
  EXPECT_EQ(controller_->supervisor().state("j1"), sv::JOB_PARKED);
  const auto changed = events("virelo://tavrin-changed");
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.back()["jobs"][0]["status"], "paused");

  const auto paused = events("virelo://tavrin-paused");
  ASSERT_EQ(paused.size(), 1u);
  const Json& r = paused[0];
  EXPECT_EQ(r["kind"], "codingTavrinPaused");
  EXPECT_EQ(r["jobId"], "j1");
  EXPECT_EQ(r["status"], "paused");
  EXPECT_EQ(r["summary"], "Paused by you.");
  EXPECT_EQ(r["source"], "virelo_tavrin");
  EXPECT_EQ(r["outcomeIntent"], "Ship j1");
  EXPECT_EQ(r["projectFolder"], project_.string());
  EXPECT_EQ(r["threadId"], "thread-j1");
  EXPECT_EQ(r["windowLabel"], "main");
  EXPECT_EQ(r["pauseReason"], "user");
  EXPECT_EQ(r["hasSeal"], true);
  EXPECT_FALSE(r.contains("blocker"));
  EXPECT_TRUE(events("virelo://tavrin-finished").empty());

  // Pausing the parked job again finds it parked at once; cancelling the
  // paused job ends it for good.
  reply = call("virelo_tavrin_pause_job", stop_request("j1"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 1);
  reply = call("virelo_tavrin_cancel_job", stop_request("j1"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 1);
  EXPECT_FALSE(controller_->record("j1"));
  const auto finished = events("virelo://tavrin-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["status"], "cancelled");
}

TEST_F(StopCommands, PausesThatFindNothingToPauseChangeAndSendNothing) {
  start_job("sealed", "full", FakeRunner::None);
  controller_->park_in_place(app(), "sealed", "Paused.", "provider", std::nullopt, 2);
  struct Case {
    const char* id;
    std::optional<int> answer;
    const char* error;
  };
  const Case cases[] = {
      {"   ", std::nullopt, "jobId is required."},
      {"nobody", 0, nullptr},
      {"sealed", 0, nullptr},  // reads "paused" but has no live task
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto reply = call("virelo_tavrin_pause_job", stop_request(c.id));
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, *c.answer);
    }
  }
  EXPECT_TRUE(events("virelo://host-turn-kill").empty());
  EXPECT_TRUE(events("virelo://tavrin-paused").empty());
  EXPECT_EQ(controller_->record("sealed")->status, "paused");

  auto missing = call("virelo_tavrin_pause_job", Json{{"request", Json::object()}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `jobId`"), std::string::npos) << missing.error();
}

TEST_F(StopCommands, APauseOfAJobWhoseGateIsCancelledSaysItIsStopping) {
  start_job("j1", "full", FakeRunner::NeverParks);
  ASSERT_EQ(controller_->supervisor().cancel("j1"), sv::CancelRequestResult::Cancelled);
  auto reply = call("virelo_tavrin_pause_job", stop_request("j1"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Tavrin job is already stopping.");
  EXPECT_TRUE(events("virelo://host-turn-kill").empty());
}

TEST_F(StopCommands, AJobThatEndsWhileThePauseWaitsIsReported) {
  start_job("j1", "full", FakeRunner::ExitsOnPause);
  auto reply = call("virelo_tavrin_pause_job", stop_request("j1"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Tavrin job exited while pausing.");
  EXPECT_TRUE(events("virelo://tavrin-paused").empty());
}

TEST_F(StopCommands, APauseThatIsNotParkedInTimeCancelsTheJob) {
  start_job("j1", "full", FakeRunner::NeverParks);
  auto reply = tavrin_host::commands::virelo_tavrin_pause_job(app(), *controller_, {"j1"}, 120ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Pause timed out; job was stopped instead.");
  EXPECT_FALSE(controller_->record("j1"));
  EXPECT_EQ(controller_->supervisor().state("j1"), sv::JOB_UNKNOWN);
  EXPECT_EQ(aborts_.load(), 1);
  const auto kills = events("virelo://host-turn-kill");
  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[0]["targets"][0]["reason"], "pause");
  EXPECT_EQ(kills[1]["targets"][0]["reason"], "cancel");
  const auto finished = events("virelo://tavrin-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["status"], "cancelled");
  EXPECT_TRUE(events("virelo://tavrin-paused").empty());
}

TEST_F(StopCommands, CancelOneSettlesAbortsUnbindsDeletesTheSealAndAnnounces) {
  start_job("j1");
  controller_->set_disk_pulse("j1", tavrin_host::DiskPulse{.created = 1, .edited = 1, .deleted = 0, .files = 2,
                                                           .added_lines = 5, .removed_lines = 1,
                                                           .has_activity = true});
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project_.string());
  ASSERT_TRUE(dir) << dir.error();
  const auto seal = tavrin::seals::seal_path(*dir, "j1");
  std::filesystem::create_directories(seal.parent_path());
  std::ofstream(seal) << "{}";

  auto reply = call("virelo_tavrin_cancel_job", stop_request(" j1 "));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 1);
  EXPECT_FALSE(controller_->record("j1"));
  EXPECT_EQ(aborts_.load(), 1);
  EXPECT_FALSE(controller_->has_handle("j1"));
  EXPECT_FALSE(std::filesystem::exists(seal));
  EXPECT_EQ(events("virelo://host-turn-kill").at(0).dump(),
            R"({"jobIds":["j1"],"targets":[{"jobId":"j1","reason":"cancel","runOwner":"virelo_host",)"
            R"("threadId":"thread-j1"}]})");

  const auto finished = events("virelo://tavrin-finished");
  ASSERT_EQ(finished.size(), 1u);
  const Json& r = finished[0];
  EXPECT_EQ(r["kind"], "codingTavrinFinished");
  EXPECT_EQ(r["status"], "cancelled");
  EXPECT_EQ(r["summary"], "Task Ready to Begin");
  EXPECT_EQ(r["rounds"], 0);
  EXPECT_EQ(r["hasSeal"], false);
  EXPECT_EQ(r["threadId"], "thread-j1");
  EXPECT_EQ(r["windowLabel"], "main");
  EXPECT_EQ(r["outcomeIntent"], "Ship j1");
  EXPECT_EQ(r["diskPulse"]["files"], 2);
  EXPECT_FALSE(r.contains("pauseReason"));

  // The job's window no longer hears of it.
  const std::size_t before = events("virelo://host-turn-kill").size();
  bus_->emit_kill(app(), {"j1"}, Json::array());
  EXPECT_EQ(events("virelo://host-turn-kill").size(), before);

  auto again = call("virelo_tavrin_cancel_job", stop_request("j1"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0);
  again = call("virelo_tavrin_cancel_job", stop_request(" "));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "jobId is required.");
}

TEST_F(StopCommands, CancelAllStopsRunningJobsButNotLiteTakeoversAndTellsThePeerOfItsOwn) {
  std::vector<std::pair<std::string, std::optional<std::string>>> told_peer;
  app_.state->manage(std::make_shared<tavrin_host::commands::PeerJobCancelled>(
      tavrin_host::commands::PeerJobCancelled{[&](const app_shell::AppHandle&, const std::string& id,
                                                  const std::optional<std::string>& thread) {
        told_peer.emplace_back(id, thread);
      }}));
  auto none = call("virelo_tavrin_cancel");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0);

  start_job("a-full");
  start_job("b-design", "design", FakeRunner::Obeys, "gravelin_peer");
  start_job("c-lite", " lite ");
  start_job("d-paused");
  ASSERT_EQ(*call("virelo_tavrin_pause_job", stop_request("d-paused")), 1);

  auto reply = call("virelo_tavrin_cancel");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 2);
  EXPECT_FALSE(controller_->record("a-full"));
  EXPECT_FALSE(controller_->record("b-design"));
  EXPECT_EQ(controller_->record("c-lite")->status, "running");
  EXPECT_EQ(controller_->record("d-paused")->status, "paused");
  ASSERT_EQ(told_peer.size(), 1u);
  EXPECT_EQ(told_peer[0].first, "b-design");
  EXPECT_EQ(told_peer[0].second, "thread-b-design");
  EXPECT_EQ(events("virelo://host-turn-kill").back()["jobIds"], Json({"a-full", "b-design"}));
  EXPECT_EQ(events("virelo://tavrin-finished").size(), 2u);

  // A running Lite takeover is cancelled one by one, with its own event.
  reply = call("virelo_tavrin_cancel_job", stop_request("c-lite"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 1);
  EXPECT_EQ(events("virelo://tavrin-finished").size(), 2u);
  const auto lite = events("virelo://tavrin-lite-finished");
  ASSERT_EQ(lite.size(), 1u);
  EXPECT_EQ(lite[0]["kind"], "codingTavrinLiteFinished");
  EXPECT_EQ(lite[0]["status"], "cancelled");
  EXPECT_EQ(lite[0]["summary"], "Task Ready to Begin");
  EXPECT_EQ(lite[0]["threadId"], "thread-c-lite");
  EXPECT_TRUE(lite[0]["blocker"].is_null());
}

TEST_F(StopCommands, CancelEntriesKeepOrderAndRepeatsAndCoverUnknownIds) {
  start_job("j1");
  const auto entries = controller_->cancel_entries({"ghost", "j1", "j1"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].job_id, "ghost");
  EXPECT_FALSE(entries[0].thread_id);
  EXPECT_EQ(entries[0].run_owner, "");
  EXPECT_EQ(entries[1].thread_id, "thread-j1");
  EXPECT_EQ(entries[2].job_id, "j1");
  EXPECT_EQ(tavrin_host::commands::cancel_tavrin_jobs(app(), *controller_, {"ghost", "j1"}), 2u);
  const auto kill = events("virelo://host-turn-kill").back();
  EXPECT_EQ(kill["targets"][0].dump(), R"({"jobId":"ghost","reason":"cancel","runOwner":"","threadId":null})");
}

TEST_F(StopCommands, TwoResumesOfOneParkedJobRaceAndOnlyOneWins) {
  start_job("j1");
  ASSERT_EQ(*call("virelo_tavrin_pause_job", stop_request("j1")), 1);
  const Json resume = {{"request",
                        {{"jobId", "j1"},
                         {"projectFolder", project_.string()},
                         {"apiKey", "k"},
                         {"model", "m"}}}};
  std::optional<app_shell::CommandReply> first, second;
  std::thread a([&] { first = call("virelo_tavrin_resume_job", resume); });
  std::thread b([&] { second = call("virelo_tavrin_resume_job", resume); });
  a.join();
  b.join();
  ASSERT_NE(bool(*first), bool(*second));
  const auto& lost = *first ? *second : *first;
  // The loser either saw the job parked and lost the gate to the winner, or
  // saw it already running again.
  EXPECT_TRUE(lost.error() == "Tavrin job `j1` is not paused." || lost.error() == "Tavrin job already live: j1")
      << lost.error();
  EXPECT_EQ(controller_->record("j1")->status, "running");
  EXPECT_EQ(controller_->supervisor().state("j1"), sv::JOB_RUNNING);
  // Resumed in place, the job can be paused again.
  auto reply = call("virelo_tavrin_pause_job", stop_request("j1"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, 1);
}

}  // namespace
