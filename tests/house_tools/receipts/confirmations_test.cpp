/*
 * Checks the longer texts built from tool results: the confirmation of a mutation with its diffs,
 * the wording of failures and rejected calls, and the file blocks of a result. Further tests cover
 * shortening the arguments of a call, adding a note to calls that were cut off in transport, and
 * asking whether a round completed a given kind of change. Expected texts are compared byte for
 * byte, so blank lines and order are part of what is pinned. Parts that belong to a tool family
 * come from a stub.
 */
#include "house_tools/receipts/confirmations.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;
using namespace receipt;

using testing::FAMILIES;

// Wraps the body in the fence and header the code is expected to write. The header always says
// "f", so the tested call must pass that name. Each line brings its own newline in front, which
// leaves no empty line before the closing fence.
std::string diff_of(const std::vector<std::string>& body) {
  std::string out = "```diff\n--- f\n+++ f";
  for (const auto& line : body) out += "\n" + line;
  return out + "\n```";
}

// The diff is a single hunk: what remains after the common first and last lines are taken off.
// Equal texts leave nothing and give no diff.
TEST(ReceiptConfirmations, CompactDiffWorkedExamples) {
  struct Case {
    std::string old_text;
    std::string new_text;
    std::optional<std::string> diff;
  };
  // A side with lines starts at the prefix length plus one, and a side without lines gives the
  // prefix length itself. From "a\nb" to "a" the prefix is 1, so the hunk is "-2,1 +1,0". Texts
  // are split at LF, so "a\n" has a second, empty line, which shows as a bare "+".
  const std::vector<Case> cases = {
      {"b", "a\nb", diff_of({"@@ -0,0 +1,1 @@", "+a"})},
      {"a\nb", "a", diff_of({"@@ -2,1 +1,0 @@", "-b"})},
      {"x\ny\nz", "x\nY\nz", diff_of({"@@ -2,1 +2,1 @@", "-y", "+Y"})},
      {"a", "a\n", diff_of({"@@ -1,0 +2,1 @@", "+"})},
      {"same", "same", std::nullopt},
      {"", "", std::nullopt},
      // The suffix never reaches into the prefix: a repeated line is counted once.
      {"a\na", "a\na\na", diff_of({"@@ -2,0 +3,1 @@", "+a"})},
      // CR stays part of its line.
      {"a\r\nb", "a\nb", diff_of({"@@ -1,1 +1,1 @@", "-a\r", "+a"})},
  };
  for (const auto& c : cases) EXPECT_EQ(fenced_compact_diff(c.old_text, c.new_text, "f"), c.diff) << c.new_text;
}

// The write fact's path has a leading slash and the change's path has none, yet they match, so 12
// lines are reported and not the one line in the content. README.md goes from CRLF to LF
// throughout, but only the title shows up in the diff: line endings alone make no difference here,
// unlike in a direct call of fenced_compact_diff.
TEST(ReceiptConfirmations, MutationConfirmationExampleByteExact) {
  const Json result = {
      {"wireKind", "mutation"},
      {"completedChanges",
       {{{"kind", "create"}, {"path", "src/app.js"}, {"new_content", "x\n"}, {"content_bytes", 2}},
        {{"kind", "edit"},
         {"path", "README.md"},
         {"old_content", "# Doc\r\n\r\nOld title\r\nend\r\n"},
         {"new_content", "# Doc\n\nNew title\nend\n"}}}},
      {"confirmationWriteFacts", {{{"path", "/src/app.js"}, {"totalLines", 12}}}},
  };
  // The parts keep this order whatever the changes are: path lists, created files, diffs, then the
  // lines on CURRENT VERSIONS, with "Added" for creations and "Updated" for edits.
  const std::string expected =
      "✓ Created: src/app.js\n\n"
      "✓ Edited: README.md\n\n"
      "app.js — created · 12 lines\n\n"
      "```diff\n--- README.md\n+++ README.md\n@@ -3,1 +3,1 @@\n-Old title\n+New title\n```\n\n"
      "Added to CURRENT VERSIONS.\n\n"
      "Updated in CURRENT VERSIONS.";
  EXPECT_EQ(mint_mutation_confirmation(result, {"src/app.js", "README.md"}, FAMILIES), expected);
}

// content_bytes is 1 whatever the content, because a create with 0 bytes would be dropped from the
// confirmation.
Json create(std::string path, std::string content) {
  return {{"kind", "create"}, {"path", std::move(path)}, {"new_content", std::move(content)}, {"content_bytes", 1}};
}

TEST(ReceiptConfirmations, MutationConfirmationTable) {
  // An edit with equal texts has no diff to show, but its path is still listed.
  const Json edit_same = {{"kind", "edit"}, {"path", "e"}, {"old_content", "x"}, {"new_content", "x"}};
  const Json edit_a = {{"kind", "edit"}, {"path", "e"}, {"old_content", "a"}, {"new_content", "b"}};
  // Picks up where edit_a ends and has the same path, which makes two diffs under one listed name.
  const Json edit_b = {{"kind", "edit"}, {"path", "e"}, {"old_content", "b"}, {"new_content", "c"}};
  struct Case {
    std::string name;
    Json result;
    OwnedPaths owned;
    std::optional<std::string> text;
  };
  // Without a usable totalLines the content is counted: a final LF starts no new line, so "a\nb\n"
  // has 2, and "a\r\n\nb" has 3. The CURRENT VERSIONS line needs each path to be owned, so owning
  // "a" but not "b" drops it. An apply failure shows its trimmed message, or else code and path
  // joined by " | ", or the path alone; one with none of these is skipped.
  const std::vector<Case> cases = {
      {"no changes", {{"applyFailures", {{{"message", "m"}}}}}, {}, std::nullopt},
      {"a create without bytes is dropped",
       {{"completedChanges", {{{"kind", "create"}, {"path", "a"}, {"content_bytes", 0}}}}}, {}, std::nullopt},
      {"an unchanged edit still lists its path", {{"completedChanges", {edit_same}}}, {}, "✓ Edited: e"},
      {"two changes of one path: once listed, two diffs", {{"completedChanges", {edit_a, edit_b}}}, {},
       "✓ Edited: e\n\n```diff\n--- e\n+++ e\n@@ -1,1 +1,1 @@\n-a\n+b\n```\n\n"
       "```diff\n--- e\n+++ e\n@@ -1,1 +1,1 @@\n-b\n+c\n```"},
      {"line count from the content when the fact says 0",
       {{"completedChanges", {create("dir/sub/", "a\nb\n")}}, {"confirmationWriteFacts", {{{"path", "dir/sub/"}, {"totalLines", 0}}}}},
       {}, "✓ Created: dir/sub/\n\nsub — created · 2 lines"},
      {"three lines, the last without LF, CR not counted", {{"completedChanges", {create("n", "a\r\n\nb")}}}, {},
       "✓ Created: n\n\nn — created · 3 lines"},
      {"no content, no count",
       {{"completedChanges", {{{"kind", "create"}, {"path", "//"}, {"content_bytes", 3}}}}}, {},
       "✓ Created: //\n\n// — created"},
      {"fractional line totals truncate",
       {{"completedChanges", {create("a.txt", "x")}}, {"confirmationWriteFacts", {{{"path", "a.txt"}, {"totalLines", 4.9}}}}},
       {}, "✓ Created: a.txt\n\na.txt — created · 4 lines"},
      {"one unowned path suppresses the CURRENT VERSIONS line",
       {{"completedChanges", {create("a", "x"), create("b", "y")}}}, {"a"},
       "✓ Created: a, b\n\na — created · 1 lines\n\nb — created · 1 lines"},
      {"apply failures and family notes follow",
       {{"completedChanges", {edit_same}},
        {"applyFailures", {{{"message", " m "}}, {{"code", "c"}, {"path", "p"}}, {{"path", "only"}}, {{"x", 1}}}},
        {"architectureFileChecks", {{{"path", "e"}, {"kind", "syntax"}}}},
        {"architectureToolchains", {{{"language", "go"}}}}},
       {"e"},
       "✓ Edited: e\n\nUpdated in CURRENT VERSIONS.\n\nm\n\nc | p\n\nonly\n\nchecks:1\n\ntoolchains:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(mint_mutation_confirmation(c.result, c.owned, FAMILIES), c.text) << c.name;
}

// Most kinds give a heading of their own and then the detail below it, where the error goes before
// the content if both are there.
TEST(ReceiptConfirmations, FailureConfirmations) {
  struct Case {
    Json result;
    std::string text;
  };
  // The exceptions matter when this is changed: a mutation's content replaces its whole text, an
  // inspect without detail gets a sentence of its own, and a browser failure says only
  // "attempted". An observer result shares the quorvex wording. A kind without a heading, or none
  // at all, ends in "Tool failed.", and terminal text comes from the family stub.
  const std::vector<Case> cases = {
      {{{"wireKind", "mutation"}}, "Mutation rejected: no write-proven completedChanges."},
      {{{"wireKind", "mutation"}, {"content", " c "}}, "c"},
      {{{"wireKind", "inspect"}, {"error", "gone"}}, "Inspect failed.\ngone"},
      {{{"wireKind", "inspect"}}, "Inspect failed: no typed seat outcomes."},
      {{{"wireKind", "reject"}, {"error", "no"}}, "Tool failed.\nno"},
      {{{"wireKind", "skill"}, {"content", "c"}}, "Skill failed.\nc"},
      {{{"wireKind", "browser"}}, "Browser attempted."},
      {{{"wireKind", "workspace_research"}, {"error", "e"}, {"content", "c"}}, "Workspace research failed.\ne"},
      {{{"wireKind", "terminal_control"}}, "Terminal control failed."},
      {{{"wireKind", "ask"}}, "Ask failed."},
      {{{"wireKind", "mcp"}}, "MCP failed."},
      {{{"wireKind", "query"}}, "Query failed."},
      {{{"wireKind", "snippet"}}, "Snippet failed."},
      {{{"wireKind", "research"}}, "Web research failed."},
      {{{"wireKind", "quorvex"}}, "Quorvex failed."},
      {{{"wireKind", "observer"}, {"error", "e"}}, "Quorvex failed.\ne"},
      {{{"wireKind", "whiteboard"}}, "Whiteboard failed."},
      {{{"wireKind", "repeated_request"}}, "Tool failed."},
      {Json::object(), "Tool failed."},
      {{{"wireKind", "terminal"}, {"error", "e"}}, "terminal failure confirmation"},
  };
  for (const auto& c : cases) EXPECT_EQ(mint_failure_confirmation(c.result, FAMILIES), c.text) << c.result;
}

// After a tool name the reason is cut to 90 characters, 89 plus the ellipsis. With no tool name
// the same 200 characters stay whole. If both are blank, the word "tool" fills the gap.
TEST(ReceiptConfirmations, RejectedTips) {
  const std::string reason(200, 'r');
  EXPECT_EQ(mint_rejected_collapse_tip(" terminal_run ", reason), "✓ Rejected terminal_run: " + std::string(89, 'r') + "…");
  EXPECT_EQ(mint_rejected_collapse_tip("terminal_run", " "), "✓ Rejected terminal_run");
  EXPECT_EQ(mint_rejected_collapse_tip("", reason), "✓ Rejected: " + reason);
  EXPECT_EQ(mint_rejected_collapse_tip(" ", ""), "✓ Rejected tool");
}

// Removes the bulky text fields from a call's arguments and keeps the rest. Text that is not JSON
// comes back untouched, spaces included. Parsed text is written out again, compact and with sorted
// keys, so "keep" moves ahead of "payloads".
TEST(ReceiptConfirmations, SlimFireArguments) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Fields are removed at the top level and inside payloads, edits, actions and arguments, and a
  // top-level array is treated item by item. Other nested objects are left alone, which is why the
  // content under "keep" stays.
  const std::vector<Case> cases = {
      {"not json {", "not json {"},
      {"  ", "  "},
      {R"( {"path":"a","content":"body","text":"t"} )", R"({"path":"a"})"},
      {R"({"payloads":[{"content":"x","path":"p"},{"n":1}],"keep":{"content":"stays"}})",
       R"({"keep":{"content":"stays"},"payloads":[{"path":"p"},{"n":1}]})"},
      {R"({"edits":[{"exact_text_to_replace":"a","replacement_text":"b","path":"p"}],"arguments":{"exact_text":"x"}})",
       R"({"arguments":{},"edits":[{"path":"p"}]})"},
      {R"([{"content":"x"},{"actions":[{"text":"t","kind":"k"}]}])", R"([{},{"actions":[{"kind":"k"}]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(slim_fire_arguments(c.in), c.out) << c.in;
}

TEST(ReceiptConfirmations, TruncationNoteOncePerWritingCall) {
  // The id is built first because the next line moves the transport string away. Receipts are
  // keyed by the transport id, not by this id.
  auto call = [](std::string transport, bool closed) {
    wire::ExpandedToolCall c;
    c.id = transport + ":p1";
    c.transport_tool_call_id = std::move(transport);
    c.transport_truncation_closed = closed;
    return c;
  };
  // Only a closed call whose receipt lists a written path gets the note. A read, or a Created with
  // no paths, gets none.
  ReceiptsByCall by_call = {
      {"w", {Created{{"a"}}}},
      {"twice", {Edited{{"a"}}}},
      {"clean", {Created{{"a"}}}},
      {"read", {ReadIntoCurrentVersions{{"/a"}}}},
      {"empty", {Created{}}},
  };
  // "twice" stands for one transport call expanded into two, and its receipts must still end up
  // with a single note.
  const std::vector<wire::ExpandedToolCall> calls = {call("w", true),    call("twice", true), call("twice", true),
                                                     call("clean", false), call("read", true),  call("empty", true),
                                                     call("absent", true)};
  annotate_transport_truncation_recovery_tips(by_call, calls);
  const Tip note{std::string(TRANSPORT_TRUNCATION_NOTE)};
  // Pins the note's length in characters, so any change of its wording has to be made here as
  // well.
  EXPECT_EQ(platform::text::count_chars(note.text), 148u);
  EXPECT_EQ(by_call["w"], (ReceiptList{Created{{"a"}}, note}));
  EXPECT_EQ(by_call["twice"], (ReceiptList{Edited{{"a"}}, note}));
  EXPECT_EQ(by_call["clean"], (ReceiptList{Created{{"a"}}}));
  EXPECT_EQ(by_call["read"], (ReceiptList{ReadIntoCurrentVersions{{"/a"}}}));
  EXPECT_EQ(by_call["empty"], (ReceiptList{Created{}}));
  // Uses contains because operator[] would itself insert the missing key. Annotating must not
  // create an entry for a call without receipts.
  EXPECT_FALSE(by_call.contains("absent"));
}

TEST(ReceiptConfirmations, FileBlocksAndCompletedKinds) {
  // An empty deferredDepositBlocks is passed over, and depositBlocks then goes before
  // resultFileBlocks, so the answer is "d" alone. Blocks of one list are joined by a blank line,
  // and a list without any body gives no text.
  EXPECT_EQ(mint_file_on_result({{"deferredDepositBlocks", Json::array()}, {"depositBlocks", {{{"body", "d"}}}},
                                 {"resultFileBlocks", {{{"body", "r"}}}}},
                                FAMILIES),
            "d");
  EXPECT_EQ(mint_file_on_result({{"resultFileBlocks", {{{"body", "r"}}, {{"body", "s"}}}}}, FAMILIES), "r\n\ns");
  EXPECT_EQ(mint_file_on_result({{"resultFileBlocks", Json::array()}}, FAMILIES), std::nullopt);
  EXPECT_EQ(mint_file_on_result({{"resultFileBlocks", {{{"x", 1}}}}}, FAMILIES), std::nullopt);

  // The first result has an error, so its create does not count as completed. The second has
  // spaces around its kind and still counts, so "edit" is found and "create" is not.
  const Json execute = {{"results",
                         {{{"wireKind", "mutation"}, {"error", "x"}, {"completedChanges", {create("a", "x")}}},
                          {{"wireKind", " mutation "}, {"completedChanges", {{{"kind", "edit"}, {"path", "b"}}}}}}}};
  const std::string_view edit_only[] = {"edit"};
  const std::string_view create_only[] = {"create"};
  EXPECT_TRUE(execute_has_completed_file_kind(execute, edit_only));
  EXPECT_FALSE(execute_has_completed_file_kind(execute, create_only));
  EXPECT_FALSE(execute_has_completed_file_kind(Json::object(), edit_only));
}

}  // namespace
}  // namespace house_tools::receipts
