// Jobs that have ended are kept with their receipts: a start of the program
// lists them for their workspace, with their coding chats, newest first.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/registry/past_jobs.hpp"
#include "workspace_brain/file_locations.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace past_jobs_test {

namespace fs = std::filesystem;
using platform::Json;
using tavrin_host::FinishedTavrinReceipt;
namespace past_jobs = tavrin_host::past_jobs;

std::shared_ptr<const app_shell::CommandTable> host_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

// One start of the program on the same home: its registry, its commands.
struct ProgramRun {
  support::RecordingApp app = support::RecordingApp::start(host_table());
  std::shared_ptr<tavrin_host::TavrinHostController> controller;
  ProgramRun() {
    host_chat_turn::manage_turn_bus(*app.state);
    controller = tavrin_host::manage_tavrin_host(*app.state, {});
  }
  Json past_jobs(const fs::path& project) {
    auto listed =
        app.shell->invoke("main", "virelo_tavrin_past_jobs", Json{{"request", {{"projectFolder", project.string()}}}});
    if (!listed) ADD_FAILURE() << listed.error();
    return listed ? *listed : Json();
  }
};

FinishedTavrinReceipt receipt_of(const std::string& id, const std::string& status, const fs::path& project) {
  FinishedTavrinReceipt receipt;
  receipt.job_id = id;
  receipt.status = status;
  receipt.summary = "Summary of " + id;
  receipt.outcome_intent = "Ship " + id;
  receipt.project_folder = project.string();
  receipt.thread_id = "thread-a-" + id;
  receipt.window_label = "main";
  return receipt;
}

std::string ids(const Json& listed) {
  std::string out;
  for (const auto& job : listed) out += job.value("jobId", "?") + ":" + job.value("status", "?") + " ";
  return out;
}

TEST(PastJobs, AJobCancelledInOneRunIsListedWithItsChatsInTheNext) {
  support::TempHome home{"past-jobs"};
  const fs::path project = home.root() / "project";
  const fs::path other = home.root() / "other";
  fs::create_directories(project);
  fs::create_directories(other);
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a-j1";
  session.coding_thread_id_b = "thread-b-j1";
  ASSERT_TRUE(tavrin::seals::write_seal(
      tavrin::seals::TavrinSeal::create("j1", project.string(), "Ship j1", "", 3,
                                        tavrin::seals::PauseReason::Disconnect, session, {}, "test/model"),
      *dir));
  {
    ProgramRun first;
    EXPECT_EQ(first.past_jobs(project), Json::array()) << "an interrupted job has not ended";
    auto cancelled = first.app.shell->invoke("main", "virelo_tavrin_cancel_job", Json{{"request", {{"jobId", "j1"}}}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    ASSERT_EQ(*cancelled, 1);
  }
  ProgramRun again;
  EXPECT_FALSE(again.controller->record("j1")) << "nothing is left to resume";
  const Json listed = again.past_jobs(project);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const Json& job = listed[0];
  EXPECT_EQ(job["kind"], "codingTavrinFinished");
  EXPECT_EQ(job["jobKind"], "full");
  EXPECT_EQ(job["jobId"], "j1");
  EXPECT_EQ(job["status"], "cancelled");
  EXPECT_EQ(job["outcomeIntent"], "Ship j1");
  EXPECT_EQ(job["threadId"], "thread-a-j1");
  EXPECT_EQ(job["threadIdB"], "thread-b-j1");
  EXPECT_TRUE(job["endedAtMs"].is_number_integer());
  EXPECT_FALSE(job.contains("windowLabel"));
  EXPECT_EQ(again.past_jobs(other), Json::array());
}

TEST(PastJobs, OnlyEndedJobsAreKeptNewestFirstAndTheOldestBeyondTheCapGo) {
  support::TempHome home{"past-jobs-kept"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("a", "done", project), std::nullopt, 1000));
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("b", "failed", project), std::nullopt, 3000));
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("c", "blocked", project), std::nullopt, 2000));
  // A paused job goes on from its seal; it has not ended.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("p", "paused", project), std::nullopt, 4000));
  // A job id that is no plain file name names no file.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("../x", "done", project), std::nullopt, 5000));
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "b:failed c:blocked a:done ");

  // A resumed job that ends again replaces what was kept of it.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("a", "cancelled", project), std::nullopt, 6000));
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "a:cancelled b:failed c:blocked ");

  for (std::size_t i = 0; i < past_jobs::PAST_JOBS_KEPT_MAX; ++i) {
    ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("n" + std::to_string(i), "done", project), std::nullopt,
                                          10000 + static_cast<std::int64_t>(i)));
  }
  const auto kept = past_jobs::ended_jobs_of(project);
  ASSERT_EQ(kept.size(), past_jobs::PAST_JOBS_KEPT_MAX);
  EXPECT_EQ(kept.front()["jobId"], "n" + std::to_string(past_jobs::PAST_JOBS_KEPT_MAX - 1));
  EXPECT_EQ(kept.back()["jobId"], "n0") << "the three oldest went";
}

}  // namespace past_jobs_test
