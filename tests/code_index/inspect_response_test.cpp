/*
 * Pins down the JSON that a file inspection returns. Raw text is turned into units, one whole-file
 * unit is picked from them, and that unit is written out twice: as a block to show and as an
 * anchor for editing. The earlier tests drive these steps separately, often with hand-made units,
 * while the last one sends raw text through a single call and compares fingerprints of the
 * serialized result. The tests share no state, and the helpers only build input.
 */
#include <gtest/gtest.h>

#include "code_index/inspect/file_inspection.hpp"
#include "code_index/inspect/response.hpp"
#include "platform/hashes/hashes.hpp"
#include "platform/json.hpp"
#include "platform/text/text.hpp"

namespace {

using code_index::inspect::build_workspace_inspect_response;
using code_index::inspect::file_seat_key;
using code_index::inspect::full_file_chunk_anchor;
using code_index::inspect::inspect_units_from_content;
using code_index::inspect::unit_anchor;
using code_index::inspect::WorkspaceUnit;
using platform::Json;

// The line numbers do not follow the content: the unit spans two lines from `start` and claims a
// total of 2, even for a body of one word. Tests overwrite single fields to reach the case they
// need.
WorkspaceUnit whole(std::string path, std::int64_t start, std::string content) {
  WorkspaceUnit unit;
  unit.path = std::move(path);
  unit.lane = "full_file_chunks";
  unit.kind = "full_file_chunk";
  unit.name = "full file";
  unit.complete_file = true;
  unit.start_line = start;
  unit.end_line = start + 1;
  unit.total_lines = 2;
  unit.content = std::move(content);
  return unit;
}

TEST(InspectResponse, AFileBodyTravelsInOneBlockWithItsEditAnchors) {
  const auto units = inspect_units_from_content("/src/a.ts", "one\r\ntwo\r\n");
  const Json response = build_workspace_inspect_response("/src/a.ts", "typescript", "file", 2, units, "c_1:2");
  EXPECT_EQ(response["text"], "FILE INSPECTED: /src/a.ts\nLine count: 2");
  ASSERT_EQ(response["blocks"].size(), 1u);
  const Json& block = response["blocks"][0];
  // Comparing the dumped string also fixes the order of the keys, the explicit null and the
  // absence of further keys. The CRLF breaks come back as LF and the final break is dropped, so
  // two input lines give "one\ntwo".
  EXPECT_EQ(block.dump(),
            R"({"completeFile":true,"content":"one\ntwo","contentFingerprint":"c_1:2","end":2,"id":"/src/a.ts",)"
            R"("kind":"full_file_chunk","label":"MATCH: L1-2","lane":"full_file_chunks","next_start_line":null,)"
            R"("path":"/src/a.ts","start":1,"totalLines":2})");
  EXPECT_EQ(response["full_file_chunks"], response["supporting_blocks"]);
  const Json& anchor = response["full_file_chunks"][0];
  EXPECT_EQ(anchor["edit_contract"].dump(),
            R"({"end_line":2,"instruction":"Use files.make_edits or files.prepend_or_append_to_exact_match_text.",)"
            R"("path":"/src/a.ts","start_line":1,"strategy":"replace_in_block"})");
  EXPECT_EQ(anchor["lines"], "L1-2");
  EXPECT_EQ(response["contentFingerprint"], "c_1:2");
  EXPECT_EQ(response["content_fingerprint"], "c_1:2");
  // The call above is handed a line count and a fingerprint but no byte count, so 0 is expected
  // here even though the body has text.
  EXPECT_EQ(response["byte_count"], 0);
  EXPECT_EQ(response["edit_surface"], "line_chunk");
  EXPECT_EQ(response["agent_instruction"].get<std::string>().size(), 206u);
}

TEST(InspectResponse, OnlyTheFirstWholeFileUnitIsShown) {
  WorkspaceUnit function = whole("/a.ts", 0, "fn");
  function.lane = "functions";
  const std::vector<WorkspaceUnit> units{whole("/a.ts", 5, "five"), function, whole("/a.ts", 1, "one"),
                                         whole("/a.ts", 1, "one again")};
  const Json response = build_workspace_inspect_response("/a.ts", "", "file", 0, units, "");
  ASSERT_EQ(response["blocks"].size(), 1u);
  EXPECT_EQ(response["blocks"][0]["content"], "one");
  // An empty fingerprint leaves the key out instead of storing "", and a line count of 0 leaves
  // the "Line count" line out of the text.
  EXPECT_FALSE(response["blocks"][0].contains("contentFingerprint"));
  EXPECT_EQ(response["text"], "FILE INSPECTED: /a.ts");

  const Json none = build_workspace_inspect_response("/a.ts", "", "file", 0, {function}, "");
  EXPECT_TRUE(none["blocks"].empty());
  EXPECT_TRUE(none["full_file_chunks"].empty());
}

TEST(InspectResponse, AnEmptyFileStillGetsItsBlock) {
  const auto units = inspect_units_from_content("/e.txt", "");
  const Json response = build_workspace_inspect_response("/e.txt", "", "empty_file", 0, units, "c_811c9dc5:0");
  ASSERT_EQ(response["blocks"].size(), 1u);
  EXPECT_EQ(response["blocks"][0]["label"], "MATCH: empty file");
  // The anchor still names a line range for a file with no lines, whereas the block's label says
  // "empty file".
  EXPECT_EQ(response["full_file_chunks"][0]["lines"], "L1-1");
  EXPECT_EQ(response["full_file_chunks"][0]["preview"], "empty file");
}

TEST(InspectResponse, BlankPathsGiveAnAnchorButNoBlock) {
  WorkspaceUnit unit = whole("  ", 1, "body");
  const Json response = build_workspace_inspect_response("/x", "", "file", 2, {unit}, "");
  // The unit's own path decides this: the "/x" given to the call does not stand in for a blank
  // one.
  EXPECT_TRUE(response["blocks"].empty());
  EXPECT_EQ(response["full_file_chunks"][0]["id"], "");
}

TEST(InspectResponse, SeatKeysLinesAndPreviews) {
  WorkspaceUnit part = whole(" /src/b.ts ", 40, std::string(300, 'x'));
  part.complete_file = false;
  EXPECT_EQ(file_seat_key(part), "/src/b.ts#40");
  // A start line of 0 means the line is unknown: the key loses its "#" suffix and the range reads
  // "L?", although end_line is still 41.
  part.start_line = 0;
  EXPECT_EQ(file_seat_key(part), "/src/b.ts");
  EXPECT_EQ(unit_anchor(part)["lines"], "L?");
  part.start_line = 3;
  part.end_line.reset();
  EXPECT_EQ(unit_anchor(part)["lines"], "L3");
  EXPECT_EQ(unit_anchor(part)["preview"].get<std::string>().size(), 240u);
  part.content = " \t\n two\n\n  words \u3000";
  // Runs of white space, line breaks included, shrink to one space and the ends are trimmed;
  // U+3000 counts as white space too.
  EXPECT_EQ(unit_anchor(part)["preview"], "two words");
  part.exported = true;
  part.lane = "functions";
  EXPECT_EQ(unit_anchor(part)["block_role"], "function_block");
  // The same unit gets a different role from each function: unit_anchor goes by the lane,
  // full_file_chunk_anchor does not.
  EXPECT_EQ(full_file_chunk_anchor(part)["block_role"], "supporting_block");
  const Json response = build_workspace_inspect_response("/p", "", "file", 1, {whole("/p", 1, "x")}, "");
  EXPECT_EQ(response["full_file_chunks"][0]["text"], "x");
}

}  // namespace

namespace {

// A large source file as people keep them: indented lines, tabs, names and
// comments with characters of two to four bytes.
std::string large_source(std::size_t bytes, std::string_view line_break) {
  std::string text;
  // Whole lines are added until the size is reached, so the text ends with a line break and may
  // run past `bytes` by part of a line.
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += (line % 7 == 0 ? "\t" : "    ") + std::string("let value_") + std::to_string(line) +
            " = compute(\"h\u00e9llo\", \u03bb_" + std::to_string(line % 13) + "); // \u2603 \U0001F600";
    text += line_break;
  }
  return text;
}

// Four-byte characters with white space between, so that the preview's
// last character ends near its byte bound.
std::string emoji_run(std::size_t count) {
  std::string text = " \u3000\n";
  // Every third emoji is followed by white space that shrinks to one space. A count of 180 gives
  // 180 emoji and 59 inner spaces, 239 characters, just under the 240 kept; 250 gives 250 + 83 =
  // 333, which must be cut.
  for (std::size_t i = 0; i < count; ++i) text += i % 3 == 2 ? "\U0001F600 \t" : "\U0001F600";
  return text;
}

}  // namespace

// The whole response, byte for byte, for bodies of every shape a file
// takes, large ones included; the digests are those of the responses as the
// program gave them before inspections of large files were made cheaper.
TEST(InspectResponse, ResponsesKeepEveryByteForBodiesOfEveryShape) {
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  } cases[] = {
      {"empty", "", "c_d6e81802:1914"},
      {"blank lines", "\n \n\t\n", "c_688795a6:1918"},
      {"no last break", "one\ntwo", "c_03de1b1c:1921"},
      {"crlf", "one\r\ntwo\r\n", "c_9d325bde:1924"},
      {"stray carriage returns", "a\r\r\nb\rc\r", "c_f936e617:1918"},
      {"only breaks", "\n\n", "c_1dd51dc1:1903"},
      {"unicode white space first", "\u00a0\u2003\u3000 x\u00a0\u00a0y", "c_eb522831:1937"},
      {"emoji at the preview's end", emoji_run(250), "c_b065c452:7217"},
      {"emoji just short of it", emoji_run(180), "c_e7668b49:6165"},
      {"large, lf", large_source(300 * 1024, "\n"), "c_c4710488:974411"},
      {"large, crlf", large_source(300 * 1024, "\r\n"), "c_58e9f8ee:957950"},
  };
  for (const auto& c : cases) {
    const Json response = code_index::inspect::inspect_response_for_text("/src/file.rs", "rust", c.content);
    // Any change to a key, its order, an escape or the body alters the digest, so a deliberate
    // change of the format needs new digests for the cases it touches.
    const std::string dumped = platform::dump_compact(response);
    EXPECT_EQ(platform::hashes::content_fingerprint(dumped), c.digest) << c.name;
  }
  // What the digests stand for, for the large file: its body whole in the
  // block and both anchors, and a preview of the first characters only.
  const std::string large = large_source(300 * 1024, "\r\n");
  const Json response = code_index::inspect::inspect_response_for_text("/src/file.rs", "rust", large);
  std::string lf = large;
  // Erasing the "\r" leaves `at` on the "\n", from where the next search goes on. The pop_back
  // then removes the final break, which the response does not keep either.
  for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) lf.erase(at, 1);
  lf.pop_back();
  EXPECT_EQ(response["blocks"][0]["content"], lf);
  EXPECT_EQ(response["full_file_chunks"][0]["text"], lf);
  EXPECT_EQ(response["supporting_blocks"], response["full_file_chunks"]);
  const std::string preview = response["full_file_chunks"][0]["preview"];
  EXPECT_TRUE(preview.starts_with("let value_0 = compute(\"h\u00e9llo\", \u03bb_0); // \u2603 \U0001F600 let value_1 "))
      << preview;
  // Counted in characters, not bytes: the text holds characters of several bytes, so its size()
  // would be larger.
  EXPECT_EQ(platform::text::count_chars(preview), code_index::inspect::PREVIEW_CHARS);
}
