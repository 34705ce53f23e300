/*
 * Checks how a turn's CURRENT VERSIONS deposit is kept in a thread's metadata and how it becomes a
 * message. The first tests store and load through a real database, with the deposit as one member,
 * currentVersionsDeposit, of the JSON object in threads.metadata_json, next to members that other
 * writers own. Raw reads and writes of that column set up odd contents and show what was left
 * behind. The last test works in memory: a stub reader turns a deposit into text and fingerprints,
 * and the mint step replaces the open message in that seat.
 */
#include "host_chat_turn/tool_round/cv_deposit.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_home.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_create.hpp"

namespace host_chat_turn::tool_round {
namespace {

using platform::Json;

class CurrentVersionsDepositIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = home_.root() / "ws";
    std::filesystem::create_directories(workspace_);
    auto database = workspace_brain::workspace_brain_sqlite_path_for_root(workspace_);
    ASSERT_TRUE(database) << database.error();
    database_ = *database;
    auto thread = workspace_brain::create_thread(database_, {workspace_.string(), std::nullopt, std::nullopt},
                                                 std::nullopt);
    ASSERT_TRUE(thread) << thread.error();
    thread_id_ = (*thread)["id"].get<std::string>();
  }

  // Reads the raw column, so a test can tell NULL, which comes back as nullopt, from an empty
  // object. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::optional<std::string> metadata() {
    auto connection = platform::sqlite::Connection::open(database_);
    auto statement = connection->prepare("SELECT metadata_json FROM threads WHERE id = ?1");
    EXPECT_TRUE(statement->bind(1, thread_id_));
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    return statement->column_optional_text(0).value();
  }

  void set_metadata(const char* text) {
    auto connection = platform::sqlite::Connection::open(database_);
    ASSERT_TRUE(connection->execute("UPDATE threads SET metadata_json = ?1 WHERE id = ?2", std::string(text), thread_id_));
  }

  std::string root() const { return workspace_.string(); }

  support::TempHome home_{"cv-deposit"};
  std::filesystem::path workspace_;
  std::filesystem::path database_;
  std::string thread_id_;
};

TEST_F(CurrentVersionsDepositIntegration, RoundTripKeepsOtherMetadata) {
  set_metadata(R"({"tavrinJobId":"job-1"})");
  const Json deposit = {{"entries", {{{"path", "/a.txt"}}}}, {"retainWakes", 3}};
  // The blanks around the id are trimmed, since the load with the bare id finds the deposit.
  persist_host_cv_to_brain(root(), " " + thread_id_ + " ", deposit);
  EXPECT_EQ(load_host_cv_from_brain(root(), thread_id_), deposit);
  EXPECT_EQ(Json::parse(*metadata())["tavrinJobId"], "job-1");

  // Anything but an object removes the deposit, and only the deposit.
  persist_host_cv_to_brain(root(), thread_id_, Json::array({1}));
  EXPECT_EQ(load_host_cv_from_brain(root(), thread_id_), std::nullopt);
  EXPECT_EQ(Json::parse(*metadata()), (Json{{"tavrinJobId", "job-1"}}));

  // With the deposit as the only member, removing it sets the column to NULL rather than leaving
  // {}.
  set_metadata(R"({"currentVersionsDeposit":{"entries":[]}})");
  persist_host_cv_to_brain(root(), thread_id_, std::nullopt);
  EXPECT_EQ(metadata(), std::nullopt);
}

TEST_F(CurrentVersionsDepositIntegration, UnfitRowsAndIdsReadAsNothing) {
  set_metadata("[1,2]");
  persist_host_cv_to_brain(root(), thread_id_, Json{{"entries", Json::array()}});
  EXPECT_EQ(metadata(), "[1,2]") << "a list is never overwritten";

  // Unlike the list above, text that does not parse is replaced, and the deposit is stored as
  // usual.
  set_metadata("not json");
  persist_host_cv_to_brain(root(), thread_id_, Json{{"paths", {"/a"}}});
  EXPECT_EQ(load_host_cv_from_brain(root(), thread_id_), (Json{{"paths", {"/a"}}}));

  // A stored deposit that is not an object, here the number 7, reads as none.
  set_metadata(R"({"currentVersionsDeposit":7})");
  EXPECT_EQ(load_host_cv_from_brain(root(), thread_id_), std::nullopt);
  EXPECT_EQ(load_host_cv_from_brain(root(), "   "), std::nullopt);
  persist_host_cv_to_brain(root(), "unknown-thread", Json::object());
  EXPECT_EQ(load_host_cv_from_brain(root(), "unknown-thread"), std::nullopt);
}

TEST_F(CurrentVersionsDepositIntegration, AWorkspaceWithoutABrainGetsNone) {
  const auto other = home_.root() / "other";
  std::filesystem::create_directories(other);
  persist_host_cv_to_brain(other.string(), thread_id_, Json::object());
  EXPECT_EQ(load_host_cv_from_brain(other.string(), thread_id_), std::nullopt);
  // Only works out the path; the check after it would fail if the persist or the load had created
  // the file.
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(other);
  ASSERT_TRUE(database);
  EXPECT_FALSE(std::filesystem::exists(*database)) << "the brain file is never created here";
}

// The deposit is written while another writer bumps a counter in the same
// metadata: neither loses the other's change.
TEST_F(CurrentVersionsDepositIntegration, ConcurrentWritersLoseNothing) {
  constexpr int WRITES = 1000;
  std::thread deposits([&] {
    // Each write has to read the metadata and store it back as one step; a beat landing between
    // the two would be overwritten, and the count would end below 1000.
    for (int i = 0; i < WRITES; ++i) persist_host_cv_to_brain(root(), thread_id_, Json{{"n", i}});
  });
  std::thread beats([&] {
    auto connection = workspace_brain::open(database_);
    ASSERT_TRUE(connection);
    for (int i = 0; i < WRITES; ++i) {
      // A single UPDATE is atomic in SQLite, so the counter cannot lose a beat by itself; COALESCE
      // starts it at 0 when the column or the member is NULL.
      auto done = connection->execute(
          "UPDATE threads SET metadata_json = json_set(COALESCE(metadata_json, '{}'), '$.beats', "
          "COALESCE(json_extract(metadata_json, '$.beats'), 0) + 1) WHERE id = ?1",
          thread_id_);
      ASSERT_TRUE(done) << done.error().message;
    }
  });
  deposits.join();
  beats.join();
  const Json stored = Json::parse(*metadata());
  EXPECT_EQ(stored["beats"], WRITES);
  // The loop index ends at 999 and one thread writes the deposits in order, so its last write has
  // to be the one left.
  EXPECT_EQ(stored["currentVersionsDeposit"], (Json{{"n", WRITES - 1}}));
}

// Reads text, paths and fingerprints straight from members of the deposit, so the mint test
// decides each outcome by the JSON it passes. The other operations do nothing.
class StubCurrentVersions : public current_versions::CurrentVersionsDeposits {
 public:
  PathList deposit_paths(const Json& deposit) const override { return deposit.value("paths", PathList{}); }
  std::vector<current_versions::DepositPathSize> deposit_path_char_sizes(const Json&) const override { return {}; }
  void narrow_deposit_to_paths(Json&, const PathList&) const override {}
  void merge_blocks_into_deposit(Json&, const std::vector<Json>&) const override {}
  Json deposit_path_fingerprints(const Json& deposit) const override {
    return deposit.value("fingerprints", Json::object());
  }
  std::optional<std::string> mint_current_versions_from_deposit(const Json& deposit) const override {
    if (!deposit.contains("text")) return std::nullopt;
    return deposit["text"].get<std::string>();
  }
};

TEST(CurrentVersionsMint, SeatEightHoldsTheNewestMessageOnHandoffTurnsOnly) {
  const StubCurrentVersions reader;
  turn_context::CodingTurnContext context;
  llm::ChatMessage sealed_cv = llm::ChatMessage::bare("system", "sealed");
  sealed_cv.seat = llm::WorldSeat::CurrentVersions;
  llm::ChatMessage old_cv = llm::ChatMessage::bare("system", "old");
  old_cv.seat = llm::WorldSeat::CurrentVersions;
  context.messages = {sealed_cv, llm::ChatMessage::user("u"), old_cv};
  // Marks the first message as sealed: it sits in the same seat as old_cv, yet only messages from
  // index 1 on may be replaced.
  context.sealed_len = 1;

  apply_host_current_versions_mint(context, Json{{"text", "CURRENT VERSIONS"}}, true, &reader);
  ASSERT_EQ(context.messages.size(), 2u) << "a user turn only clears the open seat";
  EXPECT_EQ(context.messages[0].content, "sealed");
  EXPECT_FALSE(context.current_versions_deposit);

  const Json deposit = {{"text", "CURRENT VERSIONS"}, {"fingerprints", {{"/a", "c_1"}}}};
  // The second call has to replace what the first one seated, so the count stays at 3: sealed,
  // user, new message.
  apply_host_current_versions_mint(context, deposit, false, &reader);
  apply_host_current_versions_mint(context, deposit, false, &reader);
  ASSERT_EQ(context.messages.size(), 3u);
  EXPECT_EQ(context.messages[2].content, "CURRENT VERSIONS");
  EXPECT_EQ(context.messages[2].seated_fingerprints, (Json{{"/a", "c_1"}}));
  EXPECT_TRUE(context.messages[2].cache_ephemeral) << "the seat's message is marked for the prompt cache";
  EXPECT_EQ(context.current_versions_deposit, deposit);

  apply_host_current_versions_mint(context, Json{{"text", "  \n"}}, false, &reader);
  EXPECT_EQ(context.messages.size(), 2u) << "a blank text without fingerprints seats nothing";
  apply_host_current_versions_mint(context, deposit, false, &reader);

  apply_host_current_versions_mint(context, Json{{"fingerprints", {{"/b", "c_2"}}}}, false, &reader);
  EXPECT_EQ(context.messages.back().content, "") << "fingerprints alone still seat";
  // An empty deposit offers neither text nor fingerprints, so the earlier message goes and only
  // the sealed and the user message remain.
  apply_host_current_versions_mint(context, Json::object(), false, &reader);
  EXPECT_EQ(context.messages.size(), 2u);
  apply_host_current_versions_mint(context, std::nullopt, false, &reader);
  EXPECT_FALSE(context.current_versions_deposit);
}

}  // namespace
}  // namespace host_chat_turn::tool_round
