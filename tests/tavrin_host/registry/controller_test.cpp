// The job registry as its callers and the windows see it: what settling does
// to a record and to the others, what is published, what survives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app_shell/command_table.hpp"
#include "support/recording_window_shell.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/views/job_events.hpp"

namespace {

using tavrin::ledger::AutopilotWakeEvent;
using tavrin::ledger::WakeActor;
using tavrin::ledger::WakeResult;
using tavrin_host::TavrinHostController;

// gtest builds a new fixture for each test, so every test has its own app and its own controller,
// and ids such as "j" can be used again.
struct Registry : ::testing::Test {
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<TavrinHostController> controller = TavrinHostController::load();

  app_shell::AppHandle handle() { return app.handle(); }

  // Returns everything of that name the main window has received so far, not just what is new
  // since the last call. That is why tests take the size first and then expect size + 1. settle()
  // comes before the read so that the count does not depend on delivery still under way.
  std::vector<platform::Json> published(std::string_view event = tavrin_host::TAVRIN_CHANGED_EVENT) {
    app.shell->settle();
    std::vector<platform::Json> out;
    for (const auto& received : app.shell->events("main")) {
      if (received.name == event) out.push_back(received.payload);
    }
    return out;
  }

  // The blanks around the folder and the window label matter: ThreadLookUps expects "/work/p" and
  // "main" back, so this call also feeds the trimming.
  void start(const std::string& id, std::string_view kind = "full") {
    controller->upsert_running(handle(), id, "Build it", " /work/p ", " main ", "virelo_host", kind);
  }
};

// Works on a bare record, without a controller. In the table a write is refused only when the
// stored status is "cancelled" and the new one differs; a refused settle leaves the record as it
// was, seal and pause reason included.
TEST(SettleRule, CancelWinsAndPausedKeepsItsSeal) {
  struct Case {
    const char* name;
    const char* stored;
    const char* settle;
    bool written;
    const char* status_after;
    // Stands for the pause reason too. The record starts with both; a written settle keeps them
    // only for "paused", and a refused one does not touch them.
    bool seal_after;
  };
  const Case cases[] = {
      {"running to done", "running", "done", true, "done", false},
      {"running to failed clears the seal", "running", "failed", true, "failed", false},
      {"running to paused keeps the seal", "running", "paused", true, "paused", true},
      {"late done after a cancel", "cancelled", "done", false, "cancelled", true},
      {"late paused after a cancel", "cancelled", "paused", false, "cancelled", true},
      {"cancelled again", "cancelled", "cancelled", true, "cancelled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavrin_host::store::TavrinJobRecord record;
    record.status = c.stored;
    record.summary = "before";
    record.pause_reason = "user";
    record.has_seal = true;
    record.thread_id = "thread-a";
    // After the summary come the blocker "why", the thread id (none here), 4 rounds and the finish
    // time 1234.
    const bool written = tavrin_host::store::apply_settle(record, c.settle, "after", std::string("why"),
                                                          std::nullopt, 4, 1234);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(record.status, c.status_after);
    EXPECT_EQ(record.has_seal, c.seal_after);
    EXPECT_EQ(record.pause_reason.has_value(), c.seal_after);
    EXPECT_EQ(record.thread_id, "thread-a");  // no thread given: unchanged
    // A written pause goes through this branch as well, so it also gets a finish time.
    if (written) {
      EXPECT_EQ(record.summary, "after");
      EXPECT_EQ(record.blocker, "why");
      EXPECT_EQ(record.rounds, 4u);
      EXPECT_EQ(record.finished_at_ms, 1234);
    } else {
      EXPECT_EQ(record.summary, "before");
      EXPECT_FALSE(record.finished_at_ms);
    }
  }
}

TEST_F(Registry, FinishOfAnUnknownJobPublishesNothingAndStillReleasesTheSupervisor) {
  // The supervisor accepts an id that has no record, so a job can be held there that the registry
  // does not know. finish must release it even though it returns false.
  ASSERT_TRUE(controller->supervisor().start("ghost"));
  const auto before = published().size();
  EXPECT_FALSE(controller->finish(handle(), "ghost", "done", "", std::nullopt, std::nullopt, 0));
  EXPECT_EQ(published().size(), before);
  EXPECT_EQ(controller->supervisor().state("ghost"), tavrin::supervisor::JOB_UNKNOWN);
}

// finish publishes before it prunes: its single event still lists three jobs, with "a" as done,
// while the snapshot taken afterwards has two. Pruning first would mean that the windows never see
// the final status.
TEST_F(Registry, ASettleIsShownOnceThenPrunedWithOtherSettledRecordsWhilePausedOnesStay) {
  start("a");
  start("b");
  start("c");
  controller->park_in_place(handle(), "c", "Parked.", "user", std::nullopt, 1);
  ASSERT_TRUE(controller->supervisor().start("a"));
  // Gives "a" one wake, which shows up as wakeCount 1 in the published usage and is still listed
  // once the record is gone.
  ASSERT_TRUE(controller->push_wake(handle(), tavrin::ledger::AutopilotWakeEvent::create("a", WakeActor::Tavrin, "m")));
  // Read after the set-up calls, so the + 1 below measures finish alone.
  const auto before = published().size();
  ASSERT_TRUE(controller->finish(handle(), "a", "done", "All done.", std::nullopt, std::string("t-a"), 2));
  auto events = published();
  ASSERT_EQ(events.size(), before + 1);
  const platform::Json& shown = events.back();
  ASSERT_EQ(shown["jobs"].size(), 3u);
  // Running, then paused, then the settled one.
  EXPECT_EQ(shown["jobs"][0]["id"], "b");
  EXPECT_EQ(shown["jobs"][1]["id"], "c");
  EXPECT_EQ(shown["jobs"][2]["id"], "a");
  EXPECT_EQ(shown["jobs"][2]["status"], "done");
  EXPECT_EQ(shown["jobs"][2]["threadId"], "t-a");
  EXPECT_EQ(shown["jobs"][2]["usage"]["wakeCount"], 1);
  // Only "b" counts: "c" is paused and "a" has just settled.
  EXPECT_EQ(shown["runningCount"], 1);

  auto after = controller->snapshot();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->jobs.size(), 2u);
  EXPECT_EQ(after->jobs[0]["id"], "b");
  EXPECT_EQ(after->jobs[1]["id"], "c");
  // Settling also frees the supervisor, so the id is unknown there again.
  EXPECT_EQ(controller->supervisor().state("a"), tavrin::supervisor::JOB_UNKNOWN);
  // The wake list outlives the record.
  auto wakes = controller->wakes_for_job(" a ");
  ASSERT_TRUE(wakes);
  EXPECT_EQ(wakes->size(), 1u);
}

// An upsert of a known id starts the job afresh. Threads and baseline of the earlier run go, so
// the new run is not measured against old files or found through old threads.
TEST_F(Registry, UpsertReplacesTheRecordDropsItsBaselineAndNormalisesItsFields) {
  struct Case {
    const char* kind;
    const char* stored;
  };
  // Kinds are trimmed but matched by case: " lite " is stored as "lite", while "Design" falls back
  // to "full" like the empty and the unknown kind. Every pass upserts the same id, so a kind from
  // the pass before must not stick.
  for (const Case c : {Case{" lite ", "lite"}, Case{"design", "design"}, Case{"Design", "full"}, Case{"", "full"},
                       Case{"whatever", "full"}}) {
    SCOPED_TRACE(c.kind);
    controller->upsert_running(handle(), "k", "Goal", "/p", "main", "virelo_host", c.kind);
    EXPECT_EQ(controller->record("k")->kind, c.stored);
  }
  // Threads and a baseline are put in place first, so the upsert below has something to drop.
  controller->set_coding_threads(handle(), "k", "ta", "tb");
  controller->store_baseline(" k ", {{"/a.txt", "one"}});
  ASSERT_TRUE(controller->has_baseline("k"));
  controller->upsert_running(handle(), "k", "Goal", "  /p/  ", "   ", " virelo_host ", "full");
  auto record = controller->record("k");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->thread_id);
  EXPECT_FALSE(record->thread_id_b);
  EXPECT_FALSE(record->window_label);  // a label of blanks is no label
  // Only the blanks are cut; the trailing slash of the path stays.
  EXPECT_EQ(record->project_folder, "/p/");
  EXPECT_EQ(record->run_owner, "virelo_host");
  EXPECT_FALSE(controller->has_baseline("k"));
}

TEST_F(Registry, TheFirstStoredBaselineWinsAndTheRefreshCountsAgainstIt) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "registry-baseline";
  // Clears what an earlier run of this test left in the temp folder. A leftover b.txt would enter
  // the first capture and no longer count as created.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next step reads it.
  std::ofstream(root / "a.txt") << "one\n";

  controller->upsert_running(handle(), "j", "Goal", root.string(), "main", "virelo_host", "full");
  // The baseline now holds a.txt as "one\n"; everything below is counted against that.
  controller->capture_run_baseline(" j ", root.string());
  std::ofstream(root / "a.txt") << "two\n";
  // A second capture while the first is held changes nothing.
  controller->capture_run_baseline("j", root.string());
  // Had this or the capture above replaced the held baseline, a.txt on disk would equal it and
  // edited would be 0 instead of 1.
  controller->store_baseline("j", {{"/a.txt", "two\n"}});
  // Absent from the baseline, so it counts as created.
  std::ofstream(root / "b.txt") << "new\n";

  const auto before = published().size();
  controller->refresh_disk_pulse(handle(), "j");
  EXPECT_EQ(published().size(), before + 1);
  const auto pulse = controller->disk_pulse_for("j");
  EXPECT_EQ(pulse.created, 1u);
  EXPECT_EQ(pulse.edited, 1u);
  EXPECT_TRUE(pulse.has_activity);
  // One file created plus one edited.
  EXPECT_EQ(published().back()["jobs"][0]["diskPulse"]["files"], 2);

  // A blank id trims to nothing and is dropped, so no baseline ends up under the empty key.
  controller->store_baseline("  ", {{"/a", "blank id"}});
  EXPECT_FALSE(controller->has_baseline(""));
  controller->upsert_running(handle(), "j", "Goal", root.string(), "main", "virelo_host", "full");
  EXPECT_FALSE(controller->has_baseline("j"));
}

TEST_F(Registry, ThreadLookUps) {
  start("running");
  start("paused");
  start("done-later");
  controller->set_coding_threads(handle(), "running", " ta ", "tb");
  controller->set_coding_threads(handle(), "paused", "pa", "pb");
  controller->park_in_place(handle(), "paused", "", "user", std::nullopt, 0);
  // A blank first thread is stored as none and does not get in the way of the second: below, the
  // first look-up finds nothing and the second finds "db".
  controller->set_coding_threads(handle(), "done-later", "   ", "db");

  // Either thread of a job matches, and a paused job still holds its threads. live_job_ids below
  // is narrower and leaves the paused job out.
  EXPECT_EQ(controller->live_job_on_thread("  pb "), "paused");
  EXPECT_EQ(controller->live_job_on_thread("ta"), "running");
  // A blank query matches nothing, even though "done-later" was given a blank first thread.
  EXPECT_EQ(controller->live_job_on_thread("  "), std::nullopt);
  EXPECT_EQ(controller->coding_thread_for(" running "), "ta");
  EXPECT_EQ(controller->coding_thread_for("done-later"), std::nullopt);  // blanks only
  EXPECT_EQ(controller->coding_thread_b_for("done-later"), "db");
  EXPECT_EQ(controller->live_job_ids(), (std::set<std::string>{"done-later", "running"}));

  ASSERT_TRUE(controller->finish(handle(), "done-later", "done", "", std::nullopt, std::nullopt, 0));
  // The finished record is pruned, so its thread no longer belongs to a live job.
  EXPECT_EQ(controller->live_job_on_thread("db"), std::nullopt);
  EXPECT_EQ(controller->job_goal_fields("running"), (std::pair<std::string, std::string>{"Build it", "/work/p"}));
  EXPECT_EQ(controller->job_goal_fields("  "), std::nullopt);
  EXPECT_EQ(controller->window_label_for("running"), "main");
}

TEST_F(Registry, SetLiveActorPublishesOnlyRealChanges) {
  start("j");
  const auto base = published().size();
  controller->set_live_actor(handle(), "j", std::string("   "));  // none stored, blank given
  EXPECT_EQ(published().size(), base);
  // Stored trimmed, so the repeat with "coding" below compares equal.
  controller->set_live_actor(handle(), "j", std::string(" coding "));
  EXPECT_EQ(published().size(), base + 1);
  EXPECT_EQ(controller->record("j")->live_actor, "coding");
  // Neither call publishes: the first brings the value already stored, the second names a job
  // without a record.
  controller->set_live_actor(handle(), "j", std::string("coding"));
  controller->set_live_actor(handle(), "ghost", std::string("coding"));
  EXPECT_EQ(published().size(), base + 1);
}

TEST_F(Registry, ParkInPlaceLeavesACancelledRecordAlone) {
  start("j");
  controller->park_in_place(handle(), "j", "Parked.", "user", std::string("t"), 2);
  auto record = controller->record("j");
  EXPECT_EQ(record->status, "paused");
  EXPECT_EQ(record->pause_reason, "user");
  // Parking sets the status and the reason but not the seal flag, unlike a written settle to
  // "paused", which keeps a flag that was already set.
  EXPECT_FALSE(record->has_seal);
  const auto base = published().size();
  // Parking an id without a record creates none and stays silent.
  controller->park_in_place(handle(), "ghost", "", "user", std::nullopt, 0);
  EXPECT_EQ(published().size(), base);
}

// Running jobs come first, then paused, then settled ones, with the newest first inside a group:
// 150 before 100 among the running.
TEST_F(Registry, SnapshotOrderAndRunningCount) {
  std::vector<tavrin_host::store::TavrinJobRecord> records(5);
  records[0].id = "done-200";
  records[0].status = "done";
  records[0].started_at_ms = 10;
  records[0].finished_at_ms = 200;
  records[1].id = "paused-300";
  records[1].status = "paused";
  records[1].started_at_ms = 300;
  records[2].id = "running-100";
  // No status is set here or on the next record: a new record counts as running.
  records[2].started_at_ms = 100;
  records[3].id = "lite-150";
  // The blanks are part of the test. running_count has to trim the kind before comparing, or this
  // job would count and the result would be 2.
  records[3].kind = " lite ";
  records[3].started_at_ms = 150;
  records[4].id = "failed-no-finish-250";
  records[4].status = "failed";
  // Without a finish time the job is placed by its start, 250, ahead of the one finished at 200.
  // Taking the missing value as 0 would put it last.
  records[4].started_at_ms = 250;
  auto ordered = tavrin_host::store::snapshot_jobs(records);
  std::vector<std::string> ids;
  for (const auto& r : ordered) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"lite-150", "running-100", "paused-300", "failed-no-finish-250",
                                           "done-200"}));
  EXPECT_EQ(tavrin_host::store::running_count(ordered), 1u);  // the Lite takeover does not count
}

TEST(JobView, LeavesOutAbsentAndEmptyValuesAndNeverWritesNull) {
  tavrin_host::store::TavrinJobRecord record;
  record.id = "j";
  // Set here yet absent from the expected keys: the view does not carry the window label even when
  // the record has one.
  record.window_label = "main";
  const auto view = tavrin_host::store::to_view(record);
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) {
    keys.push_back(it.key());
    EXPECT_FALSE(it.value().is_null()) << it.key();
  }
  // Vectors compare element by element, so this fixes the order of the fields as well as their
  // presence. A new field in the view must be added here at its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "status", "outcomeIntent", "summary", "projectFolder", "runOwner",
                                            "kind", "rounds", "startedAtMs", "hasSeal", "diskPulse", "usage"}));
}

// The same number goes into all four token counters, so one event can bring each of them close to
// its limit; the cost is given apart.
AutopilotWakeEvent wake(const std::string& job, WakeResult result, std::uint32_t tokens, double cost) {
  auto event = AutopilotWakeEvent::create(job, WakeActor::Tavrin, "m");
  event.result = result;
  event.usage.prompt_tokens = tokens;
  event.usage.completion_tokens = tokens;
  event.usage.total_tokens = tokens;
  event.usage.cached_tokens = tokens;
  event.usage.cost = cost;
  return event;
}

TEST_F(Registry, UsageRollupCountsFinishedWakesAndSaturates) {
  constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
  start("j");
  // Not finished, so neither its 1000 tokens nor its cost of 9.0 may appear in the sums.
  ASSERT_TRUE(controller->push_wake(handle(), wake("j", WakeResult::Running, 1000, 9.0)));
  // With the next wake the sum is MAX - 5 + 10, which is 5 past the limit. Plain 32-bit addition
  // would wrap to 4; the rollup must stop at MAX.
  ASSERT_TRUE(controller->push_wake(handle(), wake("j", WakeResult::Ok, MAX - 5, 0.25)));
  ASSERT_TRUE(controller->push_wake(handle(), wake("j", WakeResult::Failed, 10, 0.5)));
  auto view = controller->snapshot();
  ASSERT_TRUE(view);
  const auto& usage = view->jobs.at(0)["usage"];
  // The failed wake counts like the good one, with its tokens and its cost: 0.25 + 0.5 = 0.75.
  EXPECT_EQ(usage["wakeCount"], 2);
  EXPECT_EQ(usage["promptTokens"], MAX);
  EXPECT_EQ(usage["cachedTokens"], MAX);
  EXPECT_DOUBLE_EQ(usage["cost"].get<double>(), 0.75);
}

TEST_F(Registry, PushWakeReplacesByWakeIdAndFillsTheCodingThread) {
  start("j");
  controller->set_coding_threads(handle(), "j", "thread-a", "thread-b");
  auto first = wake("j", WakeResult::Running, 1, 0);
  auto second = wake("j", WakeResult::Ok, 1, 0);
  // A copy keeps the wake_id, so pushing it updates the first wake. Each call of wake() gets an id
  // of its own, which makes the others separate entries.
  auto update = first;
  update.result = WakeResult::Ok;
  // A blank thread is treated as missing and filled from the job's first coding thread; the wake
  // below that names "thread-b" keeps it.
  update.coding_thread_id = "  ";
  auto own_thread = wake("j", WakeResult::Ok, 1, 0);
  own_thread.coding_thread_id = "thread-b";
  for (const auto& event : {first, second, update, own_thread}) ASSERT_TRUE(controller->push_wake(handle(), event));

  auto wakes = controller->wakes_for_job("j");
  ASSERT_TRUE(wakes);
  // Four pushes leave three wakes, since the update takes the place of the first.
  ASSERT_EQ(wakes->size(), 3u);
  EXPECT_EQ((*wakes)[0].wake_id, first.wake_id);  // the update keeps the first position
  EXPECT_EQ((*wakes)[0].result, WakeResult::Ok);
  EXPECT_EQ((*wakes)[0].coding_thread_id, "thread-a");
  EXPECT_EQ((*wakes)[2].coding_thread_id, "thread-b");
  // Every push is published, replacements included, so there are four events for three wakes.
  EXPECT_EQ(published(tavrin_host::TAVRIN_WAKE_EVENT).size(), 4u);
  // Index 2 is the update: the thread is filled in before publishing, not only in the stored list.
  EXPECT_EQ(published(tavrin_host::TAVRIN_WAKE_EVENT)[2]["codingThreadId"], "thread-a");

  // A job without a record keeps its wake and no thread is invented.
  ASSERT_TRUE(controller->push_wake(handle(), wake("orphan", WakeResult::Ok, 1, 0)));
  EXPECT_FALSE(controller->wakes_for_job("orphan")->at(0).coding_thread_id);
  // A blank id yields an empty list, not an error.
  EXPECT_TRUE(controller->wakes_for_job("   ")->empty());
}

TEST_F(Registry, FinishedReceiptBringsOnlyAnExistingWindowForward) {
  tavrin_host::FinishedTavrinReceipt receipt;
  receipt.job_id = "j";
  receipt.status = "done";
  // No label, a blank one, one that names no window, and a real one with blanks around it.
  for (std::optional<std::string> label : {std::optional<std::string>{}, std::optional<std::string>{"  "},
                                           std::optional<std::string>{"nowhere"}, std::optional<std::string>{" main "}}) {
    receipt.window_label = label;
    tavrin_host::emit_tavrin_finished(handle(), receipt);
  }
  auto events = published(tavrin_host::TAVRIN_FINISHED_EVENT);
  // The receipt goes out whatever the label is; a window that cannot be found must not hold it
  // back.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["kind"], "codingTavrinFinished");
  EXPECT_EQ(events[0]["source"], "virelo_tavrin");
  EXPECT_FALSE(events[0].contains("windowLabel"));
  // The receipt's pulse was left at its default and is still written out.
  EXPECT_EQ(events[0]["diskPulse"]["hasActivity"], false);
}

TEST_F(Registry, SealForExitWithoutJobsReturnsAtOnceAndWaitsForJobsThatNeverSettle) {
  auto begin = std::chrono::steady_clock::now();
  controller->seal_for_exit(handle());
  // With no jobs the call has to skip its default wait; the bound leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
  start("stuck");
  ASSERT_TRUE(controller->supervisor().start("stuck"));
  begin = std::chrono::steady_clock::now();
  // The first duration limits the whole wait. Nothing finishes "stuck", so the call must sit out
  // the 120 ms and then return by itself, or the exit would hang.
  controller->seal_for_exit(handle(), std::chrono::milliseconds(120), std::chrono::milliseconds(10));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(120));
}

}  // namespace

namespace {

TEST_F(Registry, LiteBriefingOnlyChangesForARunningLiteTakeover) {
  struct Case {
    const char* name;
    const char* job;
    const char* briefing;
    const char* error;
  };
  start("lite", "lite");
  start("designer", "design");
  start("parked", "lite");
  controller->park_in_place(handle(), "parked", "Parked.", "user", std::nullopt, 1);
  // The first case is wrong twice, with blank text and an unknown job, and its error shows that
  // the text is checked before the look-up.
  const Case cases[] = {
      {"blank briefing, even for an unknown job", "nobody", "  \n", "Briefing cannot be empty."},
      {"unknown job", "nobody", "Go", "Tavrin job is not live."},
      {"a Designer job", "designer", "Go", "Not a Lite takeover."},
      {"a paused Lite job", "parked", "Go", "Tavrin is not running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty for "nobody", so comparing has_value() also shows that a refused call does not create
    // a record.
    const auto before = controller->record(c.job);
    auto set = controller->set_live_lite_briefing(handle(), c.job, c.briefing);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.error);
    const auto after = controller->record(c.job);
    ASSERT_EQ(after.has_value(), before.has_value());
    if (after) {
      EXPECT_EQ(after->briefing, before->briefing);
      EXPECT_EQ(after->outcome_intent, before->outcome_intent);
    }
  }
  const std::size_t published_before = published().size();
  // The trimmed text replaces both the briefing and the outcome intent, with one publish for the
  // pair.
  ASSERT_TRUE(controller->set_live_lite_briefing(handle(), "lite", "  Make it faster \n"));
  EXPECT_EQ(controller->briefing_for("lite"), "Make it faster");
  EXPECT_EQ(controller->record("lite")->outcome_intent, "Make it faster");
  EXPECT_EQ(published().size(), published_before + 1);
}

TEST_F(Registry, SetLiteBriefingTakesTheIntentElseTheBriefing) {
  struct Case {
    const char* name;
    const char* briefing;
    std::optional<std::string_view> intent;
    const char* briefing_after;
    const char* intent_after;
  };
  const Case cases[] = {
      {"intent given", " Brief ", " Intent ", "Brief", "Intent"},
      {"blank intent: the briefing", " Brief ", "  ", "Brief", "Brief"},
      {"no intent: the briefing", " Brief ", std::nullopt, "Brief", "Brief"},
      {"blank briefing, no intent: intent kept", "  ", std::nullopt, "", "Build it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting the same id again resets the record, so the intent is "Build it" at the top of
    // every pass. The last case relies on that, because the pass before it left "Brief".
    start("lite", "lite");
    ASSERT_TRUE(controller->set_lite_briefing(handle(), "lite", c.briefing, c.intent));
    EXPECT_EQ(controller->briefing_for("lite"), c.briefing_after);
    EXPECT_EQ(controller->record("lite")->outcome_intent, c.intent_after);
  }
  // An unknown job changes nothing but is still published.
  const std::size_t published_before = published().size();
  // Succeeds for a job without a record, where set_live_lite_briefing returns an error.
  ASSERT_TRUE(controller->set_lite_briefing(handle(), "nobody", "Brief", std::nullopt));
  EXPECT_EQ(controller->briefing_for("nobody"), "");
  EXPECT_EQ(published().size(), published_before + 1);
}

TEST_F(Registry, SettlingOrDroppingTheHandleClearsTheLiteMailbox) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain pointer, so each case brings its own way of
    // ending the job and gets the fixture as an argument.
    void (*end)(Registry&);
  };
  const Case cases[] = {
      {"settled", [](Registry& r) { r.controller->finish(r.handle(), "lite", "done", "Done.", std::nullopt, std::nullopt, 1); }},
      {"handle removed", [](Registry& r) { r.controller->remove_handle("lite"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("lite", "lite");
    auto& boxes = controller->lite_interjects();
    // Fills both parts of the mailbox, a waiting text and a cut mark, so that each can be seen to
    // go.
    ASSERT_TRUE(boxes.enqueue("lite", "A"));
    ASSERT_TRUE(boxes.mark_cut("lite"));
    c.end(*this);
    // Both cases use the id "lite". Anything left in the mailbox would reach the next job started
    // under the same id.
    EXPECT_EQ(boxes.waiting("lite"), false);
    EXPECT_EQ(boxes.take_cut("lite"), false);
  }
}

}  // namespace
