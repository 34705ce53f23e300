/*
 * Checks how a JSON courier becomes a receipt made of a tool name, an arguments text and a keep
 * flag, and what happens to that receipt afterwards. Minting turns one courier into a receipt or
 * into none, merging folds receipts that share a transport id into one entry, and re-minting
 * resolves a stored name again with a live name as second choice. The by-transport test runs
 * minting and merging together over a results list. Arguments are compared as exact text, so key
 * order and spacing count in the expected values.
 */
#include "house_tools/receipts/fire_receipts.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "house_tools/receipts/receipts_families_stub.hpp"

namespace house_tools::receipts {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the receipt's
// own namespace; inside the unnamed namespace below it would not be picked up for failure
// messages.
void PrintTo(const ToolFireReceipt& r, std::ostream* os) {
  *os << "{" << r.name << " " << r.arguments << (r.keep_live_arguments ? " keep}" : "}");
}

namespace {

using platform::Json;

using testing::FAMILIES;

// Binds the shared FAMILIES stub so that a table row needs nothing but its courier. An empty
// optional means that the courier leaves no receipt at all, which differs from a receipt whose
// arguments are "{}".
std::optional<ToolFireReceipt> mint_fire(const Json& courier) { return mint_fire_receipt(courier, FAMILIES); }

// Rows near the top pin which rule wins. The redirect code beats an error: that row carries error
// "e" and still comes out unflagged with its emitted arguments. An error in turn beats the
// loaded-skill rule: with skill "s" and error "no" the result is skill_use with empty arguments
// and the flag set, not nullopt. Without either, wireKind decides, and an unknown kind falls back
// to the courier's name.
TEST(FireReceipts, PerCourierTable) {
  struct Case {
    std::string name;
    Json courier;
    std::optional<ToolFireReceipt> expected;
  };
  // Expected arguments list their keys alphabetically without spaces, so emitted b=1, a="x" must
  // read {"a":"x","b":1}. For queries, the single "query" value is trimmed and put in front unless
  // already listed: list [b] with " a " gives [a,b], while [a,b] with "b" stays as it is. One
  // query or none is written as a plain "query" text, two or more as a "queries" array; web
  // research uses the array even for one.
  const std::vector<Case> cases = {
      {"a loaded skill stays as fired", {{"wireKind", "skill"}, {"skill", "deploy"}}, std::nullopt},
      {"a skill result without a skill", {{"wireKind", "skill"}}, ToolFireReceipt{"skill_use", "{}", false}},
      {"a named skill result", {{"wireKind", "skill"}, {"name", "skill_use"}, {"error", "no"}, {"skill", "s"}},
       ToolFireReceipt{"skill_use", "", true}},
      {"refused repeat keeps the name, even empty",
       {{"code", "duplicate_tool_call_redirect"}, {"error", "e"}, {"emittedArguments", {{"b", 1}, {"a", "x"}}}},
       ToolFireReceipt{"", R"({"a":"x","b":1})", false}},
      {"refused repeat with arguments that are no object",
       {{"code", "duplicate_tool_call_redirect"}, {"name", "n"}, {"emittedArguments", "[1]"}},
       ToolFireReceipt{"n", "{}", false}},
      {"failure without a name", {{"wireKind", "terminal"}, {"error", "boom"}}, ToolFireReceipt{"reject", "", true}},
      {"failure with a name", {{"name", "terminal_run"}, {"error", "boom"}}, ToolFireReceipt{"terminal_run", "", true}},
      {"ask delegates", {{"wireKind", "ask"}, {"name", " q "}}, ToolFireReceipt{"ask:q", R"({"questions":[]})", false}},
      {"mcp delegates", {{"wireKind", "mcp"}, {"tool", "t"}}, ToolFireReceipt{"mcp_call", R"({"tool":"t"})", false}},
      {"snippet delegates", {{"wireKind", "snippet"}}, ToolFireReceipt{"snippet:", "{}", false}},
      {"whiteboard delegates", {{"wireKind", "whiteboard"}, {"name", "w"}}, ToolFireReceipt{"whiteboard:w", "{}", false}},
      {"reject", {{"wireKind", "reject"}}, ToolFireReceipt{"reject", "{}", false}},
      {"quorvex", {{"wireKind", "quorvex"}}, ToolFireReceipt{"quorvex_analyze", "{}", false}},
      {"observer", {{"wireKind", "observer"}}, ToolFireReceipt{"quorvex_analyze", "{}", false}},
      {"browser keeps its live arguments", {{"wireKind", "browser"}}, ToolFireReceipt{"browser_inspect_page", "", true}},
      {"read without paths", {{"wireKind", "inspect"}}, ToolFireReceipt{"workspace_read_files", R"({"paths":[]})", true}},
      {"read", {{"wireKind", "inspect"}, {"inspectPaths", {" a ", "", "b"}}}, 
       ToolFireReceipt{"workspace_read_files", R"({"paths":["a","b"]})", true}},
      {"query with one query", {{"wireKind", "query"}, {"queries", {"x"}}}, 
       ToolFireReceipt{"workspace_query", R"({"query":"x"})", true}},
      {"query with none", {{"wireKind", "query"}}, ToolFireReceipt{"workspace_query", R"({"query":""})", true}},
      {"query with a new query first", {{"wireKind", "query"}, {"queries", {"b"}}, {"query", " a "}},
       ToolFireReceipt{"workspace_query", R"({"queries":["a","b"]})", true}},
      {"a query already listed is not repeated", {{"wireKind", "query"}, {"queries", {"a", "b"}}, {"query", "b"}},
       ToolFireReceipt{"workspace_query", R"({"queries":["a","b"]})", true}},
      {"workspace research, even empty", {{"wireKind", "workspace_research"}},
       ToolFireReceipt{"research_codebase", R"({"codebase_understanding_queries":[]})", false}},
      {"web research", {{"wireKind", "research"}, {"query", "q"}},
       ToolFireReceipt{"research_web", R"({"queries":["q"]})", false}},
      {"terminal takes the sanitised command",
       {{"wireKind", "terminal"}, {"sanitizedCommand", "npm test"}, {"command", "cd x && npm test"}},
       ToolFireReceipt{"terminal_run", R"({"command":"npm test","sought":"sought:npm"})", false}},
      {"terminal falls back to the command", {{"wireKind", "terminal"}, {"sanitizedCommand", " "}, {"command", " ls -la "}},
       ToolFireReceipt{"terminal_run", R"({"command":"ls -la","sought":"sought:ls"})", false}},
      {"terminal without a command", {{"wireKind", "terminal"}}, ToolFireReceipt{"terminal_run", "{}", false}},
      {"terminal control without verb or name", {{"wireKind", "terminal_control"}},
       ToolFireReceipt{"terminal_control", "{}", false}},
      {"terminal control send", {{"wireKind", "terminal_control"}, {"terminalVerb", "send"}},
       ToolFireReceipt{"terminal_send", R"({"verb":"send"})", false}},
      {"repeated request", {{"wireKind", "repeated_request"}}, ToolFireReceipt{"repeated_request", "{}", false}},
      {"unknown kind keeps the name", {{"wireKind", "teleport"}, {"name", "beam"}}, ToolFireReceipt{"beam", "{}", false}},
      {"no kind, no name", Json::object(), ToolFireReceipt{"", "{}", false}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed name
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(mint_fire(c.courier), c.expected) << c.name;
}

// Covers couriers of kind mutation, where the tool name decides which argument fields survive into
// the receipt. Without a name the receipt is filed under files_make_edits.
TEST(FireReceipts, MutationArguments) {
  // The blank first change checks that the search goes on to a usable entry instead of stopping at
  // index 0. The padding in the second must be gone from the result: " made.rs " becomes "made.rs"
  // and " body " becomes "body".
  const Json changes = {{{"path", " "}, {"new_content", " "}}, {{"path", " made.rs "}, {"new_content", " body "}}};
  struct Case {
    std::string name;
    Json courier;
    // Not optional, unlike the table above. Comparing the minted optional with a plain receipt
    // fails when nothing was minted, so a missing receipt cannot pass unnoticed.
    ToolFireReceipt expected;
  };
  // A filled edits list replaces the top-level path, since its entries name their own; the text
  // "[]" counts as no list, so path, exact text, replacement and occurrence are written instead.
  // Values keep their JSON type where shown: replacement_text 5 stays a number, and a null
  // occurrence is left out. A name outside the known ones is shaped by resemblance: edit_block
  // keeps just the path out of path, text and content, while file.write keeps path and content.
  const std::vector<Case> cases = {
      {"create takes path and content from the changes",
       {{"wireKind", "mutation"}, {"name", "files_create_new"}, {"emittedArguments", {{"path", "made.rs"}}},
        {"completedChanges", changes}},
       {"files_create_new", R"({"content":"body","path":"made.rs"})", false}},
      {"create from an arguments text",
       {{"wireKind", "mutation"}, {"name", "files_create_new"},
        {"emittedArguments", R"( {"path":"a","content":" c "} )"}},
       {"files_create_new", R"({"content":"c","path":"a"})", false}},
      {"edits list carries no path",
       {{"wireKind", "mutation"},
        {"emittedArguments",
         {{"path", "p"}, {"edits", {{{"path", "p"}, {"exact_text_to_replace", "a"}}}},
          {"previous_file_reads_no_longer_needed", {" old.rs ", ""}}}}},
       {"files_make_edits",
        R"({"edits":[{"exact_text_to_replace":"a","path":"p"}],"previous_file_reads_no_longer_needed":["old.rs"]})",
        false}},
      {"single edit with its identity",
       {{"wireKind", "mutation"}, {"name", "files_make_edits"},
        {"emittedArguments",
         {{"path", " p "}, {"exact_text_to_replace", "a"}, {"replacement_text", 5}, {"occurrence", 2}, {"edits", "[]"}}}},
       {"files_make_edits", R"({"exact_text_to_replace":"a","occurrence":2,"path":"p","replacement_text":5})", false}},
      {"edit path from the changes",
       {{"wireKind", "mutation"}, {"name", "files_make_edits"}, {"completedChanges", changes}},
       {"files_make_edits", R"({"path":"made.rs"})", false}},
      {"prepend or append",
       {{"wireKind", "mutation"}, {"name", "files_prepend_or_append_to_exact_match_text"},
        {"emittedArguments",
         {{"path", "p"}, {"exact_text", "x"}, {"text", "y"}, {"prepend_or_append", "APPEND"}, {"occurrence", nullptr}}}},
       {"files_prepend_or_append_to_exact_match_text",
        R"({"exact_text":"x","path":"p","prepend_or_append":"append","text":"y"})", false}},
      {"another name shaped like an edit",
       {{"wireKind", "mutation"}, {"name", "edit_block"},
        {"emittedArguments", {{"path", "p"}, {"text", "t"}, {"content", "c"}}}},
       {"edit_block", R"({"path":"p"})", false}},
      {"another name shaped like a write",
       {{"wireKind", "mutation"}, {"name", "file.write"}, {"emittedArguments", {{"path", " p "}, {"content", " c "}}}},
       {"file.write", R"({"content":"c","path":"p"})", false}},
      {"no arguments at all", {{"wireKind", "mutation"}}, {"files_make_edits", "{}", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(mint_fire(c.courier), c.expected) << c.name;
}

// Merging compares argument objects key by key. Two different strings under one key become a pair,
// arrays are joined without repeats, and where the kinds differ or both values are numbers the
// entry's value stays: a=1 against a=2 keeps 1, while the new key c=3 is added.
TEST(FireReceipts, MergePerTransportId) {
  struct Case {
    std::string name;
    // Folded from left to right, and the order matters: a flagged receipt followed by an unflagged
    // one merges and clears the flag, but the same pair the other way round leaves the entry as it
    // was.
    std::vector<ToolFireReceipt> receipts;
    ToolFireReceipt expected;
  };
  // Tool identity is checked before arguments are touched. terminal.run merges into terminal_run
  // because both resolve to the same tool, whereas workspace_query leaves a terminal_run entry
  // alone. An entry without a name adopts the newcomer's. Blank or non-object text never
  // overwrites an argument object, but an object does replace "[1]" or empty text.
  const std::vector<Case> cases = {
      {"strings become a pair", {{"files_make_edits", R"({"path":"a"})"}, {"files_make_edits", R"({"path":"b"})"}},
       {"files_make_edits", R"({"path":["a","b"]})"}},
      {"equal or empty strings stay", {{"t", R"({"a":"x","b":"y"})"}, {"t", R"({"a":"x","b":""})"}},
       {"t", R"({"a":"x","b":"y"})"}},
      {"arrays join without repeats",
       {{"workspace_read_files", R"({"paths":["a","b"]})"}, {"workspace_read_files", R"({"paths":["b","c"]})"}},
       {"workspace_read_files", R"({"paths":["a","b","c"]})"}},
      {"new keys are added, mixed kinds keep the entry", {{"t", R"({"a":1,"b":"s"})"}, {"t", R"({"a":2,"b":["s"],"c":3})"}},
       {"t", R"({"a":1,"b":"s","c":3})"}},
      {"a flagged first receipt is cleared by an unflagged one",
       {{"workspace_query", R"({"query":"a"})", true}, {"workspace_query", R"({"query":"b"})", false}},
       {"workspace_query", R"({"query":["a","b"]})", false}},
      {"a flagged second receipt is ignored",
       {{"workspace_query", R"({"query":"a"})", false}, {"workspace_query", R"({"query":"b"})", true}},
       {"workspace_query", R"({"query":"a"})", false}},
      {"another house tool is ignored", {{"terminal_run", R"({"command":"ls"})"}, {"workspace_query", R"({"query":"b"})"}},
       {"terminal_run", R"({"command":"ls"})"}},
      {"an alias of the same tool merges", {{"terminal_run", R"({"a":"x"})"}, {"terminal.run", R"({"b":"y"})"}},
       {"terminal_run", R"({"a":"x","b":"y"})"}},
      {"empty new arguments keep the entry's", {{"t", R"({"a":1})"}, {"t", "  "}}, {"t", R"({"a":1})"}},
      {"empty object over nothing", {{"t", ""}, {"t", "{}"}}, {"t", "{}"}},
      {"arguments over an empty object", {{"t", "{}"}, {"t", R"({"a":1})"}}, {"t", R"({"a":1})"}},
      {"entry not an object", {{"t", "[1]"}, {"t", R"({"a":1})"}}, {"t", R"({"a":1})"}},
      {"new not an object", {{"t", R"({"a":1})"}, {"t", "[2]"}}, {"t", R"({"a":1})"}},
      {"an unnamed entry takes the name", {{"", R"({"a":1})"}, {"t", R"({"b":2})"}}, {"t", R"({"a":1,"b":2})"}},
  };
  for (const auto& c : cases) {
    // Starting from a default entry means the first receipt also goes through the merge, so the
    // rows cover how an empty entry is filled.
    ToolFireReceipt entry;
    // The loop variable is a copy because the table is const; moving from it leaves the row's own
    // receipts intact.
    for (auto receipt : c.receipts) merge_fire_receipt(entry, std::move(receipt));
    EXPECT_EQ(entry, c.expected) << c.name;
  }
}

// Runs couriers from a results list through minting, then gathers the receipts under their
// transport ids.
TEST(FireReceipts, ByTransportId) {
  // A missing results key and a results value that is no array both give an empty map instead of
  // an error.
  EXPECT_TRUE(mint_fire_receipts_by_transport(Json::object(), FAMILIES).empty());
  EXPECT_TRUE(mint_fire_receipts_by_transport({{"results", "x"}}, FAMILIES).empty());
  // The ids cover the key rules. "call_1:p1" and " call_1:p2 " both reduce to call_1, so their
  // queries [a] and [b,a] join to [a,b]. "x:p" has no digits after the p and stays whole. An
  // explicit transportToolCallId is trimmed and wins over id. The courier with neither id has no
  // key and drops out, and the loaded skill "s" mints no receipt.
  const Json execute = {
      {"results",
       {{{"id", "call_1:p1"}, {"name", "research_web"}, {"wireKind", "research"}, {"queries", {"a"}}},
        {{"id", " call_1:p2 "}, {"name", "research_web"}, {"wireKind", "research"}, {"queries", {"b", "a"}}},
        {{"id", "read:p1"}, {"wireKind", "inspect"}, {"inspectPaths", {"a"}}},
        {{"id", "read:p2"}, {"wireKind", "inspect"}, {"inspectPaths", {"b"}}},
        {{"id", "x:p"}, {"wireKind", "reject"}},
        {{"id", "ignored"}, {"transportToolCallId", " t9 "}, {"wireKind", "quorvex"}},
        {{"wireKind", "quorvex"}},
        {{"id", "s"}, {"wireKind", "skill"}, {"skill", "loaded"}}}}};
  const FireReceiptMap map = mint_fire_receipts_by_transport(execute, FAMILIES);
  const FireReceiptMap expected = {
      {"call_1", {"research_web", R"({"queries":["a","b"]})", false}},
      // Reads keep their live arguments, so the second read adds nothing.
      {"read", {"workspace_read_files", R"({"paths":["a"]})", true}},
      {"x:p", {"reject", "{}", false}},
      {"t9", {"quorvex_analyze", "{}", false}},
  };
  // Comparing whole maps also catches surplus keys, such as an "s" entry for the loaded skill or
  // an empty key for the courier without an id.
  EXPECT_EQ(map, expected);
}

// Re-minting brings a stored receipt back to the house tool's own name and to normalised
// arguments, unless its flag is set.
TEST(FireReceipts, Remint) {
  struct Case {
    std::string name;
    ToolFireReceipt receipt;
    // Second choice for the tool: it is consulted when the receipt's own name does not resolve.
    // "terminal.run" therefore beats live name "x", while "nope" gives way to " read_file ", which
    // is trimmed and resolves to workspace_read_files.
    std::string live_name;
    ToolFireReceipt expected;
  };
  // Arguments are normalised once a tool has been found: "[1]" under terminal_run becomes "{}",
  // but "raw" under two unknown names comes back untouched. The flagged row shows that the flag is
  // decisive even for an unknown name and text that is not JSON, although the live name would
  // resolve.
  const std::vector<Case> cases = {
      {"a flagged receipt comes back unchanged", {"weird", "not json", true}, "terminal_run", {"weird", "not json", true}},
      {"the receipt's alias resolves", {"terminal.run", R"( {"command":"ls"} )", false}, "x",
       {"terminal_run", R"({"command":"ls"})", false}},
      {"the live name teaches an unknown receipt name", {"nope", R"({"b":1,"a":2})", false}, " read_file ",
       {"workspace_read_files", R"({"a":2,"b":1})", false}},
      {"arguments that are no object become {}", {"terminal_run", "[1]", false}, "", {"terminal_run", "{}", false}},
      {"neither name is a house tool", {"nope", "raw", false}, "also_nope", {"nope", "raw", false}},
      {"blank names", {" ", "", false}, " ", {" ", "", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(remint_fire_receipt(c.receipt, c.live_name), c.expected) << c.name;
  // The live action goes by the same alias rule: files.make_edits turns into files_make_edits. An
  // array is no argument object, so it is written as "{}".
  EXPECT_EQ(taught_fire_from_live_action("files.make_edits", Json::array()),
            (ToolFireReceipt{"files_make_edits", "{}", false}));
  // An unknown live name yields no receipt, which leaves the caller free to keep what it already
  // has.
  EXPECT_EQ(taught_fire_from_live_action("made_up", Json::object()), std::nullopt);
}

}  // namespace
}  // namespace house_tools::receipts
