/*
 * Covers the step that decides what an inspected path adds to the deposit, and the one-line
 * receipt that reports it. The path's blocks are picked out of a mixed list, then reduced to at
 * most one block, using a complete copy if there is one and otherwise joining the pages. A
 * coverage map can show that the file is already held, and a result entry can explain why there is
 * nothing to seat. The resulting seat carries the status, range and blocks from which the receipt
 * is worded.
 */
#include <gtest/gtest.h>

#include "cv_fixture.hpp"
#include "tavrin/current_versions/seating.hpp"

namespace {

using namespace tavrin::current_versions;
using platform::Json;
using tavrin_test::parse;

std::vector<Json> blocks_of(std::string_view text) {
  const Json list = parse(text);
  return {list.begin(), list.end()};
}

// Keys of the coverage map are cleaned before comparison, so "src\app.ts" also matches. Only
// complete coverage stops the seating; a record with complete false still lets the block in.
TEST(CvSeating, CoveredFileIsNotSeatedAgain) {
  const auto blocks = blocks_of(R"([{"path":"src/app.ts","completeFile":true,"content":"x"}])");
  for (const char* coverage : {R"({"/src/app.ts":{"complete":true}})", R"({"src\\app.ts":{"complete":true}})"}) {
    const Json map = parse(coverage);
    const InspectPathSeat seat = seat_inspect_path("src/app.ts", blocks, &map, nullptr);
    EXPECT_EQ(seat.status, "complete") << coverage;
    EXPECT_TRUE(seat.blocks.empty()) << coverage;
    EXPECT_EQ(format_inspect_path_receipt(seat), "/src/app.ts: already complete in CURRENT VERSIONS.");
  }
  const Json partial = parse(R"({"/src/app.ts":{"complete":false}})");
  EXPECT_EQ(seat_inspect_path("src/app.ts", blocks, &partial, nullptr).blocks.size(), 1u);
}

// Pages are sorted by start and joined with a newline, so "first" leads although it came last in
// the list. The blocks of the other file are passed over. The fingerprint is taken from whichever
// page has one.
TEST(CvSeating, PagesAreJoinedIntoOneCompleteBlock) {
  const auto blocks = blocks_of(R"([
      {"path":"/src/app.ts","start":61,"end":120,"totalLines":120,"content":"second"},
      {"path":"/other.ts","start":1,"end":1,"content":"not this file"},
      {"path":"src/app.ts","start":1,"end":60,"content":"first","contentFingerprint":" c_9:9 "}])");
  const InspectPathSeat seat = seat_inspect_path("/src/app.ts", blocks, nullptr, nullptr);
  ASSERT_EQ(seat.blocks.size(), 1u);
  EXPECT_EQ(seat.blocks[0], parse(
                                R"({"id":"/src/app.ts","path":"/src/app.ts","content":"first\nsecond","start":1,
      "end":120,"totalLines":120,"completeFile":true,"contentFingerprint":"c_9:9"})"));
  EXPECT_EQ(format_inspect_path_receipt(seat), "/src/app.ts: appended lines 1-120 of 120 — complete.");
  EXPECT_EQ(seat.covered_end, 120);
}

// A page without a start sorts first, and a lane or kind mark is enough to make a block a page.
// The empty page adds nothing, not even a newline, and the hole before 401 does not stop the join.
TEST(CvSeating, PageOrderAndLineCount) {
  const auto blocks = blocks_of(R"([
      {"path":"a.txt","start":201,"end":300,"content":"c"},
      {"path":"a.txt","start":1,"end":100,"content":"a\r\nb"},
      {"path":"a.txt","lane":"full_file_chunks","content":"first"},
      {"path":"a.txt","start":401,"kind":"full_file_chunk","content":"d"},
      {"path":"a.txt","start":101,"end":200,"content":""}])");
  const InspectPathSeat seat = seat_inspect_path("a.txt", blocks, nullptr, nullptr);
  ASSERT_EQ(seat.blocks.size(), 1u);
  EXPECT_EQ(seat.blocks[0]["content"], "first\na\nb\nc\nd");
  // Counted from the joined text, first, a, b, c, d, and not from the page numbers, which run past
  // 400.
  EXPECT_EQ(seat.total_lines, 5);
}

// The complete copy is used alone and the partial page is dropped, not joined. Its unknown field
// goes too, and its path is rewritten in clean form.
TEST(CvSeating, CompletePageWinsOverPartialPages) {
  const auto blocks = blocks_of(R"([
      {"path":"a.md","start":1,"end":2,"content":"part"},
      {"sourceFile":"/a.md","completeFile":true,"content":"whole\n","totalLines":1,"extra":true}])");
  const InspectPathSeat seat = seat_inspect_path("a.md", blocks, nullptr, nullptr);
  ASSERT_EQ(seat.blocks.size(), 1u);
  EXPECT_EQ(seat.blocks[0],
            parse(R"({"id":"/a.md","path":"/a.md","content":"whole\n","completeFile":true,"totalLines":1})"));
  EXPECT_EQ(seat.appended_end, 1);
}

// Blocks that give no text to join still mean the file was found, so the status is complete with
// nothing seated. With no blocks, the entry's reason decides, after trimming and ignoring case. An
// entry that reports a miss wins even when a block for the path is present.
TEST(CvSeating, StatusWithoutABlock) {
  struct Case {
    const char* blocks;
    const char* entry;
    const char* status;
  };
  const Case cases[] = {
      {R"([{"path":"a.md","start":1,"end":2,"content":""}])", "null", "complete"},
      {R"([{"path":"a.md","content":"not a page"}])", "null", "complete"},
      {"[]", "null", "missing"},
      {"[]", R"({"reason":"  IS_DIRECTORY "})", "directory"},
      {"[]", R"({"reason":"directory"})", "directory"},
      {"[]", R"({"reason":"zero_matches"})", "empty"},
      {R"([{"path":"a.md","content":"x"}])", R"({"reason":"no_such_file"})", "missing"},
      {R"([{"path":"a.md","content":"x"}])", R"({"status":"MISS"})", "missing"},
  };
  for (const auto& one : cases) {
    const Json entry = parse(one.entry);
    const InspectPathSeat seat =
        seat_inspect_path("a.md", blocks_of(one.blocks), nullptr, entry.is_null() ? nullptr : &entry);
    EXPECT_EQ(seat.status, one.status) << one.blocks << " " << one.entry;
    EXPECT_TRUE(seat.blocks.empty());
    EXPECT_FALSE(seat.appended_start);
  }
  const InspectPathSeat nameless = seat_inspect_path(" / ", {}, nullptr, nullptr);
  EXPECT_EQ(nameless.path, "");
  EXPECT_EQ(format_inspect_path_receipt(nameless), "(unknown path): no such file.");
}

// The range is shown only when a start and end are set, and the total only when it is known.
// Without a range, partial is printed as a bare status, like the unrecognised "stale".
TEST(CvSeating, Receipts) {
  auto seat = [](const char* path, const char* status, std::optional<std::int64_t> start = {},
                 std::optional<std::int64_t> end = {}, std::optional<std::int64_t> total = {}) {
    // The trailing detail text is left at its default, which is why the large-file row is built by
    // hand.
    return InspectPathSeat{path, status, start, end, total, {}, {}};
  };
  const std::pair<InspectPathSeat, const char*> cases[] = {
      {seat("/a", "partial"), "/a: partial."},
      {seat("/a", "stale"), "/a: stale."},
      {seat("/a", "partial", 1, 80),
       "/a: appended lines 1-80 — PARTIAL. CALL "
       "inspect_file again for next page."},
      {seat("/a", "partial", 1, 80, 200),
       "/a: appended lines 1-80 of 200 — PARTIAL. CALL inspect_file again for "
       "next page."},
      {seat("/a", "complete", 3, 7), "/a: appended lines 3-7 — complete."},
      {seat("/a", "empty"), "/a: file exists but has no sealable body."},
      {seat("/a", "directory"), "/a: directory, not a file."},
      {seat("", "failed"), "(unknown path): inspect failed."},
      // A file too large to load says so with its reason; without one it is
      // only its status.
      {InspectPathSeat{"/big.bin", "too_large", {}, {}, {}, {}, {}, "209715200 bytes, over the limit."},
       "/big.bin: 209715200 bytes, over the limit."},
      {seat("/big.bin", "too_large"), "/big.bin: too_large."},
  };
  for (const auto& [one, text] : cases) EXPECT_EQ(format_inspect_path_receipt(one), text);
}

}  // namespace
