/*
 * Changes the header fields of stored threads without saving whole documents: partial updates,
 * automatic titles, job stamps and the versions deposit kept in the metadata. The fixture stores
 * t1 with a real title and metadata, and t2 with a placeholder title and no metadata, so most
 * checks have one thread that should change and one that should not. A call's effect is checked
 * both in its return value and in the row, which column() reads over a connection of its own.
 * Steps within a test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "update_time_cases.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


class BrainMetaIntegration : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "t1", "title": "Plan", "tags": ["a"],
        "updatedAt": "2024-01-01T00:00:00+00:00", "metadata": {"tavrinJobId": "job-1", "x": 1}})"),
                                                  std::nullopt, std::nullopt}));
    ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "t2", "title": "New Chat"})"), std::nullopt,
                                                  std::nullopt}));
  }
  // Opens a new connection per read, so it sees committed data alone. An SQL NULL comes back as
  // nullopt, which some checks below rely on.
  std::optional<std::string> column(std::string_view sql) {
    auto connection = raw(db_path());
    return text(connection, sql);
  }
};

TEST_F(BrainMetaIntegration, UpdateThreadMetaWritesOnlyWhatIsGiven) {
  Json stored = value_of(update_thread_meta(db_path(), j(R"({"id": "t1", "title": "Renamed"})")));
  EXPECT_EQ(stored["title"], "Renamed");
  EXPECT_EQ(stored["tags"], j(R"(["a"])"));
  // A patch without updatedAt leaves the old time in place: renaming a thread does not move it in
  // time.
  EXPECT_EQ(stored["updatedAt"], "2024-01-01T00:00:00+00:00");

  // Metadata is merged key by key, so x goes from 1 to 3, y is added and the job id stays. Tags
  // are replaced as a whole, so an empty list clears them.
  stored = value_of(update_thread_meta(
      db_path(), j(R"({"id": "t1", "metadata": {"y": 2, "x": 3}, "tags": [], "model": null})")));
  EXPECT_EQ(stored["metadata"], j(R"({"tavrinJobId": "job-1", "x": 3, "y": 2})"));
  EXPECT_EQ(stored["tags"], Json::array());
  EXPECT_EQ(stored["updatedAt"], "2024-01-01T00:00:00+00:00");
  // A null metadata leaves the stored object as it is and does not clear it.
  stored = value_of(update_thread_meta(db_path(), j(R"({"id": "t1", "metadata": null})")));
  EXPECT_EQ(stored["metadata"], j(R"({"tavrinJobId": "job-1", "x": 3, "y": 2})"));

  // For an unknown id the patch comes back unchanged and no row is created, so a successful result
  // does not prove that the thread exists.
  const Json unknown = j(R"({"id": "nope", "title": "T", "extra": [1]})");
  EXPECT_EQ(value_of(update_thread_meta(db_path(), unknown)), unknown);
  {
    auto connection = raw(db_path());
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads WHERE id = 'nope'"), 0);
  }
  EXPECT_EQ(update_thread_meta(db_path(), j(R"({"id": 5})")).error(), "thread.id is required for update_thread_meta");
}

TEST_F(BrainMetaIntegration, UpdateTimesAreStoredAsRfc3339) {
  const platform::time::ManualClock clock(UPDATE_TIME_CLOCK_MS);
  for (const auto& c : UPDATE_TIME_CASES) {
    Json patch = j(R"({"id": "t1"})");
    patch["updatedAt"] = c.given;
    const Json stored = value_of(update_thread_meta(db_path(), patch, clock));
    EXPECT_EQ(stored["updatedAt"], c.stored) << c.given;
    EXPECT_EQ(column("SELECT updated_at FROM threads WHERE id = 't1'"), std::string(c.stored)) << c.given;
  }
}

TEST_F(BrainMetaIntegration, TitleSealingAndTopicAcceptance) {
  // The title "Plan" is not a placeholder, so sealing leaves it alone and returns nothing.
  EXPECT_EQ(value_of(seal_untitled_thread_title(db_path(), "t1", "Anything")), std::nullopt);
  // The id is trimmed, and runs of spaces inside the new title shrink to one.
  auto header = value_of(seal_untitled_thread_title(db_path(), " t2 ", "  Fix   the bug "));
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["title"], "Fix the bug");
  EXPECT_FALSE(header->contains("turns"));

  // A topic is accepted while the stored title still equals the expected one after trimming. A
  // missing thread never accepts, even with an empty expected title.
  EXPECT_TRUE(value_of(thread_title_accepts_topic(db_path(), "t2", " Fix the bug ")));
  EXPECT_FALSE(value_of(thread_title_accepts_topic(db_path(), "t2", "Other")));
  EXPECT_FALSE(value_of(thread_title_accepts_topic(db_path(), "missing", "")));
  // The user renamed it meanwhile: the topic no longer applies.
  EXPECT_EQ(value_of(seal_topic_thread_title(db_path(), "t1", "Topic", std::string("Old"))), std::nullopt);
  header = value_of(seal_topic_thread_title(db_path(), "t1", " Topic ", std::string("Plan")));
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["title"], "Topic");
}

TEST_F(BrainMetaIntegration, JobStamps) {
  auto connection = value_of(workspace_brain::open(db_path()));
  // The same thread given as both members is stamped once and keeps slot a, that of the first
  // member.
  EXPECT_EQ(value_of(stamp_tavrin_job_on_conn(connection, " job-9 ", " t2 ", std::string("t2"))),
            std::vector<std::string>{"t2"});
  EXPECT_EQ(Json::parse(*column("SELECT metadata_json FROM threads WHERE id = 't2'")),
            j(R"({"tavrinJobId": "job-9", "tavrinSlot": "a"})"));
  // The first member is not stored and is skipped, yet t1 still gets slot b: the slot follows the
  // argument's place, not the number of threads found.
  EXPECT_EQ(value_of(stamp_tavrin_job_on_conn(connection, "job-9", "gone", std::string("t1"))),
            std::vector<std::string>{"t1"});
  EXPECT_EQ(Json::parse(*column("SELECT metadata_json FROM threads WHERE id = 't1'"))["tavrinSlot"], "b");
  EXPECT_EQ(value_of(stamp_tavrin_job_on_conn(connection, "  ", "t1", std::nullopt)), std::vector<std::string>{});

  exec(connection, "UPDATE threads SET metadata_json = '[1]' WHERE id = 't2'");
  // Metadata that is not an object is refused and left untouched, since stamping it would mean
  // overwriting what is there.
  EXPECT_EQ(stamp_tavrin_slot(connection, "t2", "job", "a").error(), "thread metadata must be an object");
  EXPECT_EQ(column("SELECT metadata_json FROM threads WHERE id = 't2'"), "[1]");
}

TEST_F(BrainMetaIntegration, CurrentVersionsDeposit) {
  ok(set_thread_current_versions_deposit(db_path(), "t2", j(R"({"files": {"a": 1}})")));
  EXPECT_EQ(thread_current_versions_deposit(db_path(), " t2 "), j(R"({"files": {"a": 1}})"));
  // t2 was saved without an updatedAt, and after the deposit the column has a value.
  EXPECT_NE(column("SELECT updated_at FROM threads WHERE id = 't2'"), std::nullopt);
  // Removing the only key leaves no metadata at all; an array removes too.
  ok(set_thread_current_versions_deposit(db_path(), "t2", std::nullopt));
  EXPECT_EQ(column("SELECT metadata_json FROM threads WHERE id = 't2'"), std::nullopt);
  // t1 has no deposit at this point, so this checks that removal leaves the other keys alone.
  ok(set_thread_current_versions_deposit(db_path(), "t1", j("[1]")));
  EXPECT_EQ(Json::parse(*column("SELECT metadata_json FROM threads WHERE id = 't1'")),
            j(R"({"tavrinJobId": "job-1", "x": 1})"));

  {
    // Written directly to the row, a deposit that is a string must read as no deposit.
    auto connection = raw(db_path());
    exec(connection, R"(UPDATE threads SET metadata_json = '{"currentVersionsDeposit":"s"}' WHERE id = 't1')");
  }
  EXPECT_EQ(thread_current_versions_deposit(db_path(), "t1"), std::nullopt);
  EXPECT_EQ(set_thread_current_versions_deposit(db_path(), " ", std::nullopt).error(), "thread_id is required");
  // A thread that is not stored is no error here, unlike a blank id.
  ok(set_thread_current_versions_deposit(db_path(), "missing", j("{}")));

  // Neither the directory nor the file exists. Writing and reading both succeed with no effect,
  // and must not create the database.
  const auto elsewhere = root_ / "none" / "workspace-history.sqlite";
  ok(set_thread_current_versions_deposit(elsewhere, "t1", j("{}")));
  EXPECT_EQ(thread_current_versions_deposit(elsewhere, "t1"), std::nullopt);
  EXPECT_FALSE(fs::exists(elsewhere));
}

}  // namespace
