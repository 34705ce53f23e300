/*
 * Deletes, archives and unarchives threads that are bound by a shared job id, and checks that
 * naming one of them acts on the whole unit. The fixture stores four threads before a test starts:
 * a and b share a job, while c and d have none until a call stamps them. Calls go through the
 * database path and write to the file, and the checks then read that file back over a separate
 * connection. A unit whose job is in the list of live jobs is refused, and the comparison of
 * rows() before and after shows that the refusal left nothing behind.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "update_time_cases.hpp"
#include "workspace_brain/tavrin_jobs.hpp"
#include "workspace_brain/tavrin_units.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

using Ids = std::vector<std::string>;

class BrainUnitsIntegration : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    // The stamp of b has spaces around it on purpose: it must still match a's job-1, so units are
    // matched on the trimmed job id.
    for (const char* thread : {R"({"id": "a", "title": "A", "metadata": {"tavrinJobId": "job-1"},
                                   "turns": [{"id": "a-t", "rawEvents": [{"id": "e", "type": "message"}]}]})",
                               R"({"id": "b", "title": "B", "metadata": {"tavrinJobId": " job-1 "}})",
                               R"({"id": "c", "title": "C"})", R"({"id": "d", "title": "D"})"}) {
      ok(upsert_thread(db_path(), UpsertThreadArgs{j(thread), std::nullopt, std::nullopt}));
    }
  }
  // Gives one "id:status:job" entry per thread in id order, with "-" for no job, so the start
  // state reads "a:active:job-1 b:active: job-1  c:active:- d:active:-". At least one thread must
  // exist, because group_concat over no rows is NULL and the result is dereferenced.
  std::string rows() {
    auto connection = raw(db_path());
    return *text(connection, "SELECT group_concat(line, ' ') FROM (SELECT id || ':' || status || ':' || "
                             "COALESCE(json_extract(metadata_json, '$.tavrinJobId'), '-') AS line FROM threads "
                             "ORDER BY id)");
  }
  NoMutationJournalYet journal;
};

TEST_F(BrainUnitsIntegration, DeleteTakesTheWholeUnitOnce) {
  // The three names come down to a single a: the spaces are trimmed, the repeat is dropped and the
  // blank is skipped. The thread b is not named and joins through the job.
  const DeleteThreadsArgs args{{" a ", "a", ""}, std::nullopt, "", ""};
  EXPECT_EQ(value_of(delete_thread_unit(db_path(), args, {}, journal)), (Ids{"a", "b"}));
  EXPECT_EQ(rows(), "c:active:- d:active:-");
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_events"), 0);

  // Named with a job id, c and d are stamped into a unit first and go together.
  EXPECT_EQ(value_of(delete_thread_unit(db_path(), DeleteThreadsArgs{{"c", "ghost"}, j(R"({"x": "d"})"), "job-2", "d"},
                                        {"job-1"}, journal)),
            (Ids{"c", "ghost", "d"}));
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 0);
  // The tab map is stored as given, even though d was deleted by the same call.
  EXPECT_EQ(text(connection, "SELECT thread_id FROM tab_thread_map WHERE scope = 'x'"), "d");
  // With no ids nothing is deleted, but the empty map still replaces the stored one.
  EXPECT_EQ(value_of(delete_thread_unit(db_path(), DeleteThreadsArgs{{}, j("{}"), "", ""}, {}, journal)), Ids{});
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM tab_thread_map"), 0);
}

TEST_F(BrainUnitsIntegration, LiveJobsAreRefusedAndNothingChanges) {
  const std::string before = rows();
  EXPECT_EQ(delete_thread_unit(db_path(), DeleteThreadsArgs{{"b"}, std::nullopt, "", ""}, {"job-1"}, journal).error(),
            "Pause the run before deleting it.");
  EXPECT_EQ(mutate_thread_unit(db_path(), "a", "", "", false, "U", {"job-1"}).error(),
            "Pause the run before archiving it.");
  EXPECT_EQ(mutate_thread_unit(db_path(), "a", "", "", true, "U", {"job-1"}).error(),
            "Pause the run before unarchiving it.");
  // The stamp that binds c to the live job is undone with the refusal.
  EXPECT_EQ(archive_tavrin_units(db_path(), {TavrinUnitBind{"job-1", "c", ""}}, "U", {"job-1"}).error(),
            "Pause the run before archiving it.");
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(NoTavrinControllerYet().live_job_ids(), LiveJobIds{});
}

TEST_F(BrainUnitsIntegration, ArchiveAndUnarchiveWholeUnits) {
  // The named thread comes first in the result, then the rest of its unit. A live job-9 does not
  // block a unit of job-1.
  EXPECT_EQ(value_of(mutate_thread_unit(db_path(), " b ", "", "", false, "2024-06-01T00:00:00+00:00", {"job-9"})),
            (Ids{"b", "a"}));
  // Archiving leaves the stored stamp of b as it was, spaces included, hence the two spaces before
  // c.
  EXPECT_EQ(rows(), "a:archived:job-1 b:archived: job-1  c:active:- d:active:-");
  EXPECT_EQ(value_of(mutate_thread_unit(db_path(), "a", "", "", true, "2024-06-02T00:00:00+00:00", {})),
            (Ids{"a", "b"}));
  auto connection = raw(db_path());
  EXPECT_EQ(text(connection, "SELECT group_concat(updated_at) FROM threads WHERE id IN ('a', 'b')"),
            "2024-06-02T00:00:00+00:00,2024-06-02T00:00:00+00:00");

  EXPECT_EQ(value_of(archive_tavrin_units(db_path(),
                                          {TavrinUnitBind{"job-3", "c", "d"}, TavrinUnitBind{"job-3", "d", ""},
                                           TavrinUnitBind{"job-4", "  ", ""}},
                                          "2024-06-03T00:00:00+00:00", {})),
            (Ids{"c", "d"}));
  EXPECT_EQ(rows(), "a:active:job-1 b:active: job-1  c:archived:job-3 d:archived:job-3");
}

// Archiving a chat that is not there is refused rather than reported done,
// and the refusal is short whatever the caller sent as the id.
TEST_F(BrainUnitsIntegration, ArchivingAMissingChatIsRefusedWithoutEchoingIt) {
  const std::string before = rows();
  const std::string huge(1 << 20, 'x');
  for (const std::string& id : {std::string("ghost"), std::string(" "), huge}) {
    for (bool unarchive : {false, true}) {
      // The partner d does exist and has no stamp, so a stamp written before the check for the
      // chat would show up in rows() as d with job-7.
      auto refused = mutate_thread_unit(db_path(), id, "d", "job-7", unarchive, "U", {});
      ASSERT_FALSE(refused) << id.size();
      EXPECT_EQ(refused.error(), "That chat was not found.");
    }
  }
  // Nothing was stamped or changed on the way to the refusal.
  EXPECT_EQ(rows(), before);
}

TEST_F(BrainUnitsIntegration, UpdateTimesAreStoredAsRfc3339) {
  const platform::time::ManualClock clock(UPDATE_TIME_CLOCK_MS);
  auto connection = raw(db_path());
  for (const auto& c : UPDATE_TIME_CASES) {
    // From the second case on the unit is already archived, and the call must still return both
    // ids and write the new time.
    EXPECT_EQ(value_of(mutate_thread_unit(db_path(), "a", "", "", false, c.given, {}, clock)), (Ids{"a", "b"}));
    EXPECT_EQ(text(connection, "SELECT group_concat(updated_at) FROM threads WHERE id IN ('a', 'b')"),
              std::string(c.stored) + "," + c.stored)
        << c.given;
    EXPECT_EQ(value_of(archive_tavrin_units(db_path(), {TavrinUnitBind{"job-5", "c", ""}}, c.given, {}, clock)),
              Ids{"c"});
    EXPECT_EQ(text(connection, "SELECT updated_at FROM threads WHERE id = 'c'"), std::string(c.stored)) << c.given;
  }
}

}  // namespace
