/*
 * Checks the exact text that mint_result_receipt makes from a JSON tool result, one table row per
 * situation. Each row goes through the function with the shared stub families, the single owned
 * path "e" and the row's full-file flag. Texts such as "inspect receipt" come from the stub and
 * show which family operation was reached; the others are worded by the receipt code itself. The
 * rows share no state, so their order does not matter.
 */
#include "house_tools/receipts/result_receipt.hpp"

#include <gtest/gtest.h>

#include "house_tools/receipts/receipts_families_stub.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

using testing::FAMILIES;

// Its path equals the one owned path passed in the loop below. That is why the row outside
// full-file mode expects the line "Updated in CURRENT VERSIONS." after the diff.
const Json EDIT = {{"kind", "edit"}, {"path", "e"}, {"old_content", "a"}, {"new_content", "b"}};
const std::string EDIT_CONFIRMATION = "✓ Edited: e\n\n```diff\n--- e\n+++ e\n@@ -1,1 +1,1 @@\n-a\n+b\n```";

TEST(ResultReceipt, Table) {
  // Rows are filled by position, so the field order here must match the order used in the table.
  struct Case {
    std::string name;
    Json result;
    // Selects full-file mode. The same result can need different text in each mode: a bare inspect
    // gives "inspect receipt" when true but goes through the failure path when false.
    bool full_file;
    // Compared whole, so blank lines and trimming count: " seen " in a result has to come out as
    // "seen".
    std::string text;
  };
  // Starts with the "x" that follows the number, so "you called this 3" plus this text reads "3x
  // already". Counts that are negative or fractional, such as -3 and 2.5, are expected to read as
  // 0. The row with a last command spells out its whole sentence because the command sits in the
  // middle of it.
  const std::string repeat = "x already with the same request. Nothing will change. Find another path.";
  // For a full-file mutation the rows fix the order: the error or heading, then the file, then the
  // notes. The row with "not found in a." holds that message in the error, in applyFailures and in
  // the notes, yet expects it once, with just "check" left of the notes. A create needs
  // content_bytes to count: with it the heading appears, without it the changes come to nothing
  // and the text is empty. For stops, the stopped flag decides and not the wording, so an error
  // "cancelled" without the flag stays an MCP failure.
  const std::vector<Case> cases = {
      {"redirect with content, even in full-file mode",
       {{"code", "duplicate_tool_call_redirect"}, {"wireKind", "mutation"}, {"content", " seen "}}, true, "seen"},
      {"repeat falls back to the error", {{"wireKind", "repeated_request"}, {"error", " e "}}, false, "e"},
      {"repeat count", {{"wireKind", "repeated_request"}, {"executedCount", 3}}, false, "you called this 3" + repeat},
      {"repeat with a negative count", {{"wireKind", "repeated_request"}, {"executedCount", -3}}, false,
       "you called this 0" + repeat},
      {"repeat with a fractional count", {{"code", "duplicate_tool_call_redirect"}, {"executedCount", 2.5}}, false,
       "you called this 0" + repeat},
      {"repeat names the last command",
       {{"wireKind", "repeated_request"}, {"executedCount", 2}, {"lastCommand", " npm test "}}, false,
       "you called this 2x already with the same request: `npm test`. Nothing will change. Find another path."},
      {"a failed call leads with why, then the file as it stands, then the notes",
       {{"wireKind", "mutation"}, {"error", "partly"}, {"resultFileBlocks", {{{"body", " file "}}}}, {"stubNotes", "n"}},
       true, "partly\n\nfile\n\nn"},
      {"a call that changed nothing says so over the file",
       {{"wireKind", "mutation"}, {"completedChanges", Json::array()}, {"deferredDepositBlocks", {{{"body", "file"}}}}},
       true, "Mutation rejected: no write-proven completedChanges.\n\nfile"},
      {"a failure the error already gives is not repeated in the notes",
       {{"wireKind", "mutation"},
        {"error", "not found in a."},
        {"applyFailures", {{{"message", "not found in a."}}}},
        {"deferredDepositBlocks", {{{"body", "file"}}}},
        {"stubNotes", "not found in a.\n\ncheck"}},
       true, "not found in a.\n\nfile\n\ncheck"},
      {"a failure without a file is the failure and the notes",
       {{"wireKind", "mutation"}, {"error", "declined"}, {"stubNotes", "n"}}, true, "declined\n\nn"},
      {"a partly applied call keeps the written file under its heading",
       {{"wireKind", "mutation"},
        {"completedChanges", {EDIT}},
        {"resultFileBlocks", {{{"body", "file"}}}},
        {"stubNotes", "second edit not found"}},
       true, "Edited Successfully. Full file represented below.\n\nfile\n\nsecond edit not found"},
      {"full file of creates",
       {{"wireKind", "mutation"},
        {"completedChanges", {{{"kind", "create"}, {"path", "a"}, {"content_bytes", 1}}}},
        {"depositBlocks", {{{"body", "file"}}}}},
       true, "Created Successfully. Full file represented below.\n\nfile"},
      {"full-file mode: a call that changed nothing, with notes", {{"wireKind", "mutation"}, {"stubNotes", "apply failed"}}, true,
       "Mutation rejected: no write-proven completedChanges.\n\napply failed"},
      {"full-file mode: confirmation without CURRENT VERSIONS lines",
       {{"wireKind", "mutation"}, {"completedChanges", {EDIT}}}, true, EDIT_CONFIRMATION},
      {"full-file mode: a written change without its file gives the notes alone",
       {{"wireKind", "mutation"}, {"completedChanges", {EDIT}}, {"stubNotes", "checked"}}, true, "checked"},
      {"full-file mode: nothing at all is a failure", {{"wireKind", "mutation"}}, true,
       "Mutation rejected: no write-proven completedChanges."},
      {"full-file mode: failed terminal", {{"wireKind", "terminal"}, {"error", "x"}}, true,
       "terminal failure confirmation"},
      {"full-file mode: inspect receipt", {{"wireKind", "inspect"}}, true, "inspect receipt"},
      {"full-file mode: other kinds go on", {{"wireKind", "query"}, {"content", "hits"}}, true, "hits"},
      {"failed inspect with a confirmation", {{"wireKind", "inspect"}, {"inspectConfirmation", "seen"}}, false, "seen"},
      {"failed inspect without one", {{"wireKind", "inspect"}, {"error", "gone"}}, false, "Inspect failed.\ngone"},
      {"failed terminal", {{"wireKind", "terminal"}, {"rejected", true}}, false, "terminal failure confirmation"},
      {"reject", {{"wireKind", "reject"}, {"content", "why"}}, false, "Tool failed.\nwhy"},
      {"browser not ok", {{"wireKind", "browser"}, {"ok", false}}, false, "Browser attempted."},
      {"mutation without changes", {{"wireKind", "mutation"}}, false, "Mutation rejected: no write-proven completedChanges."},
      {"ask", {{"wireKind", "ask"}, {"askAnswer", "yes"}}, false, "yes"},
      {"ask without answers", {{"wireKind", "ask"}}, false, ""},
      {"inspect", {{"wireKind", "inspect"}, {"inspectPaths", {"a"}}, {"inspectConfirmation", "seated"}}, false, "seated"},
      {"mutation with owned paths",
       {{"wireKind", "mutation"}, {"completedChanges", {EDIT}}}, false, EDIT_CONFIRMATION + "\n\nUpdated in CURRENT VERSIONS."},
      {"mutation whose changes normalise to nothing",
       {{"wireKind", "mutation"}, {"completedChanges", {{{"kind", "create"}, {"path", "a"}}}}}, false, ""},
      {"terminal", {{"wireKind", "terminal"}, {"command", "ls"}}, false, "terminal confirmation of ls owning 1"},
      {"terminal control", {{"wireKind", "terminal_control"}, {"controlTip", "sent"}}, false, "sent"},
      {"query display", {{"wireKind", "query"}, {"content", " "}, {"displayResult", " shown "}}, false, "shown"},
      {"research content", {{"wireKind", "research"}, {"content", " brief "}}, false, "brief"},
      {"remote analysis", {{"wireKind", "observer"}, {"content", "overview"}}, false, "overview"},
      {"skill", {{"wireKind", "skill"}, {"content", "loaded"}}, false, ""},
      {"no kind", {{"content", "x"}}, false, ""},
      // A stop is the person's (or the closing program's), never the family's failure.
      {"stopped MCP call", {{"wireKind", "mcp"}, {"stopped", true}, {"error", "Stopped by user."}, {"server", "fx"}},
       false, "Stopped by user.\nstatus: stopped"},
      {"full-file mode: stopped workspace research",
       {{"wireKind", "workspace_research"}, {"stopped", true}, {"error", "Stopped because the program was closed."}},
       true, "Stopped because the program was closed.\nstatus: stopped"},
      {"a server's own error that reads like a stop stays its failure", {{"wireKind", "mcp"}, {"error", "cancelled"}},
       false, "MCP failed.\ncancelled"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, and the
  // row name tells them apart. The owned set has one path, which is where "owning 1" in the
  // terminal row comes from.
  for (const auto& c : cases) EXPECT_EQ(mint_result_receipt(c.result, {"e"}, c.full_file, FAMILIES), c.text) << c.name;
}

}  // namespace
}  // namespace house_tools::receipts
