// The deposit operations the application installs: a file the seating
// service seated reaches the CURRENT VERSIONS message, the wire cap's sizes
// and the resync's fingerprints through the turn's interface.

#include "host_chat_turn/current_versions/tavrin_deposits.hpp"

#include <gtest/gtest.h>

#include "tavrin/current_versions/seating.hpp"

namespace {

using host_chat_turn::current_versions::CurrentVersionsDeposits;
using host_chat_turn::current_versions::TavrinCurrentVersionsDeposits;
using platform::Json;

// Carries one file from two partial reads through merging, rendering, measuring and narrowing,
// each step called on the base interface.
TEST(TavrinDeposits, SeatedFileIsRenderedMeasuredAndNarrowedAway) {
  const TavrinCurrentVersionsDeposits real;
  const CurrentVersionsDeposits& ops = real;
  const std::vector<Json> read = {
      Json{{"path", "src/a.ts"}, {"start", 1}, {"end", 1}, {"content", "one"}, {"contentFingerprint", "c_1:3"}},
      Json{{"path", "src/a.ts"}, {"start", 2}, {"end", 2}, {"totalLines", 2}, {"content", "two"}}};
  const auto seat = tavrin::current_versions::seat_inspect_path("src/a.ts", read, nullptr, nullptr);
  Json deposit = Json::object();
  ops.merge_blocks_into_deposit(deposit, seat.blocks);
  ops.merge_blocks_into_deposit(deposit, {Json{{"path", "notes.md"}, {"completeFile", true}, {"content", "n"}}});
  EXPECT_EQ(ops.deposit_paths(deposit), (std::vector<std::string>{"/src/a.ts", "/notes.md"}));
  const auto text = ops.mint_current_versions_from_deposit(deposit);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("lines: 1-2 (FULL FILE REPRESENTED)\nsourceFile: /src/a.ts\n```ts\none\ntwo\n```"),
            std::string::npos)
      << *text;
  // notes.md was merged without a fingerprint, so it has no entry here.
  EXPECT_EQ(ops.deposit_path_fingerprints(deposit), Json({{"/src/a.ts", "c_1:3"}}));
  const auto sizes = ops.deposit_path_char_sizes(deposit);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].path, "/src/a.ts");
  EXPECT_GT(sizes[0].chars, sizes[1].chars);
  // Paths are matched in normalised form: notes.md without the slash keeps the entry listed as
  // /notes.md, and src/a.ts drops out.
  ops.narrow_deposit_to_paths(deposit, {"notes.md"});
  EXPECT_EQ(ops.deposit_paths(deposit), (std::vector<std::string>{"/notes.md"}));
}

}  // namespace
