/*
 * Feeds hand-written result JSON to LiveReceiptFamilies and compares the receipt text that comes
 * back for edits, reads, editable blocks and architecture checks. The same object is called
 * directly and also passed as the families argument of mint_result_receipt and
 * mint_collapsed_receipts, so both ways in are covered.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/receipts/collapse_mint.hpp"
#include "house_tools/receipts/result_receipt.hpp"
#include "house_tools/routes/live_receipt_families.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using house_tools::receipts::mint_result_receipt;
using house_tools::routes::LiveReceiptFamilies;
using platform::Json;

// Results as the mutation and read tools write them, through the receipts
// the wire mints from them.
TEST(LiveReceiptFamilies, MutationAndReadResultsBecomeTheirReceipts) {
  const LiveReceiptFamilies families;
  // No change was completed, so the receipt has only the failure to tell, and the tool's own
  // message must survive in it.
  const Json failed_edit = parse(R"({"wireKind":"mutation","name":"files_make_edits","completedChanges":[],
      "applyFailures":[{"code":"no_match","message":"exact_text_to_replace was not found in /a.py.","path":"/a.py"}],
      "error":"exact_text_to_replace was not found in /a.py."})");
  const std::string failed = mint_result_receipt(failed_edit, {}, true, families);
  EXPECT_NE(failed.find("exact_text_to_replace was not found in /a.py."), std::string::npos) << failed;

  const Json read = parse(R"({"wireKind":"inspect","name":"workspace_read_files",
      "inspectSeats":[{"path":"a.ts","status":"complete","hasBlocks":true},{"path":"b.ts","status":"missing"}]})");
  // A complete seat adds no line here; only the missing one does. Paths gain a leading slash, so
  // b.ts is shown as /b.ts.
  EXPECT_EQ(families.mint_inspect_receipt(read), "/b.ts: no such file.");
  EXPECT_EQ(families.mint_inspect_confirmation(read, {}),
            "✓ Read into CURRENT VERSIONS: /a.ts\n\n/b.ts: no such file.");
  EXPECT_EQ(families.mint_editable_blocks_from_blocks({parse(R"({"path":"a.ts","content":"x"})")}),
            "###### FILE\nsourceFile: /a.ts\n```ts\nx\n```\n###### END FILE");
  // The path "/" names no file, so there is no block to mint.
  EXPECT_EQ(families.mint_editable_blocks_from_blocks({parse(R"({"path":"/","content":"x"})")}), std::nullopt);
  EXPECT_FALSE(families.mint_ask_tip(read));

  const Json checked = parse(R"({"wireKind":"mutation","completedChanges":[{"path":"a.py","kind":"edit"}],
      "architectureFileChecks":[{"path":"a.py","kind":"python_compile","label":"python compile","status":"failed","detail":"E"}]})");
  // Unlike the read receipts, the check note keeps the path as given: a.py, with no slash added.
  EXPECT_EQ(families.mutation_role_tool_notes(checked), "━━━ ARCHITECTURE CHECK ━━━\na.py — python compile: failed\nE");
  const auto tips = house_tools::receipts::mint_collapsed_receipts(checked, families);
  EXPECT_FALSE(tips.empty());
}

}  // namespace
