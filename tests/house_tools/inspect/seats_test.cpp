/*
 * Checks how file blocks are fingerprinted, cut and ordered, and how blocks and seat records reach
 * the results that asked for them. shape_seated_block edits one block in place,
 * order_inspect_file_seats returns a sorted list, and attach_inspect_seats_to_results writes into
 * the execute reply it is given. result_seated_fingerprints goes the other way and reads a
 * result's block lists back into a map from path to fingerprint. The cases share no state.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/inspect/seats.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using namespace house_tools::inspect;
using platform::Json;

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "l" + std::to_string(i) + "\n";
  return text;
}

TEST(InspectSeats, BlocksAreFingerprintedFoldedAndCut) {
  Json small{{"path", "a.ts"}, {"content", "x\n"}};
  shape_seated_block(small);
  EXPECT_EQ(small["content"], "x\n");
  // Comparing the value with "c_" plus its own tail is a prefix check. The ":2" looked for next
  // matches the two characters of "x\n".
  EXPECT_EQ(small["contentFingerprint"], "c_" + small["contentFingerprint"].get<std::string>().substr(2));
  EXPECT_NE(small["contentFingerprint"].get<std::string>().find(":2"), std::string::npos);

  Json kept{{"content", "y"}, {"contentFingerprint", "c_1:1"}};
  shape_seated_block(kept);
  EXPECT_EQ(kept["contentFingerprint"], "c_1:1");
  // Either spelling of the key counts as a fingerprint already present, so no camelCase twin is
  // added. A blank camelCase value does not count and is replaced.
  Json snake{{"content", "y"}, {"content_fingerprint", "c_1:1"}};
  shape_seated_block(snake);
  EXPECT_FALSE(snake.contains("contentFingerprint"));
  Json blank{{"content", "y"}, {"contentFingerprint", " "}, {"content_fingerprint", "c_1:1"}};
  shape_seated_block(blank);
  EXPECT_NE(blank["contentFingerprint"], " ");

  Json exact{{"path", "big.txt"}, {"content", numbered_lines(8000)}};
  shape_seated_block(exact);
  EXPECT_EQ(exact["content"], numbered_lines(8000));

  Json over{{"path", "dir/it's big.txt"}, {"content", numbered_lines(8001)}};
  shape_seated_block(over);
  const std::string content = over["content"];
  EXPECT_TRUE(content.starts_with("l1\n"));
  EXPECT_NE(content.find("l8000\n\n"), std::string::npos);
  EXPECT_EQ(content.find("l8001"), std::string::npos);
  // The name goes into the command shell-quoted, so it cannot run anything.
  EXPECT_TRUE(content.ends_with(
      "dir/it's big.txt is 8001 lines; lines 1-8000 shown above. To read lines 8001-8001, run: sed -n '8001,$p' "
      "'dir/it'\\''s big.txt' — sed bypasses inspect; cat would re-dump the whole file."));

  // A declared totalLines of 9000 outweighs the single line of content, so the note is still
  // added. A path without special characters stays unquoted.
  Json declared{{"path", "src/x.ts"}, {"content", "short\n"}, {"totalLines", 9000}};
  shape_seated_block(declared);
  EXPECT_TRUE(declared["content"].get<std::string>().ends_with(
      "sed -n '8001,$p' src/x.ts — sed bypasses inspect; cat would re-dump the whole file."));
}

TEST(InspectSeats, StyleSheetsComeFirstLargestFirst) {
  // The extension matches in either case, and content size decides: 6 characters go before 2. A
  // file named just ".css" is no style sheet, so its 9 characters do not lift it.
  const auto ordered = order_inspect_file_seats(
      {parse(R"({"path":"app.js","content":"x"})"), parse(R"({"path":"small.css","content":"12"})"),
       parse(R"({"path":"BIG.CSS","content":"123456"})"), parse(R"({"path":".css","content":"123456789"})")});
  std::vector<std::string> paths;
  for (const auto& block : ordered) paths.push_back(block["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"BIG.CSS", "small.css", "app.js", ".css"}));
}

TEST(InspectSeats, SeatsAndBlocksGoToTheResultsThatAskedForThem) {
  Json execute = parse(R"({"results":[
      {"wireKind":"inspect","inspectPaths":["a.ts","b.css"]},
      {"wireKind":"terminal","inspectPaths":[" "]},
      {"wireKind":"mutation","inspectPaths":["c.ts"]},
      {"wireKind":"inspect"},
      {"wireKind":"query","inspectPaths":["a.ts"]}]})");
  const std::vector<Json> seats{
      seat_record({"a.ts", "complete", 1, 3, 3, 3, {parse(R"({"contentFingerprint":" c_9:9 "})")}}),
      seat_record({"/b.css", "complete", {}, {}, {}, {}, {}}), seat_record({"zzz", "missing", {}, {}, {}, {}, {}})};
  EXPECT_EQ(seats[0], parse(R"({"path":"/a.ts","status":"complete","hasBlocks":true,"appendedStart":1,"appendedEnd":3,
      "totalLines":3,"coveredEnd":3,"contentFingerprint":"c_9:9"})"));
  EXPECT_EQ(seats[1]["appendedStart"], nullptr);
  // Paths match with or without the leading slash, and a block may name its file by sourceFile.
  // The style sheet comes first among the attached blocks. A mutation whose path has no seat still
  // gets an empty inspectSeats, but no block list.
  attach_inspect_seats_to_results(execute, seats,
                                  {parse(R"({"path":"a.ts"})"), parse(R"({"sourceFile":"b.css","content":"xx"})")});
  const auto& results = execute["results"];
  EXPECT_EQ(results[0]["inspectSeats"].size(), 2u);
  EXPECT_EQ(results[0]["deferredDepositBlocks"][0]["sourceFile"], "b.css");
  EXPECT_FALSE(results[1].contains("inspectSeats"));
  EXPECT_EQ(results[2]["inspectSeats"], Json::array());
  EXPECT_FALSE(results[2].contains("deferredDepositBlocks"));
  EXPECT_FALSE(results[3].contains("inspectSeats"));
  EXPECT_FALSE(results[4].contains("inspectSeats"));
}

TEST(InspectSeats, FingerprintsOfTheBlocksSeatedOnAResult) {
  // Later lists win for the same path: a.ts goes from c_1:1 to c_2:2 to the trimmed c_4:4. path
  // beats sourceFile for b.ts, and the blank fingerprint of c.ts is dropped.
  EXPECT_EQ(result_seated_fingerprints(parse(R"({
      "deferredDepositBlocks":[{"path":"a.ts","contentFingerprint":"c_1:1"}],
      "depositBlocks":[{"path":"a.ts","content_fingerprint":"c_2:2"},{"path":"b.ts","sourceFile":"z.ts","contentFingerprint":"c_3:3"}],
      "resultFileBlocks":[{"path":"a.ts","contentFingerprint":" c_4:4 "},{"path":"c.ts","contentFingerprint":" "}]})")),
            parse(R"({"/a.ts":"c_4:4","/b.ts":"c_3:3"})"));
  EXPECT_FALSE(result_seated_fingerprints(parse(R"({"depositBlocks":[{"path":"a.ts"}]})")));
  EXPECT_FALSE(result_carries_inspect_path_seats(parse(R"({"wireKind":"terminal","inspectPaths":[" "]})")));
  EXPECT_TRUE(result_carries_inspect_path_seats(parse(R"({"wireKind":"terminal","inspectPaths":["log.txt"]})")));
  // An inspect result counts even without paths, although attaching seats to such a result adds
  // nothing.
  EXPECT_TRUE(result_carries_inspect_path_seats(parse(R"({"wireKind":"inspect"})")));
}

}  // namespace
