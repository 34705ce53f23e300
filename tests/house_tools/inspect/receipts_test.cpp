/*
 * Checks the wording and the typed receipts made from inspect and query results. Each seat's
 * status selects its sentence, after statuses are trimmed and paths normalized. The same seats
 * feed the full receipt, the short confirmation and the collapsed receipt that stands for the
 * round later. The last test uses collapsed receipts to find the earlier query rounds that a new
 * query replaces.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/inspect/receipts.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using namespace house_tools::inspect;
using platform::Json;
namespace receipt = house_tools::receipts::receipt;
using house_tools::receipts::ToolCollapsedReceipt;

TEST(InspectReceipts, TheReceiptPutsTheFoldLineTheFileAndTheSeatLinesInOrder) {
  // The seat claims blocks but the body text is empty, so the general line appears. Without
  // hasBlocks, the seat below explains itself by path.
  EXPECT_EQ(
      mint_inspect_receipt(parse(R"({"inspectSeats":[{"path":"a.ts","status":"complete","hasBlocks":true}]})"), ""),
      "Inspect produced no file body.");
  EXPECT_EQ(mint_inspect_receipt(parse(R"({"inspectSeats":[{"path":"a.ts","status":"complete"}]})"), ""),
            "/a.ts: inspect produced no file body.");
  // a.ts gets no line because its body is in the text, and the seat without a path is left out. An
  // unknown status such as "weird" is printed as it stands, and p.ts is reported without a body
  // despite its line range.
  const Json result = parse(R"({"queryFold":true,"queries":["say \"hi\"","  ","b"],"inspectSeats":[
      {"path":"a.ts","status":" complete ","hasBlocks":true},
      {"path":"gone.ts","status":"missing"},
      {"path":"dir","status":"directory"},
      {"path":"e.ts","status":"empty"},
      {"path":"","status":"failed"},
      {"path":"w.ts","status":"weird"},
      {"path":"p.ts","status":"complete","hasBlocks":false,"appendedStart":1,"appendedEnd":9,"totalLines":20}]})");
  EXPECT_EQ(
      mint_inspect_receipt(result, "FILE BODY"),
      "Result: 1 match for \"say \\\"hi\\\"\", \"b\".\n\nFILE BODY\n\n/gone.ts: no such file.\n\n/dir: directory, "
      "not a file.\n\n/e.ts: file exists but has no sealable body.\n\n/w.ts: weird.\n\n/p.ts: inspect produced no "
      "file body.");
  // The match line needs both the queryFold flag and at least one query that is not blank.
  EXPECT_FALSE(query_fold_match_line(parse(R"({"queries":["a"]})")));
  EXPECT_FALSE(query_fold_match_line(parse(R"({"queryFold":true,"queries":[" "]})")));
}

TEST(InspectReceipts, SeatLinesAndTypedSeats) {
  InspectPathSeat seat{"", "failed", {}, {}, {}, {}, {}};
  EXPECT_EQ(format_inspect_path_receipt(seat), "(unknown path): inspect failed.");
  // The snake_case and camelCase spellings of a field are both read, even mixed in one seat.
  seat = inspect_path_seat_from_typed(parse(R"({"path":"x","status":"complete","appended_start":3,"appendedEnd":7})"));
  EXPECT_EQ(format_inspect_path_receipt(seat), "/x: appended lines 3-7 — complete.");
  // The camelCase key wins even when its value is unusable: the string "3" leaves the start empty,
  // and appended_start is not tried. 12.5 is no line count either. With no start, the line falls
  // back to "already complete".
  seat = inspect_path_seat_from_typed(parse(R"({"path":"x","status":"complete","appendedStart":"3","appended_start":3,
      "appendedEnd":7,"totalLines":12.5})"));
  EXPECT_FALSE(seat.appended_start);
  EXPECT_FALSE(seat.total_lines);
  EXPECT_EQ(format_inspect_path_receipt(seat), "/x: already complete in CURRENT VERSIONS.");
}

TEST(InspectReceipts, ConfirmationsAndCollapsedReceipts) {
  // Complete seats with blocks share one sorted line, so /a.ts precedes /src/b.ts although it was
  // given second. The others follow with a line each.
  EXPECT_EQ(
      mint_inspect_confirmation(parse(R"({"inspectSeats":[
      {"path":"src\\b.ts","status":"complete","hasBlocks":true},
      {"path":"a.ts","status":"complete","hasBlocks":true},
      {"path":"c.ts","status":"complete"},
      {"path":"d.ts","status":"missing"}]})"),
                                {}),
      "✓ Read into CURRENT VERSIONS: /a.ts, /src/b.ts\n\n/c.ts: already complete in CURRENT VERSIONS.\n\n/d.ts: no "
      "such file.");
  // The deferred blocks are used in place of depositBlocks, so z.ts is not named. "sourceFile"
  // serves as the path and is trimmed, but gets no leading slash.
  EXPECT_EQ(mint_inspect_confirmation(
                parse(R"({"depositBlocks":[{"path":"z.ts"}],"deferredDepositBlocks":[{"sourceFile":" y.ts "}]})"), {}),
            "✓ Read into CURRENT VERSIONS: y.ts");
  EXPECT_EQ(mint_inspect_confirmation(Json::object(), {}), "Inspect failed: no typed seat outcomes.");
  // A result without seats counts as failed, while one complete seat among others is enough to
  // make it a success.
  EXPECT_TRUE(inspect_result_all_failed(Json::object()));
  EXPECT_FALSE(inspect_result_all_failed(
      parse(R"({"inspectSeats":[{"status":"missing"},{"status":" complete "},{"status":"empty"}]})")));
  // "/a" and "a" are merged, the paths are sorted and the missing file is left out.
  EXPECT_EQ(mint_inspect_collapse_tips_from_result(parse(R"({"inspectSeats":[{"path":"b","status":"complete"},
      {"path":"/a","status":"complete"},{"path":"a","status":"complete"},{"path":"c","status":"missing"}]})")),
            ToolCollapsedReceipt(receipt::ReadIntoCurrentVersions{{"/a", "/b"}}));
  EXPECT_EQ(mint_inspect_collapse_tips_from_result(Json::object()), ToolCollapsedReceipt(receipt::Silent{}));
  // Unlike read paths, query paths keep their order and spelling. They are only trimmed, and
  // blanks and values that are not strings are dropped.
  EXPECT_EQ(mint_query_collapse(parse(R"({"paths":["b.ts",1,"a.ts"]})")), (receipt::QueryPaths{{"b.ts", "a.ts"}}));
  EXPECT_EQ(mint_query_collapse(parse(R"({"paths":["", "  ", " /src/a.ts\n", "\t", "b.ts "]})")),
            (receipt::QueryPaths{{"/src/a.ts", "b.ts"}}));
}

TEST(InspectReceipts, QueriesOfAWakeSupersedeEarlierOnes) {
  // q2 has its query receipt in second place and without paths, yet it still counts as a query
  // round. r1 holds a read and must survive.
  const ReceiptsByCall table{{"q1", {receipt::QueryPaths{{"a"}}}},
                             {"r1", {receipt::ReadIntoCurrentVersions{{"/a"}}}},
                             {"q2", {receipt::Silent{}, receipt::QueryPaths{}}}};
  // A blank error counts as no error, so this query replaces the earlier ones. With a real error,
  // as below, they are kept.
  EXPECT_EQ(evict_superseded_query_wire_rounds(parse(R"({"results":[{"wireKind":"query","error":" "}]})"), table),
            (CallIds{"q1", "q2"}));
  EXPECT_TRUE(
      evict_superseded_query_wire_rounds(parse(R"({"results":[{"wireKind":"query","error":"x"}]})"), table).empty());
}

}  // namespace
