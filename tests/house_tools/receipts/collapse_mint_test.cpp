/*
 * Checks how a tool result in JSON becomes the short receipts shown for it. A result's code,
 * settled flag, failure state and wireKind decide in turn which receipts come out, and the big
 * table pins both that order and the fields each kind reads. Smaller tables cover parts of this on
 * their own: the failure test, the wording of browser tips and the key under which a path is
 * compared. The families argument is a stub, so the terminal cases show which family is reached.
 */
#include "house_tools/receipts/collapse_mint.hpp"

#include <gtest/gtest.h>

#include "house_tools/receipts/receipts_families_stub.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;
using namespace receipt;

using testing::FAMILIES;

// Fixes the families argument, so that the table rows differ in nothing but the result.
ReceiptList mint(const Json& result) { return mint_collapsed_receipts(result, FAMILIES); }

// The duplicate redirect code is looked at first, after trimming, and wins over a terminal kind
// with an error. A settled result comes next: without a receipt text it is silent, and with one it
// goes on to its family. Failure follows, and only then the plain reading by kind.
TEST(ReceiptMint, PerKindTable) {
  struct Case {
    std::string name;
    // executedCount becomes an unsigned 32-bit number: missing or negative gives 0, and 2^32 + 5
    // keeps its low bits and gives 5.
    Json result;
    // An empty list and a list with Silent are different outcomes. Blank or unknown kinds,
    // non-objects, and asks or browser results with nothing to show give the empty list; skill,
    // reject and most failures give Silent. A failed mcp call is an exception and still gets its
    // tip if the tool is named.
    ReceiptList expected;
  };
  // In the mutation row new.rs is created and later edited, and it is listed under Created only;
  // the blank path is dropped although it has content. Research trims its queries, and when all
  // are blank it takes the single query instead. For quorvex, overviewPath goes before path, and a
  // fileCount of 2.5 or -1 is left out rather than rounded or set to zero.
  const std::vector<Case> cases = {
      {"redirect wins over kind and error",
       {{"code", " duplicate_tool_call_redirect "}, {"wireKind", "terminal"}, {"error", "x"}, {"executedCount", 3}},
       {RepeatedRequest{3}}},
      {"redirect without a count", {{"code", "duplicate_tool_call_redirect"}}, {RepeatedRequest{0}}},
      {"redirect with a negative count", {{"code", "duplicate_tool_call_redirect"}, {"executedCount", -2}},
       {RepeatedRequest{0}}},
      {"redirect keeps the low 32 bits",
       {{"code", "duplicate_tool_call_redirect"}, {"executedCount", (std::uint64_t{1} << 32) + 5}},
       {RepeatedRequest{5}}},
      {"settled without a receipt text", {{"architectureSettled", true}, {"wireKind", "terminal"}, {"command", "ls"}},
       {Silent{}}},
      {"settled with a receipt text goes to the terminal family",
       {{"architectureSettled", true}, {"receiptText", "ran"}, {"wireKind", "terminal"}, {"command", "ls"}},
       {TerminalRan{"ls", "", "", false, 0}}},
      {"failed terminal", {{"wireKind", "terminal"}, {"error", "boom"}}, {TerminalFailed{}}},
      {"typed terminal failure", {{"wireKind", "terminal"}, {"rejected", true}}, {TerminalFailed{}}},
      {"failed mcp still tips", {{"wireKind", "mcp"}, {"error", "down"}, {"tool", "t"}},
       {McpCall{"MCP failed: t", "", true, 4}}},
      {"failed mcp without a tip", {{"wireKind", "mcp"}, {"error", "down"}}, {}},
      {"browser not ok", {{"wireKind", "browser"}, {"ok", false}, {"action", "click"}}, {Silent{}}},
      {"mutation without changes, checks or not",
       {{"wireKind", "mutation"}, {"architectureFileChecks", {{{"path", "a"}, {"kind", "syntax"}}}}},
       {Silent{}}},
      {"inspect whose seats all failed", {{"wireKind", "inspect"}}, {Silent{}}},
      {"other failure", {{"wireKind", "query"}, {"error", "bad"}}, {Silent{}}},
      {"repeated request without the code", {{"wireKind", "repeated_request"}, {"executedCount", 2}, {"error", "e"}},
       {RepeatedRequest{2}}},
      {"blank kind", {{"wireKind", "  "}}, {}},
      {"unknown kind", {{"wireKind", "teleport"}}, {}},
      {"not an object", Json::array({1}), {}},
      {"skill", {{"wireKind", "skill"}}, {Silent{}}},
      {"reject", {{"wireKind", "reject"}}, {Silent{}}},
      {"ask", {{"wireKind", "ask"}, {"askTip", "✓ Asked"}}, {Tip{"✓ Asked"}}},
      {"ask without a tip", {{"wireKind", "ask"}}, {}},
      {"snippet", {{"wireKind", "snippet"}, {"snippetTip", "✓ Stashed"}}, {Tip{"✓ Stashed"}}},
      {"whiteboard", {{"wireKind", "whiteboard"}, {"whiteboardTip", "✓ Drew"}}, {Tip{"✓ Drew"}}},
      {"terminal control", {{"wireKind", "terminal_control"}, {"controlTip", "✓ Sent"}}, {Tip{"✓ Sent"}}},
      {"mcp", {{"wireKind", "mcp"}, {"tool", "t"}, {"displayResult", "d"}}, {McpCall{"Called MCP: t", "d", false, 4}}},
      {"query", {{"wireKind", "query"}, {"paths", {"a", "b"}}}, {QueryPaths{{"a", "b"}}}},
      {"query with no paths", {{"wireKind", "query"}}, {QueryPaths{}}},
      {"inspect", {{"wireKind", "inspect"}, {"inspectPaths", {"/a"}}}, {ReadIntoCurrentVersions{{"/a"}}}},
      {"browser", {{"wireKind", "browser"}, {"action", "scroll"}}, {BrowserTip{"✓ Browser scroll", 1}}},
      {"browser without an action", {{"wireKind", "browser"}, {"ok", true}}, {}},
      {"mutation",
       {{"wireKind", "mutation"},
        {"completedChanges",
         {{{"path", "new.rs"}, {"kind", "create"}, {"content_bytes", 4}},
          {{"path", "old.rs"}, {"kind", "edit"}},
          {{"path", "new.rs"}, {"kind", "edit"}},
          {{"path", " "}, {"kind", "edit"}, {"new_content", "x"}}}},
        {"architectureFileChecks", {{{"path", "old.rs"}, {"kind", "syntax"}, {"passed", true}}}},
        {"architectureToolchains", {{{"language", "rust"}}}}},
       {Created{{"new.rs"}}, Edited{{"old.rs"}}, FileChecks{{{"old.rs", "syntax", "", "", true}}},
        Toolchains{{{"rust", "", "", "", Json::array()}}}}},
      {"research with queries", {{"wireKind", "research"}, {"queries", {" a ", "b"}}, {"content", " brief "}},
       {Researched{{"a", "b"}, "brief", 4}}},
      {"blank queries fall back to query",
       {{"wireKind", "workspace_research"}, {"queries", {" ", ""}}, {"query", "q"}, {"displayResult", "shown"}},
       {Researched{{"q"}, "shown", 4}}},
      {"research without a query", {{"wireKind", "research"}, {"content", "brief"}}, {Silent{}}},
      {"quorvex defaults", {{"wireKind", "quorvex"}}, {QuorvexTip{std::nullopt, "_quorvex_blueprints/OVERVIEW.md", "", 4}}},
      {"quorvex overview path and count",
       {{"wireKind", "quorvex"}, {"overviewPath", "o.md"}, {"path", "p"}, {"fileCount", 12}, {"content", "c"}},
       {QuorvexTip{12, "o.md", "c", 4}}},
      {"remote analysis records say observer", {{"wireKind", "observer"}, {"path", "p"}, {"fileCount", 3}},
       {QuorvexTip{3, "p", "", 4}}},
      {"quorvex fractional count", {{"wireKind", "quorvex"}, {"path", "p"}, {"fileCount", 2.5}},
       {QuorvexTip{std::nullopt, "p", "", 4}}},
      {"quorvex negative count", {{"wireKind", "quorvex"}, {"path", "p"}, {"fileCount", -1}},
       {QuorvexTip{std::nullopt, "p", "", 4}}},
  };
  // Each row is compared as a whole list, so the order of receipts counts too: Created, Edited,
  // FileChecks, Toolchains.
  for (const auto& c : cases) EXPECT_EQ(mint(c.result), c.expected) << c.name;
}

// Here failure means that a result has nothing to show but a confirmation of the failure. The
// redirect code and the repeated_request kind are exempt even with an error, while reject fails by
// its kind alone. An error of only spaces does not count.
TEST(ReceiptMint, FailureTest) {
  struct Case {
    Json result;
    bool failed;
  };
  // A browser result fails only on the boolean false; the text "false" or a missing ok does not.
  // An inspect fails without inspectPaths. A mutation needs completedChanges to be a non-empty
  // array, but its elements are not looked at: [1] passes, while an empty array or the object
  // {"k":1} fails.
  const std::vector<Case> cases = {
      {{{"code", "duplicate_tool_call_redirect"}, {"wireKind", "reject"}, {"error", "e"}}, false},
      {{{"wireKind", "reject"}}, true},
      {{{"wireKind", "repeated_request"}, {"error", "e"}}, false},
      {{{"wireKind", "anything"}, {"error", " e "}}, true},
      {{{"wireKind", "anything"}, {"error", "  "}}, false},
      {{{"wireKind", "inspect"}, {"inspectPaths", {"a"}}}, false},
      {{{"wireKind", "inspect"}}, true},
      {{{"wireKind", "browser"}, {"ok", true}}, false},
      {{{"wireKind", "browser"}, {"ok", "false"}}, false},
      {{{"wireKind", "browser"}}, false},
      {{{"wireKind", "mutation"}, {"completedChanges", Json::array()}}, true},
      {{{"wireKind", "mutation"}, {"completedChanges", {{"k", 1}}}}, true},
      {{{"wireKind", "mutation"}, {"completedChanges", {1}}}, false},
      {{{"wireKind", "terminal"}, {"rejected", true}}, true},
      {{{"wireKind", "terminal"}}, false},
      {Json("x"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(result_is_confirmation_only_failure(c.result, FAMILIES), c.failed) << c.result;
}

TEST(ReceiptMint, BrowserTips) {
  // A target is cut to 40 characters with the ellipsis counted as one: 60 letters become 39 plus
  // "…".
  const std::string long_target(60, 't');
  const std::string cut_target = std::string(39, 't') + "…";
  // This address is 121 characters long, past both limits used below: 80 when it stands alone (79
  // plus "…") and 48 as the second of a pair (47 plus "…").
  const std::string long_url = "https://example.test/" + std::string(100, 'p');
  struct Case {
    Json result;
    std::optional<std::string> tip;
  };
  // A blank action gives no tip at all. When requestedUrl and url differ, both are shown with an
  // arrow; when they are equal, the address is shown once. Action names are matched with their
  // case, so "Click" misses the click wording, gets the general "Browser Click" and loses its
  // target.
  const std::vector<Case> cases = {
      {{{"action", " "}}, std::nullopt},
      {{{"action", "type"}, {"target", "#q"}}, "✓ Typed into #q"},
      {{{"action", "type"}}, "✓ Browser typed"},
      {{{"action", "click"}, {"target", long_target}}, "✓ Clicked " + cut_target},
      {{{"action", "click"}}, "✓ Browser click"},
      {{{"action", "webmcp"}, {"target", "tool"}}, "✓ WebMCP tool"},
      {{{"action", "webmcp"}}, "✓ WebMCP"},
      {{{"action", "wait"}}, "✓ Browser wait"},
      {{{"action", "scroll"}}, "✓ Browser scroll"},
      {{{"action", "go_back"}}, "✓ Browser back"},
      {{{"action", "go_forward"}}, "✓ Browser forward"},
      {{{"action", "screenshot"}}, "✓ Browser screenshot"},
      {{{"action", "snapshot"}}, "✓ Browser controls reminted."},
      {{{"action", "layout_audit"}}, "✓ Audited page layout"},
      {{{"action", "page_text"}}, "✓ Read browser page"},
      {{{"action", "read_url"}}, "✓ Read browser page"},
      {{{"action", "read_page_text"}}, "✓ Read browser page"},
      {{{"action", "release_working_tab"}}, "✓ Released browser tab"},
      {{{"action", "navigate"}}, "✓ Inspected page"},
      {{{"action", "inspect"}, {"url", "https://b"}, {"requestedUrl", "https://a"}}, "✓ Inspected https://a → https://b"},
      {{{"action", "browse_page"}, {"url", long_url}, {"requestedUrl", long_url}},
       "✓ Inspected " + long_url.substr(0, 79) + "…"},
      {{{"action", "inspect_page"}, {"requestedUrl", "https://a"}}, "✓ Inspected https://a"},
      {{{"action", "navigate"}, {"url", long_url}, {"requestedUrl", "https://a"}},
       "✓ Inspected https://a → " + long_url.substr(0, 47) + "…"},
      {{{"action", "Click"}, {"target", long_target}}, "✓ Browser Click"},
  };
  for (const auto& c : cases) EXPECT_EQ(mint_browser_tip(c.result), c.tip) << c.result;
}

// The key is trimmed, has its backslashes turned to slashes, and starts with exactly one slash, so
// "///lib/a.rs" and "lib/a.rs" meet in one key. A path of nothing but slashes or spaces gives the
// empty key. Everything further in is kept: double slashes, dot segments and letter case, as
// "/./A/../b" shows.
TEST(ReceiptMint, TipPathKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  src\\app.ts ", "/src/app.ts"}, {"///lib/a.rs", "/lib/a.rs"}, {"/", ""},     {"", ""},
      {"   ", ""},                       {"C:\\x", "/C:/x"},          {"a//b", "/a//b"}, {"./A/../b", "/./A/../b"},
      {"\\\\", ""},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(workspace_files::paths::tip_path_key(in), key) << in;
}

}  // namespace
}  // namespace house_tools::receipts
