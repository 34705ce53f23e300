/*
 * Pins how blocks read from files enter, age in and leave a deposit, the JSON value with entries,
 * blocks and paths that these functions change in place. Merging adds blocks under a cleaned path,
 * ageing counts each entry down until it is dropped, and narrowing or pruning cuts the deposit to
 * chosen files. The entries lead: paths and the flat block list are expected to follow them after
 * each change. Inputs use several spellings of the same field, and malformed deposits are part of
 * the contract.
 */
#include <gtest/gtest.h>

#include "cv_fixture.hpp"
#include "tavrin/current_versions/deposit.hpp"

namespace {

using namespace tavrin::current_versions;
using platform::Json;
using tavrin_test::parse;
using Paths = std::vector<std::string>;

// Cleaning trims spaces, turns backslashes into slashes and leaves exactly one leading slash. A
// name with nothing else in it becomes "", which the other functions treat as no path.
TEST(CvDeposit, CleanLine) {
  const std::pair<const char*, const char*> cases[] = {
      {" src\\app.ts ", "/src/app.ts"}, {"//x", "/x"}, {"/", ""}, {"   ", ""}, {"///", ""},
      {" /src/app.ts", "/src/app.ts"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_line(in), out) << in;
}

// The id is the path plus "#start", but only for a positive start on a block that is not complete.
// Fractions are cut, so 7.9 gives #7. A path of the wrong type yields "" and does not fall back to
// sourceFile.
TEST(CvDeposit, SeatIds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"path":"a.ts","start":40})", "/a.ts#40"},
      {R"({"path":"a.ts","start":0})", "/a.ts"},
      {R"({"path":"a.ts","start_line":7})", "/a.ts#7"},
      {R"({"path":"a.ts","start":7.9})", "/a.ts#7"},
      {R"({"sourceFile":"a.ts","start":3,"completeFile":true})", "/a.ts"},
      {R"({"path":5,"sourceFile":"a.ts"})", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(file_seat_id(parse(in)), out) << in;
}

// start_line feeds the id (#7) yet is not written out as start, and unknown fields are dropped. In
// the second block, start -2 is kept as a field but stays out of the id, end 9.5 becomes 9, and
// the snake_case names come out in camelCase.
TEST(CvDeposit, SerializedBlockIsNormalised) {
  auto block = serialize_deposit_block(parse(R"({"path":"a.ts","start_line":7,"content":"x\r\ny","other":1})"));
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, parse(R"({"id":"/a.ts#7","path":"/a.ts","content":"x\ny","completeFile":false})"));
  block = serialize_deposit_block(parse(R"({"path":"a.md","start":-2,"end":9.5,"total_lines":20,
      "content_fingerprint":" c_1:2 ","text":"t"})"));
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, parse(
                        R"({"id":"/a.md","path":"/a.md","content":"t","completeFile":false,"start":-2,"end":9,
      "totalLines":20,"contentFingerprint":"c_1:2"})"));
  EXPECT_FALSE(serialize_deposit_block(parse(R"({"path":"","content":"x"})")));
}

// Only the entry and the paths list get the cleaned "/src/a.ts"; the stored block keeps its own
// spelling "src/a.ts". The entry also lifts the fingerprint from the block and starts with 6 wakes
// to live.
TEST(CvDeposit, MergeIntoEmptyDepositKeepsBlockAsGiven) {
  Json deposit = empty_deposit();
  const Json block = parse(R"({"path":"src/a.ts","completeFile":true,"content":"x","contentFingerprint":"c_1:1"})");
  merge_blocks_into_deposit(deposit, {block});
  EXPECT_EQ(deposit["blocks"], Json::array({block}));
  EXPECT_EQ(deposit["paths"], parse(R"(["/src/a.ts"])"));
  EXPECT_EQ(deposit["entries"], Json::array({Json{{"path", "/src/a.ts"},
                                                  {"blocks", Json::array({block})},
                                                  {"retainWakes", 6},
                                                  {"contentFingerprint", "c_1:1"}}}));
}

// A five-line piece of a .ts file is refused, while the same piece of an .md or .txt file is
// accepted.
TEST(CvDeposit, PartialCodeNeverEntersButPartialDocsDo) {
  Json deposit = empty_deposit();
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/src/app.ts","start":1,"end":5,"content":"x"})"),
                                      parse(R"({"path":"/docs/notes.md","start":1,"end":5,"content":"x"})"),
                                      parse(R"({"path":"/data.txt","start":1,"end":5,"content":"x"})")});
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/docs/notes.md", "/data.txt"}));
}

TEST(CvDeposit, RangesCompleteFilesAndReplacements) {
  Json deposit = empty_deposit();
  // Captures deposit by reference, so each call reads the blocks as they stand after the latest
  // merge.
  auto contents = [&] {
    std::vector<std::string> out;
    for (const auto& block : deposit["blocks"]) out.push_back(block["content"]);
    return out;
  };
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/docs/notes.md","start":1,"end":80,"content":"a"})"),
                                      parse(R"({"path":"/docs/notes.md","start":81,"end":160,"content":"b"})")});
  // Two different ranges of one file live side by side in a single entry.
  EXPECT_EQ(contents(), (Paths{"a", "b"}));
  EXPECT_EQ(deposit["entries"].size(), 1u);
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/docs/notes.md","completeFile":true,"content":"whole"})")});
  EXPECT_EQ(contents(), (Paths{"whole"}));
  // A page arriving after the complete file is ignored, so "a2" never shows; only another complete
  // copy replaces "whole".
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/docs/notes.md","start":1,"end":80,"content":"a2"})")});
  EXPECT_EQ(contents(), (Paths{"whole"}));
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"docs/notes.md","completeFile":true,"content":"whole2"})")});
  EXPECT_EQ(contents(), (Paths{"whole2"}));
  // A re-read of the same range refreshes it in place.
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/n.txt","start":5,"end":6,"content":"old"})"),
                                      parse(R"({"path":"/n.txt","start":1,"end":4,"content":"first"})"),
                                      parse(R"({"path":"/n.txt","start":5,"end":6,"content":"new"})")});
  EXPECT_EQ(contents(), (Paths{"whole2", "new", "first"}));
}

// Merging nothing must leave even a junk value alone, while merging a block into junk starts a
// fresh deposit. A merge also removes renderedContent, since text rendered earlier no longer
// matches the blocks.
TEST(CvDeposit, MalformedDepositsAndEmptyMerges) {
  Json deposit = "junk";
  merge_blocks_into_deposit(deposit, {});
  EXPECT_EQ(deposit, Json("junk"));
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/a.md","content":"x"})")});
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/a.md"}));
  Json with_cache = deposit;
  with_cache["renderedContent"] = "stale";
  merge_blocks_into_deposit(with_cache, {parse(R"({"path":"/b.md","content":"x"})")});
  EXPECT_FALSE(with_cache.contains("renderedContent"));
  EXPECT_EQ(with_cache["paths"], parse(R"(["/a.md","/b.md"])"));
}

// An entry is dropped when its count would reach zero, so 1, 0 and -3 all vanish. A missing or
// fractional count is read as the default 6 and comes out as 5.
TEST(CvDeposit, AgeingCountsDownAndDrops) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2", 1}, {"1", std::nullopt}, {"0", std::nullopt}, {"-3", std::nullopt}, {"null", 5}, {"2.5", 5}};
  for (const auto& [retain, after] : cases) {
    Json deposit = empty_deposit();
    std::string entry = R"({"path":"/a.md","blocks":[]})";
    Json parsed = parse(entry);
    // For "null" the field is left out altogether, so that row tests an absent count and not a
    // JSON null.
    if (std::string_view(retain) != "null") parsed["retainWakes"] = parse(retain);
    rebuild_deposit_from_entries(deposit, {parsed});
    age_host_deposit(deposit);
    if (after) {
      ASSERT_EQ(deposit["entries"].size(), 1u) << retain;
      EXPECT_EQ(deposit["entries"][0]["retainWakes"], *after) << retain;
    } else {
      EXPECT_TRUE(deposit["entries"].empty()) << retain;
      EXPECT_TRUE(deposit["paths"].empty()) << retain;
    }
  }
}

// A merged entry starts at 6: five ageings bring it to 1 and the sixth removes it.
TEST(CvDeposit, MergedEntrySurvivesFiveAgeings) {
  Json deposit = empty_deposit();
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/a.md","content":"x"})")});
  for (int i = 0; i < 5; ++i) age_host_deposit(deposit);
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/a.md"}));
  age_host_deposit(deposit);
  EXPECT_TRUE(deposit_paths(deposit).empty());
}

// Builds a new deposit on each call because narrowing changes its argument; the order a, b, c is
// what the order checks rely on.
Json three_file_deposit() {
  Json deposit = empty_deposit();
  merge_blocks_into_deposit(deposit,
                            {parse(R"({"path":"/a.md","content":"a"})"), parse(R"({"path":"/b.md","content":"b"})"),
                             parse(R"({"path":"/c.md","content":"c"})")});
  return deposit;
}

// Plain narrowing keeps the deposit's own order, so asking for c then a gives a, c. The in-order
// form follows the request, takes a repeated path once and skips unknown ones.
TEST(CvDeposit, Narrowing) {
  Json deposit = three_file_deposit();
  narrow_deposit_to_paths(deposit, {"c.md", "\\a.md"});
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/a.md", "/c.md"}));
  deposit = three_file_deposit();
  narrow_deposit_to_paths_in_order(deposit, {"/b.md", "/a.md", "/b.md", "/zzz.md"});
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/b.md", "/a.md"}));
  EXPECT_EQ(deposit["blocks"].size(), 2u);
  deposit = three_file_deposit();
  // Paths that clean to nothing match no file, so the result is an empty deposit. Pruning differs:
  // an empty list of edited paths leaves everything in place.
  narrow_deposit_to_paths(deposit, {"", "/"});
  EXPECT_EQ(deposit, empty_deposit());
  deposit = three_file_deposit();
  prune_deposit_to_edited_paths(deposit, {});
  EXPECT_EQ(deposit, three_file_deposit());
  prune_deposit_to_edited_paths(deposit, {" b.md "});
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/b.md"}));
  Json text = "junk";
  narrow_deposit_to_paths(text, {"/a.md"});
  EXPECT_EQ(text, empty_deposit());
}

// When no item of paths survives cleaning, the entries supply the names. Otherwise paths is used
// as it is: "/a" and "a" both give "/a" without being merged, and the number is skipped.
TEST(CvDeposit, DepositPathsFallBackToEntries) {
  Json deposit = three_file_deposit();
  deposit["paths"] = parse(R"(["", "/"])");
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/a.md", "/b.md", "/c.md"}));
  deposit["paths"] = parse(R"(["/a", "a", 3])");
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/a", "/a"}));
}

// The first block of /a.md has no fingerprint, so the second one's trimmed value is used and the
// third is ignored. With no entries at all, the top-level blocks are read.
TEST(CvDeposit, FingerprintsFirstWinThenTopLevelBlocks) {
  Json deposit = empty_deposit();
  merge_blocks_into_deposit(deposit, {parse(R"({"path":"/a.md","start":1,"end":2,"content":"x"})"),
                                      parse(R"({"path":"/a.md","start":3,"end":4,"content_fingerprint":" c_1:1 "})"),
                                      parse(R"({"path":"/a.md","start":5,"end":6,"contentFingerprint":"c_2:2"})")});
  EXPECT_EQ(deposit_path_fingerprints(deposit), parse(R"({"/a.md":"c_1:1"})"));
  const Json loose = parse(R"({"blocks":[{"sourceFile":"b.md","contentFingerprint":"c_3:3"}]})");
  EXPECT_EQ(deposit_path_fingerprints(loose), parse(R"({"/b.md":"c_3:3"})"));
}

// The rule looks at the last part of the path, ignoring case. Names without an extension need the
// whole file, as does .env, while "x." and Dockerfile.dev do not. A listed name can beat its
// extension: requirements.txt is true although notes.txt is false.
TEST(CvDeposit, WholeFileOnlyPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"README", true},          {"Dockerfile", true},       {"README.md", false}, {"package.json", false},
      {"Dockerfile.dev", false}, {"requirements.txt", true}, {"notes.txt", false}, {"SRC/App.TSX", true},
      {"a.lock", false},         {"x/.env", true},           {"x.", false}};
  for (const auto& [path, whole] : cases) EXPECT_EQ(path_requires_complete_current_versions(path), whole) << path;
}

// Edited paths come from the mutation results, where one change may name two files through path
// and file_path; repeats and "/" fall away. Deferred blocks are absorbed from the inspect and
// terminal results, but not from the query one.
TEST(CvDeposit, ExecuteResults) {
  const Json execute = parse(R"({"results":[
      {"wireKind":" mutation ","completedChanges":[{"path":"src/a.ts","file_path":"b.ts"},{"path":"/src/a.ts"},{"path":"/"}]},
      {"wireKind":"mutation","completed_changes":[{"file_path":"c.ts"}]},
      {"wireKind":"inspect","completedChanges":[{"path":"no.ts"}],
       "deferredDepositBlocks":[{"path":"d.md","content":"d"}]},
      {"wireKind":"terminal","deferredDepositBlocks":[{"path":"e.md","content":"e"}]},
      {"wireKind":"query","deferredDepositBlocks":[{"path":"f.md","content":"f"}]}]})");
  EXPECT_EQ(edited_paths_from_execute(execute), (Paths{"/src/a.ts", "/b.ts", "/c.ts"}));
  Json deposit = empty_deposit();
  absorb_execute_deposit_blocks(deposit, execute);
  EXPECT_EQ(deposit_paths(deposit), (Paths{"/d.md", "/e.md"}));
  // With no blocks to absorb, the deposit is not even repaired.
  Json untouched = "junk";
  absorb_execute_deposit_blocks(untouched, parse(R"({"results":[]})"));
  EXPECT_EQ(untouched, Json("junk"));
}

}  // namespace
