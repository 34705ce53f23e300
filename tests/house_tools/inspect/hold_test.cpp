/*
 * Checks how the files a batch read or wrote are seated and how the outcome is written into the
 * batch's results and the deposit. Seating plays the service that loads files: it records each
 * request and returns one-line bodies or a set failure. ListDeposits supplies the deposit
 * operations on a plain pair of lists. The execute value and the deposit are changed in place, so
 * the tests look at them after the call.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/inspect/hold.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using namespace house_tools::inspect;
using platform::Json;

// A deposit of {"paths": [...], "blocks": [...]}: enough of the CURRENT
// VERSIONS deposit for these steps to be seen.
struct ListDeposits {
  std::vector<std::string> deposit_paths(const Json& deposit) const {
    std::vector<std::string> paths;
    for (const auto& path : deposit.value("paths", Json::array())) paths.push_back(path);
    return paths;
  }
  // Adds to both lists without looking for duplicates. A missing list is created by the first
  // push_back, so an empty deposit works.
  void merge_blocks_into_deposit(Json& deposit, const std::vector<Json>& blocks) const {
    for (const auto& block : blocks) {
      deposit["blocks"].push_back(block);
      deposit["paths"].push_back(block_source_path(block));
    }
  }
  // Replaces the paths only and leaves the blocks as they are, so after narrowing a test can rely
  // on "paths" alone.
  void narrow_deposit_to_paths(Json& deposit, const std::vector<std::string>& paths) const { deposit["paths"] = paths; }
};

struct Seating {
  std::vector<std::vector<std::string>> asked;
  std::optional<std::string> failure;
  SeatInspectPaths seat() {
    // The callable holds a pointer to this object, which must outlive it. The failure is read on
    // each call, so a test can set it between two steps.
    return [this](const std::vector<std::string>& paths,
                  const std::optional<Json>&) -> platform::Result<InspectSeatBatch> {
      // Recorded before the failure check, so a request that fails is seen as well.
      asked.push_back(paths);
      if (failure) return platform::fail(*failure);
      InspectSeatBatch batch;
      for (const auto& path : paths) {
        Json block{{"path", path}, {"content", "body of " + path + "\n"}, {"totalLines", 1}, {"completeFile", true}};
        batch.blocks.push_back(block);
        batch.seats.push_back({path, "complete", 1, 1, 1, 1, {block}});
      }
      return batch;
    };
  }
};

// both.ts is read and also written, and "/" names no file, so it must not be asked for.
const char* EXECUTE = R"({"results":[
    {"wireKind":"inspect","inspectPaths":["a.ts","both.ts"]},
    {"wireKind":"mutation","completedChanges":[{"path":"both.ts"},{"path":"w.ts"},{"path":"/"}]}]})";

TEST(InspectHold, ReadAndWrittenFilesAreSeatedShapedAndDeposited) {
  Seating seating;
  Json execute = parse(EXECUTE);
  std::optional<Json> deposit;
  hold_inspect_confirmation_bodies(seating.seat(), ListDeposits{}, execute, deposit, std::nullopt, false);
  ASSERT_EQ(seating.asked.size(), 1u);
  // One request covers reads and writes: read paths first, as they were spelled, then written
  // paths in normalized form. both.ts is not asked for twice.
  EXPECT_EQ(seating.asked[0], (std::vector<std::string>{"a.ts", "both.ts", "/w.ts"}));
  const Json& read = execute["results"][0];
  ASSERT_EQ(read["inspectSeats"].size(), 2u);
  EXPECT_EQ(read["inspectSeats"][0]["path"], "/a.ts");
  EXPECT_TRUE(read["inspectSeats"][0].contains("contentFingerprint"));
  // A file read and written in one batch is seated but not among the read's bodies.
  ASSERT_EQ(read["deferredDepositBlocks"].size(), 1u);
  EXPECT_EQ(read["deferredDepositBlocks"][0]["path"], "a.ts");
  // Both written files get facts here, including both.ts, whose body was withheld from the read.
  EXPECT_EQ(execute["results"][1]["confirmationWriteFacts"],
            parse(R"([{"path":"/both.ts","totalLines":1},{"path":"/w.ts","totalLines":1}])"));
  ASSERT_TRUE(deposit);
  // The deposit did not exist before the call. It is created and takes a.ts, both.ts and w.ts.
  EXPECT_EQ((*deposit)["paths"].size(), 3u);
}

TEST(InspectHold, AFailedSeatingMarksTheReadsFailedAndDropsTheWritesFromTheDeposit) {
  Seating seating;
  seating.failure = "Chat has no folder bind.";
  Json execute = parse(EXECUTE);
  std::optional<Json> deposit = parse(R"({"paths":["/w.ts","/keep.ts"],"blocks":[]})");
  hold_inspect_confirmation_bodies(seating.seat(), ListDeposits{}, execute, deposit, std::nullopt, true);
  // Each read path gets a seat of its own carrying the shared failure text, with the unknown line
  // numbers as explicit nulls.
  EXPECT_EQ(execute["results"][0]["inspectSeats"],
            parse(R"([{"path":"/a.ts","status":"failed","hasBlocks":false,"appendedStart":null,"appendedEnd":null,
                "totalLines":null,"coveredEnd":null,"reason":"Chat has no folder bind."},{"path":"/both.ts",
                "status":"failed","hasBlocks":false,"appendedStart":null,"appendedEnd":null,"totalLines":null,
                "coveredEnd":null,"reason":"Chat has no folder bind."}])"));
  EXPECT_FALSE(execute["results"][0].contains("deferredDepositBlocks"));
  ASSERT_TRUE(deposit);
  // /w.ts was written in this batch but could not be seated again, so its earlier entry goes.
  // /keep.ts was not part of the batch and stays.
  EXPECT_EQ((*deposit)["paths"], Json::array({"/keep.ts"}));
}

TEST(InspectHold, WrittenPathsArePromotedIntoTheDeposit) {
  Seating seating;
  Json deposit = empty_deposit();
  promote_written_paths_into_cv(seating.seat(), ListDeposits{}, deposit, {}, std::nullopt);
  // With no written paths the seating callable is not called at all.
  EXPECT_TRUE(seating.asked.empty());
  promote_written_paths_into_cv(seating.seat(), ListDeposits{}, deposit, {"w.ts"}, std::nullopt);
  EXPECT_EQ(deposit["paths"], Json::array({"/w.ts"}));
  seating.failure = "gone";
  promote_written_paths_into_cv(seating.seat(), ListDeposits{}, deposit, {"x.ts"}, std::nullopt);
  // A failed seating adds nothing and leaves the entry from the step before, so /x.ts is absent.
  EXPECT_EQ(deposit["paths"], Json::array({"/w.ts"}));
}

}  // namespace
