/*
 * Runs mint_result_receipt over a table of JSON tool results and compares the whole returned text.
 * Every row uses the same stub families and the owned path "e"; only the result and the full-file
 * flag vary. Where a row expects a phrase such as "terminal failure confirmation", the stub
 * supplied it, so the row checks the dispatch as well as the wording.
 */
#include "house_tools/receipts/result_receipt.hpp"

#include <gtest/gtest.h>

#include "receipts_families_stub.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

using testing::FAMILIES;

// Used by the rows that need a change which survives normalising: it has a kind, a path, and both
// old and new content. The create row without content_bytes is the opposite case and expects empty
// text.
const Json EDIT = {{"kind", "edit"}, {"path", "e"}, {"old_content", "a"}, {"new_content", "b"}};
// Expected for EDIT in full-file mode. Outside it the row adds a blank line and "Updated in
// CURRENT VERSIONS.", because "e" is among the owned paths.
const std::string EDIT_CONFIRMATION = "✓ Edited: e\n\n```diff\n--- e\n+++ e\n@@ -1,1 +1,1 @@\n-a\n+b\n```";

// The result's wireKind picks the branch, except that the code duplicate_tool_call_redirect is
// handled as a repeat, even when wireKind says mutation and full-file mode is on.
TEST(ResultReceipt, Table) {
  // An aggregate filled by position: name, input, mode, expected text.
  struct Case {
    std::string name;
    // Holds just the keys the row needs. Keys such as askAnswer, controlTip and inspectPaths are
    // read by the stub, so they must match its spelling.
    Json result;
    bool full_file;
    std::string text;
  };
  // The count is joined in front without a space: "you called this 3" and this tail give "3x
  // already". A count of -3 or 2.5 is expected to show as 0.
  const std::string repeat = "x already with the same request. Nothing will change. Find another path.";
  // Several rows test a fallback. A repeat without content shows its error, and a query whose
  // content is a single blank shows displayResult, trimmed to "shown". An inspect counts as failed
  // when inspectPaths is empty, so the row with the path "a" takes the success path while the two
  // without paths do not. Kinds with nothing to confirm, such as skill, and a result with no kind
  // expect empty text.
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
      {"full file shown even when the call failed, notes after it",
       {{"wireKind", "mutation"}, {"error", "partly"}, {"resultFileBlocks", {{{"body", " file "}}}}, {"stubNotes", "n"}},
       true, "Edited Successfully. Full file represented below.\n\nfile\n\nn"},
      {"full file of creates",
       {{"wireKind", "mutation"},
        {"completedChanges", {{{"kind", "create"}, {"path", "a"}, {"content_bytes", 1}}}},
        {"depositBlocks", {{{"body", "file"}}}}},
       true, "Created Successfully. Full file represented below.\n\nfile"},
      {"full-file mode: notes alone", {{"wireKind", "mutation"}, {"stubNotes", "apply failed"}}, true, "apply failed"},
      {"full-file mode: confirmation without CURRENT VERSIONS lines",
       {{"wireKind", "mutation"}, {"completedChanges", {EDIT}}}, true, EDIT_CONFIRMATION},
      {"full-file mode: nothing at all", {{"wireKind", "mutation"}}, true, ""},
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
  };
  // The name is streamed into the message because the compared texts alone may not identify the
  // row; several rows expect an empty string.
  for (const auto& c : cases) EXPECT_EQ(mint_result_receipt(c.result, {"e"}, c.full_file, FAMILIES), c.text) << c.name;
}

}  // namespace
}  // namespace house_tools::receipts
