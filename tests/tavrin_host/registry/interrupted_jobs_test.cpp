// A start of the program that finds seals an earlier run left: each job is
// listed as interrupted, and a cancel ends it for good without touching the
// others.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/registry/interrupted_jobs.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

// Throws because gtest's ASSERT macros work only in functions that return void; gtest reports the
// exception as a failure of the running test.
std::shared_ptr<const app_shell::CommandTable> host_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

// Derives the seal's fields from the id so that the listed record can be checked against them:
// "j1" gives the intent "Ship j1" and the threads "thread-a-j1" and "thread-b-j1". The 3 comes
// back as rounds and Disconnect as "disconnect".
tavrin::seals::TavrinSeal seal_of(const std::string& id, const fs::path& project) {
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a-" + id;
  session.coding_thread_id_b = "thread-b-" + id;
  return tavrin::seals::TavrinSeal::create(id, project.string(), "Ship " + id, "", 3,
                                           tavrin::seals::PauseReason::Disconnect, session, {}, "test/model");
}

TEST(InterruptedJobs, SealsOfAnEarlierRunAreListedAndACancelEndsOneForGood) {
  support::TempHome home{"interrupted-jobs"};
  const fs::path project = home.root() / "project";
  const fs::path other = home.root() / "other";
  fs::create_directories(project);
  fs::create_directories(other);
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  // The two seals lie in the data directories of two projects, so listing both shows that the
  // start does not stop at one project.
  auto other_dir = workspace_brain::workspace_brain_data_dir_for_root(other);
  ASSERT_TRUE(dir && other_dir);
  ASSERT_TRUE(tavrin::seals::write_seal(seal_of("j1", project), *dir));
  ASSERT_TRUE(tavrin::seals::write_seal(seal_of("j2", other), *other_dir));
  // A seal that cannot be read is not listed, and stays for a person to look at.
  const fs::path broken = tavrin::seals::seal_path(*dir, "broken");
  // A lone brace is incomplete JSON, placed where the seal of "broken" would be. It must not keep
  // the two good seals from being listed.
  std::ofstream(broken) << "{";

  // The seals have to be on disk before the host is set up. Nothing in between registers a job, so
  // the two in the snapshot can only come from those files.
  support::RecordingApp app = support::RecordingApp::start(host_table());
  host_chat_turn::manage_turn_bus(*app.state);
  auto controller = tavrin_host::manage_tavrin_host(*app.state, {});

  auto snapshot = controller->snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(snapshot->jobs.size(), 2u);
  const auto j1 = controller->record("j1");
  ASSERT_TRUE(j1);
  EXPECT_EQ(j1->status, "interrupted");
  EXPECT_EQ(j1->summary, tavrin_host::INTERRUPTED_SUMMARY_TEXT);
  EXPECT_EQ(j1->outcome_intent, "Ship j1");
  EXPECT_EQ(j1->project_folder, project.string());
  EXPECT_EQ(j1->thread_id, "thread-a-j1");
  EXPECT_EQ(j1->thread_id_b, "thread-b-j1");
  EXPECT_EQ(j1->rounds, 3u);
  EXPECT_EQ(j1->pause_reason, "disconnect");
  EXPECT_TRUE(j1->has_seal);
  EXPECT_FALSE(controller->record("broken"));
  EXPECT_TRUE(fs::exists(broken));

  // Goes through the registered command as a call from the main window, so the argument parsing,
  // the removal of the seal and the announcement are tested together.
  auto cancelled = app.shell->invoke("main", "virelo_tavrin_cancel_job", Json{{"request", {{"jobId", "j1"}}}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, 1);
  EXPECT_FALSE(controller->record("j1"));
  // The file must go along with the record; a seal left behind would list the job as interrupted
  // again at the next start.
  EXPECT_FALSE(tavrin::seals::seal_exists(*dir, "j1"));
  app.shell->settle();
  bool announced = false;
  for (const auto& e : app.shell->events("main")) {
    // One event has to match in name, job and status together; other events in the list do no
    // harm.
    announced |= e.name == "virelo://tavrin-finished" && e.payload["jobId"] == "j1" &&
                 e.payload["status"] == "cancelled";
  }
  EXPECT_TRUE(announced);
  // The other job is still there to be resumed.
  ASSERT_TRUE(controller->record("j2"));
  EXPECT_EQ(controller->record("j2")->status, "interrupted");
  // The record alone would not be enough: the seal on disk is what a later start finds.
  EXPECT_TRUE(tavrin::seals::seal_exists(*other_dir, "j2"));
}

}  // namespace
