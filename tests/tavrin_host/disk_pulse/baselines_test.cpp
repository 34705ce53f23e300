/*
 * Checks that a job's file snapshot is taken once, kept until cleared, and compared with the
 * folder on each refresh. The tests capture a baseline, change files in a temporary folder,
 * refresh, and read what reached a fake registry. That registry is three callbacks over one job
 * table: look up the folder, store the pulse, publish the view. The status is consulted at lookup
 * and again at storing, so a job that settles in between gets no pulse.
 */
#include "tavrin_host/disk_pulse/baselines.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temp_home.hpp"

namespace tavrin_host::disk_pulse {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// next capture reads it.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A registry of job statuses, as the refresh sees it.
struct FakeJobs {
  std::map<std::string, std::pair<std::string, std::string>> jobs;  // id -> (status, folder)
  std::map<std::string, DiskPulse> stored;
  int publishes = 0;

  // The callbacks hold a pointer to this object, so it must outlive the registry it returns. They
  // are given by position: lookup, store, publish.
  PulseRegistry registry() {
    return {
        [this](std::string_view id) -> std::optional<std::string> {
          const auto job = jobs.find(std::string(id));
          if (job == jobs.end()) return std::nullopt;
          // A settled job looks the same as an unknown one from here on.
          if (job->second.first != "running" && job->second.first != "cancelling") return std::nullopt;
          return job->second.second;
        },
        [this](std::string_view id, const DiskPulse& pulse) {
          const auto job = jobs.find(std::string(id));
          // Asks for the status again, because the job may have settled since its folder was
          // looked up.
          if (job == jobs.end() || (job->second.first != "running" && job->second.first != "cancelling")) return;
          stored[std::string(id)] = pulse;
        },
        [this] { ++publishes; },
    };
  }
};

TEST(RunBaselines, FirstBaselineWinsUntilTheJobIsSettled) {
  support::TempDir root;
  write_text(root.path() / "a.txt", "one");
  RunBaselines baselines;
  // The padded id is trimmed before it becomes a key; otherwise the later calls for "job-1" would
  // find nothing and capture "two".
  capture_run_baseline(baselines, " job-1 ", root.text());
  write_text(root.path() / "a.txt", "two");
  capture_run_baseline(baselines, "job-1", root.text());
  EXPECT_EQ(baselines.get_or_capture_baseline("job-1", root.text())->at("/a.txt"), "one");

  // Clearing ends the hold of the first snapshot, so the next capture reads the folder afresh.
  ASSERT_TRUE(baselines.clear("job-1"));
  capture_run_baseline(baselines, "job-1", root.text());
  EXPECT_EQ(baselines.get_or_capture_baseline("job-1", root.text())->at("/a.txt"), "two");
}

TEST(RunBaselines, BlankJobOrFolderTakesNothing) {
  support::TempDir root;
  RunBaselines baselines;
  capture_run_baseline(baselines, "  ", root.text());
  capture_run_baseline(baselines, "job", "  ");
  // A blank id must not leave an entry under the empty key.
  EXPECT_FALSE(*baselines.holds(""));
  EXPECT_FALSE(*baselines.holds("job"));
}

TEST(RefreshDiskPulse, OnlyRunningOrCancellingJobsAreMeasuredAndPublished) {
  support::TempDir root;
  write_text(root.path() / "a.txt", "1\n2\n3\n");
  write_text(root.path() / "b.txt", "x\ny");
  write_text(root.path() / "c.txt", "gone");
  struct Case {
    const char* status;
    bool measured;
  };
  for (const Case c : {Case{"running", true}, Case{"cancelling", true}, Case{"paused", false}, Case{"done", false},
                       Case{"failed", false}, Case{"cancelled", false}}) {
    SCOPED_TRACE(c.status);
    FakeJobs jobs;
    jobs.jobs["j"] = {c.status, root.text()};
    RunBaselines baselines;
    capture_run_baseline(baselines, "j", root.text());
    write_text(root.path() / "new.txt", "p\nq\nr");
    write_text(root.path() / "a.txt", "1\nTWO\n3\n");
    fs::remove(root.path() / "c.txt");

    refresh_disk_pulse(baselines, jobs.registry(), " j ");
    if (c.measured) {
      // new.txt adds three lines, a.txt swaps one line and c.txt loses one: 3 + 1 = 4 added, 1 + 1
      // = 2 removed, over three files.
      EXPECT_EQ(jobs.stored.at("j"), (DiskPulse{1, 1, 1, 3, 4, 2, true}));
      EXPECT_EQ(jobs.publishes, 1);
    } else {
      EXPECT_TRUE(jobs.stored.empty());
      EXPECT_EQ(jobs.publishes, 0);
    }
    // Puts the folder back, since the next status takes its baseline from the same place.
    fs::remove(root.path() / "new.txt");
    write_text(root.path() / "a.txt", "1\n2\n3\n");
    write_text(root.path() / "c.txt", "gone");
  }
}

TEST(RefreshDiskPulse, UnknownOrBlankJobDoesNothing) {
  FakeJobs jobs;
  RunBaselines baselines;
  refresh_disk_pulse(baselines, jobs.registry(), "nope");
  refresh_disk_pulse(baselines, jobs.registry(), "   ");
  EXPECT_TRUE(jobs.stored.empty());
  EXPECT_EQ(jobs.publishes, 0);
}

TEST(RefreshDiskPulse, FirstRefreshWithoutBaselineTakesOneAndReportsNoActivity) {
  support::TempDir root;
  write_text(root.path() / "a.txt", "x");
  FakeJobs jobs;
  jobs.jobs["j"] = {"running", root.text()};
  RunBaselines baselines;
  refresh_disk_pulse(baselines, jobs.registry(), "j");
  // The baseline was taken in this very refresh, so it equals the folder and all counts are zero,
  // yet the pulse is stored and published.
  EXPECT_EQ(jobs.stored.at("j"), DiskPulse{});
  EXPECT_EQ(jobs.publishes, 1);
  // That capture is now the job's baseline.
  write_text(root.path() / "a.txt", "y");
  refresh_disk_pulse(baselines, jobs.registry(), "j");
  EXPECT_EQ(jobs.stored.at("j"), (DiskPulse{0, 1, 0, 1, 1, 1, true}));
}

TEST(RefreshDiskPulse, JobSettledDuringTheMeasureGetsNoPulseButTheViewIsPublished) {
  support::TempDir root;
  write_text(root.path() / "a.txt", "x");
  FakeJobs jobs;
  jobs.jobs["j"] = {"running", root.text()};
  RunBaselines baselines;
  PulseRegistry registry = jobs.registry();
  // Copied out before the member is replaced; a wrapper that called the member would call itself
  // without end.
  const auto live = registry.live_project_folder;
  registry.live_project_folder = [&](std::string_view id) {
    auto folder = live(id);
    jobs.jobs["j"].first = "done";  // settles right after the lookup
    return folder;
  };
  refresh_disk_pulse(baselines, registry, "j");
  EXPECT_TRUE(jobs.stored.empty());
  // Publishing does not depend on whether the store callback accepted the pulse.
  EXPECT_EQ(jobs.publishes, 1);
}

}  // namespace
}  // namespace tavrin_host::disk_pulse
