/*
 * Checks the step that turns a model's raw tool calls into calls that may run.
 * normalize_tool_calls takes the calls by reference, fills blank ids in place, resolves each name
 * against the actions available, reads the arguments and coerces list fields. A call ends up in
 * expanded or in failures, and the tests pin the reason and text of each failure. Arguments cut
 * short may have fields salvaged for the report, but such a call never reaches expanded.
 */
#include "house_tools/wire/normalize.hpp"

#include <gtest/gtest.h>

#include "llm/stream_reader.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace house_tools::wire {
namespace {

using platform::Json;

llm::ToolCall call(std::string id, std::string name, std::string arguments) {
  llm::ToolCall out;
  out.id = std::move(id);
  out.function = {std::move(name), std::move(arguments)};
  return out;
}

// Holds only some of the catalogue's names, so a test can use a known tool that isn't available,
// or a name such as "nope" that nothing resolves.
const AvailableActions ALL = {"workspace_read_files", "workspace_query", "terminal_run", "files_create_new",
                              "files_make_edits", "research_web"};

TEST(Normalize, NamesResolveAgainstTheWakesTools) {
  struct Case {
    std::string name;
    AvailableActions available;
    std::optional<std::string> action;
  };
  // Availability decides in both directions: a known tool missing from the set gives nullopt,
  // while "made_up", which is no catalogue name, resolves to itself once the set lists it. A
  // dotted name or an alias is turned into its house name before the set is asked.
  const std::vector<Case> cases = {
      {"workspace_read_files", ALL, "workspace_read_files"},
      {" workspace.read_files ", ALL, "workspace_read_files"},
      {"read_file", ALL, "workspace_read_files"},
      {"terminal.run", ALL, "terminal_run"},
      {"workspace.read_files", {"terminal_run"}, std::nullopt},
      {"Terminal_Run", ALL, std::nullopt},
      {"made_up", {"made_up"}, "made_up"},
      {"made_up", ALL, std::nullopt},
      {"  ", ALL, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_available_house_action(c.name, c.available), c.action) << c.name;
}

// The part of a failure that differs from case to case; the transport id and name are checked
// apart from it.
struct Row {
  std::string reason;
  std::string action;
  std::string detail;
};

std::vector<Row> rows_of(const ExpandOutcome& outcome) {
  std::vector<Row> rows;
  for (const auto& failure : outcome.failures) rows.push_back({failure.reason, failure.action_name, failure.detail});
  return rows;
}

TEST(Normalize, EveryFailureRowWithItsExactText) {
  struct Case {
    llm::ToolCall call;
    AvailableActions available;
    Row failure;
  };
  // The tip and the blank after it lead the detail of salvaged arguments only, so the table below
  // leaves them out and the loop adds them.
  const std::string tip = std::string(TRUNCATED_ARGUMENTS_TIP) + " ";
  // The rows also fix the order of the checks. A query cut short with an empty set of actions
  // reports arguments_json_parse, not available_action_catalog_empty, so the arguments are read
  // first. The same cut with only terminal_run available is a plain parse error too: the salvage
  // reasons appear when the action is available. A create without usable path and content is
  // refused even when its JSON is whole, as with "[]" or a content of blanks.
  const std::vector<Case> cases = {
      {call("c", "  ", "{}"), ALL, {"empty_transport_name", "", "provider tool_call had an empty function name"}},
      {call("c", "workspace.query", "{}"), {}, {"available_action_catalog_empty", "workspace_query",
                                                "host ctx.available_action_names was empty"}},
      {call("c", "workspace.read_files", R"({"paths":["a"]})"), {"terminal_run"},
       {"action_not_available", "workspace_read_files",
        "action `workspace_read_files` not in host available_action_names"}},
      {call("c", "files_create_new", "[]"), ALL,
       {"create_missing_nonempty_content", "files_create_new",
        "action `files_create_new` requires non-empty path + content; refuse hollow create expand"}},
      {call("c", "create_file", R"({"path":"a.txt","content":"   "})"), ALL,
       {"create_missing_nonempty_content", "files_create_new",
        "action `files_create_new` requires non-empty path + content; refuse hollow create expand"}},
      {call("c", "workspace_query", "null"), ALL,
       {"arguments_json_parse", "workspace_query",
        "Tool arguments must be a JSON object or array. (arguments_chars=4)"}},
      {call("c", " workspace_query", " 42 "), ALL,
       {"arguments_json_parse", "workspace_query",
        "Tool arguments must be a JSON object or array. (arguments_chars=4)"}},
      {call("c", "files_create_new", R"({"path":"a.txt","cont)"), ALL,
       {"create_missing_nonempty_content", "files_create_new",
        "salvaged direct create lacked non-empty content; JSON parse error: "}},
      {call("c", "files_create_new", R"({"path":"a.txt","content":"hé)"), ALL,
       {"arguments_json_truncated_string_closed", "files_create_new",
        "kept arg fields from truncated/broken JSON; JSON parse error: "}},
      {call("c", "workspace_query", R"({"query":"grid","n":1,)"), ALL,
       {"arguments_json_prefix_salvaged", "workspace_query",
        "kept arg fields from truncated/broken JSON; JSON parse error: "}},
      {call("c", "workspace_query", R"({"query":"gr)"), {"terminal_run"},
       {"arguments_json_parse", "workspace_query", "JSON parse error: "}},
      {call("c", "workspace_query", R"({"query":"gr)"), {},
       {"arguments_json_parse", "workspace_query", "JSON parse error: "}},
      {call("c", "workspace_query", "{not json"), ALL, {"arguments_json_parse", "workspace_query", "JSON parse error: "}},
  };
  for (auto c : cases) {
    // normalize_tool_calls may rewrite the calls it is given, so it gets a copy and c.call keeps
    // the raw name and arguments for the comparisons below.
    std::vector<llm::ToolCall> calls = {c.call};
    const std::size_t chars = c.call.function.arguments.size();
    const ExpandOutcome outcome = normalize_tool_calls(calls, c.available);
    EXPECT_TRUE(outcome.expanded.empty()) << c.call.function.arguments;
    auto rows = rows_of(outcome);
    ASSERT_EQ(rows.size(), 1u) << c.call.function.arguments;
    EXPECT_EQ(rows[0].reason, c.failure.reason);
    EXPECT_EQ(rows[0].action, c.failure.action);
    // An expected detail that ends in this phrase is only a fixed head. The JSON reader's wording
    // follows it and isn't spelled out, so such a row is compared by its start and its closing
    // count.
    if (c.failure.detail.ends_with("JSON parse error: ")) {
      // A salvaged cut leads with the guidance; the reader's own sentence
      // sits between the fixed head and the count.
      const bool salvaged = rows[0].reason != "arguments_json_parse";
      // The plain parse reason means that nothing was kept, so its detail starts without the tip.
      // A hollow create from cut JSON does carry the tip, although its reason is
      // create_missing_nonempty_content.
      EXPECT_TRUE(rows[0].detail.starts_with(salvaged ? tip + c.failure.detail : c.failure.detail)) << rows[0].detail;
      const std::string count = " (arguments_chars=" + std::to_string(chars) + ")";
      EXPECT_TRUE(rows[0].detail.ends_with(count)) << rows[0].detail;
    } else {
      EXPECT_EQ(rows[0].detail, c.failure.detail);
    }
    EXPECT_EQ(outcome.failures[0].transport_tool_call_id, "c");
    // The failure keeps the name as the provider sent it, trimmed but not resolved:
    // "workspace.query" stays dotted here while action_name says "workspace_query".
    EXPECT_EQ(outcome.failures[0].transport_name, std::string(platform::text::trim(c.call.function.name)));
  }
}

TEST(Normalize, ArgumentsCharsCountRawBytes) {
  // Two blanks, a quote, the two bytes of é, a quote and two blanks make 8, so the count is of
  // bytes before trimming, not of characters. The unknown name "nope" doesn't matter, as the
  // arguments are refused first.
  std::vector<llm::ToolCall> calls = {call("c", "nope", "  \"é\"  ")};
  const auto outcome = normalize_tool_calls(calls, ALL);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].detail, "Tool arguments must be a JSON object or array. (arguments_chars=8)");
}

TEST(Normalize, CutArgumentsNeverRunEvenWhenSalvaged) {
  // Call a stops inside its content and call b after one whole edit. Running them would write a
  // file that ends at "<bo" or apply only part of the edits, so both are refused. Call c is whole
  // and still runs: one cut call doesn't take the others of its completion with it.
  std::vector<llm::ToolCall> calls = {
      call("a", "files_create_new", R"({"path":"index.html","content":"<html><bo)"),
      call("b", "files_make_edits", R"({"edits":[{"path":"a.js","exact_text_to_replace":"x","replacement_text":"y"},{"pa)"),
      call("c", "workspace_query", R"({"query":"grid"})")};
  const auto outcome = normalize_tool_calls(calls, ALL);
  ASSERT_EQ(outcome.expanded.size(), 1u);
  EXPECT_EQ(outcome.expanded[0].id, "c");
  ASSERT_EQ(outcome.failures.size(), 2u);
  EXPECT_EQ(outcome.failures[0].reason, "arguments_json_truncated_string_closed");
  EXPECT_EQ(outcome.failures[1].reason, "arguments_json_prefix_salvaged");
  for (const auto& failure : outcome.failures) EXPECT_TRUE(failure.detail.starts_with(TRUNCATED_ARGUMENTS_TIP));
}

// The reader quotes the token it stopped in whole; for a string of
// megabytes the detail keeps only a head of it, cut between characters.
TEST(Normalize, AHugeBrokenStringIsQuotedOnlyByItsHead) {
  struct Case {
    std::string name;
    std::string arguments;
    bool budget_note;
  };
  // The string is never closed, so the token the reader stops in is over a megabyte long.
  const std::string budget_cut = R"({"path":"a.html","content":")" + std::string(1 << 20, 'x');
  // One round is 2, 3 and 4 bytes, 9 in all. A head cut at a fixed byte count can easily land
  // inside a character, which the UTF-8 check below would catch.
  std::string wide = R"({"query":")";
  while (wide.size() < (1u << 20)) wide += "\u00e9\u4e16\U0001F600";
  // The first two cases differ only in the note appended by the stream, so they show that the
  // detail names the budget just when that note is present. The last has an array at its root and
  // no fields to keep.
  const std::vector<Case> cases = {
      {"cut by the stream's budget",
       budget_cut + std::string(llm::TOOL_ARGUMENTS_CUT_NOTE), true},
      {"cut by the model's output limit", budget_cut, false},
      {"characters of two, three and four bytes", wide, false},
      {"not salvageable", "[\"" + std::string(1 << 20, 'y'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wide text sits in a query field, so it goes to the query tool; the other cases use the
    // create tool.
    const std::string name = c.name == "characters of two, three and four bytes" ? "workspace_query" : "files_create_new";
    std::vector<llm::ToolCall> calls = {call("c", name, c.arguments)};
    const auto outcome = normalize_tool_calls(calls, ALL);
    ASSERT_EQ(outcome.failures.size(), 1u);
    const std::string& detail = outcome.failures[0].detail;
    // Bounds the whole detail, with tip, note, quoted head and count, against input of more than a
    // megabyte.
    EXPECT_LT(detail.size(), 1024u) << detail.substr(0, 2048);
    EXPECT_TRUE(platform::text::is_valid_utf8(detail)) << detail;
    EXPECT_NE(detail.find("JSON parse error: "), std::string::npos) << detail;
    // The shortened quote closes with a byte figure and a bracket, and the count after it is still
    // the size of the full arguments, not of what is shown.
    EXPECT_NE(detail.find(" bytes] (arguments_chars=" + std::to_string(c.arguments.size()) + ")"), std::string::npos)
        << detail;
    // Trimmed because the detail is searched for the note's text without the blanks around it.
    const std::string budget(platform::text::trim(llm::TOOL_ARGUMENTS_CUT_NOTE));
    EXPECT_EQ(detail.find(budget) != std::string::npos, c.budget_note) << detail;
    if (c.budget_note) {
      // The note comes directly after the tip, ahead of the parse error, so it can't be lost when
      // the long quote is shortened.
      EXPECT_TRUE(detail.starts_with(std::string(TRUNCATED_ARGUMENTS_TIP) + " " + budget)) << detail;
    }
  }
}

TEST(Normalize, BlankIdsGetTheirSyntheticIdOnTheCompletionItself) {
  // The number in a synthetic id is the call's position, not a count of blank ids: the fourth call
  // gets call_synth_3 though it is the third without an id. Ids are filled in for failing calls as
  // well, and an existing id is trimmed.
  std::vector<llm::ToolCall> calls = {call("", "workspace_query", ""), call("  ", "terminal_run", "{}"),
                                      call(" c3 ", "nothing", "{}"), call("", "  ", "")};
  const auto outcome = normalize_tool_calls(calls, ALL);
  EXPECT_EQ(calls[0].id, "call_synth_0");
  EXPECT_EQ(calls[1].id, "call_synth_1");
  EXPECT_EQ(calls[2].id, "c3");
  EXPECT_EQ(calls[3].id, "call_synth_3");
  ASSERT_EQ(outcome.expanded.size(), 2u);
  EXPECT_EQ(outcome.expanded[0].id, "call_synth_0");
  EXPECT_EQ(outcome.expanded[0].transport_tool_call_id, "call_synth_0");
  // Empty argument text is read as an empty object, not as a parse error, so a tool called without
  // arguments still runs.
  EXPECT_EQ(outcome.expanded[0].arguments, Json::object());
  EXPECT_EQ(outcome.expanded[1].id, "call_synth_1");
  ASSERT_EQ(outcome.failures.size(), 2u);
  EXPECT_EQ(outcome.failures[0].transport_tool_call_id, "c3");
  EXPECT_EQ(outcome.failures[1].transport_tool_call_id, "call_synth_3");
  // Normalising the same completion again keeps the ids.
  EXPECT_EQ(normalize_tool_calls(calls, ALL).expanded[0].id, "call_synth_0");
}

TEST(Normalize, ExpandedCallJsonAndFailureJson) {
  std::vector<llm::ToolCall> calls = {call("c1", "read_file", R"({"paths":"src/a.ts"})"), call("c2", "", "")};
  const auto outcome = normalize_tool_calls(calls, ALL);
  ASSERT_EQ(outcome.expanded.size(), 1u);
  // The single path arrives as a string and leaves as a list, so coercion is part of normalising
  // and callers needn't repeat it. The alias is gone too: name holds the house name.
  EXPECT_EQ(platform::dump_compact(outcome.expanded[0].to_json()),
            R"({"arguments":{"paths":["src/a.ts"]},"id":"c1","name":"workspace_read_files","transportToolCallId":"c1"})");
  EXPECT_EQ(platform::dump_compact(outcome.failures_json()),
            R"([{"actionName":"","detail":"provider tool_call had an empty function name","reason":"empty_transport_name","transportName":"","transportToolCallId":"c2"}])");
  // With no failures the result has to be an empty array; a default-made Json would be null.
  EXPECT_EQ(ExpandOutcome{}.failures_json(), Json::array());
}

TEST(Normalize, KnownListFieldsAreCoercedToArrays) {
  struct Case {
    std::string arguments;
    std::string coerced;
  };
  // Only known list fields at the top level are touched, so "path", a nested "paths" and an array
  // at the root stay as they are. A string holding a JSON array is parsed, one that fails to parse
  // is wrapped whole, and a blank string or a number is left alone. Within queries, inner lists
  // are flattened and " d " becomes "d", yet blank items are kept.
  const std::vector<Case> cases = {
      {R"({"paths":"src/a.ts"})", R"({"paths":["src/a.ts"]})"},
      {R"({"paths":"  "})", R"({"paths":"  "})"},
      {R"({"paths":3})", R"({"paths":3})"},
      {R"({"path":"a"})", R"({"path":"a"})"},
      {R"({"edits":"[{\"path\":\"a\"}]"})", R"({"edits":[{"path":"a"}]})"},
      {R"({"queries":["a",["b","c"]," d "]})", R"({"queries":["a","b","c","d"]})"},
      {R"({"queries":["[\"x\",\"y\"]",""," "]})", R"({"queries":["x","y",""," "]})"},
      {R"({"queries":"[not json"})", R"({"queries":["[not json"]})"},
      {R"({"nested":{"paths":"a"}})", R"({"nested":{"paths":"a"}})"},
      {R"(["paths"])", R"(["paths"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::dump_compact(coerce_known_list_argument_fields(*platform::parse_json(c.arguments))),
              c.coerced)
        << c.arguments;
  }
}

}  // namespace
}  // namespace house_tools::wire
