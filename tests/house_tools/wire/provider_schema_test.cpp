/*
 * Pins the JSON that describes tools to the model: the parameter schemas from parameters_for and
 * schema_mcp_call, and the complete entries that mint_provider_tools wraps around them. The golden
 * table is the shared reference; the first test compares each schema with it, and a later one
 * splices one of its rows into a full expected entry. Comparisons go through dump_compact where
 * key order and spacing matter, so a reworded description fails as surely as a missing field. The
 * configured MCP servers are the one input besides the tool name that changes a result here, and
 * they touch both the mcp_call description and its server property.
 */
#include "house_tools/wire/provider_schema.hpp"

#include <gtest/gtest.h>

#include "house_tools/wire/catalogue.hpp"

namespace house_tools::wire {
namespace {

using platform::Json;

// The bytes the model receives for each tool, written out from the tool
// descriptions rather than from the builders.
const std::vector<std::pair<std::string, std::string>>& golden_schemas() {
  // The function-local static is built on the first call, and later calls hand out the same vector
  // by reference. Row order matters to one reader, which takes row 13 by position as the
  // files_create_new schema. A row inserted before it would make that test compare with another
  // tool's schema. Object keys stand in sorted order in each row, while the names inside a
  // required array keep their declared order, as in path before content.
  static const std::vector<std::pair<std::string, std::string>> goldens = {
      {"workspace_read_files",
       R"J({"additionalProperties":false,"properties":{"paths":{"description":"Exact workspace-root file paths to read together in this call.","items":{"type":"string"},"maxItems":8,"minItems":1,"type":"array"}},"required":["paths"],"type":"object"})J"},
      {"workspace_query",
       R"J({"additionalProperties":false,"properties":{"queries":{"description":"Optional extra keywords; merged into one soft bag with query.","items":{"type":"string"},"maxItems":8,"minItems":1,"type":"array"},"query":{"description":"Natural keywords or phrase. Soft-ranked — dump terms freely.","type":"string"}},"required":["query"],"type":"object"})J"},
      {"terminal_run",
       R"J({"additionalProperties":false,"properties":{"background":{"description":"Optional. Set true to keep a finite command running after this wake. Long-running commands background automatically.","type":"boolean"},"command":{"description":"cwd persists across terminal.run calls — `cd <dir>` stays in effect for subsequent bare commands. To run from a subfolder, `cd <dir>` first, or prefix: `cd <dir> && <command>`. Workspace-root paths (`/src/foo`) are the bound folder. In zsh, quote globs: --include=\"*.js\" not --include=*.js. Example: npm run build.","type":"string"},"purpose":{"description":"What answer are you hoping to gain from this terminal command? One concrete question the result should settle.","type":"string"}},"required":["command","purpose"],"type":"object"})J"},
      {"terminal_send",
       R"J({"additionalProperties":false,"properties":{"input":{"description":"Exact text to send to stdin. Include a trailing newline when submitting a prompt response.","type":"string"},"session_id":{"description":"Optional TERMINAL STATUS board slot when two or more sessions are live. Omit when only one is live — architecture targets it.","type":"string"}},"required":["input"],"type":"object"})J"},
      {"terminal_stop",
       R"J({"additionalProperties":false,"properties":{"session_id":{"description":"Optional TERMINAL STATUS board slot when two or more sessions are live. Omit when only one is live — architecture targets it.","type":"string"}},"type":"object"})J"},
      {"browser_inspect_page",
       R"J({"additionalProperties":false,"properties":{"delay_seconds":{"description":"Optional settle delay before capture (0–10, default 2).","type":"number"},"full_page":{"description":"Capture full scrollable page. Defaults to false (viewport).","type":"boolean"},"url":{"description":"http(s)://, file://, localhost, or absolute local path.","type":"string"}},"required":["url"],"type":"object"})J"},
      {"browser_interact",
       R"J({"additionalProperties":false,"properties":{"action":{"description":"click = click the target; type = fill the target with text.","enum":["click","type"],"type":"string"},"submit":{"description":"type: when true, press Enter after typing.","type":"boolean"},"target":{"description":"Live [e#] ref like e7, or a CSS selector escape hatch.","type":"string"},"text":{"description":"type: text to type into the target. Required for type.","type":"string"}},"required":["action","target"],"type":"object"})J"},
      {"browser_view",
       R"J({"additionalProperties":false,"properties":{"action":{"description":"scroll = move the viewport; screenshot = capture the tab; wait = sleep for settle; layout_audit = map the page's layout and list its design findings.","enum":["scroll","screenshot","wait","layout_audit"],"type":"string"},"amount_px":{"description":"scroll: window scroll delta in pixels (default 600).","type":"integer"},"delay_seconds":{"description":"screenshot: optional settle delay before capture (0–10, default 0).","type":"number"},"full_page":{"description":"screenshot: capture full scrollable page. Defaults to false.","type":"boolean"},"seconds":{"description":"wait: seconds to wait (0–10, default 1).","type":"number"},"selector":{"description":"scroll: optional CSS selector to scrollIntoView instead of window scroll.","type":"string"}},"required":["action"],"type":"object"})J"},
      {"browser_nav",
       R"J({"additionalProperties":false,"properties":{"action":{"description":"read_url = read current URL + title; go_back / go_forward = history.back() / history.forward().","enum":["read_url","go_back","go_forward"],"type":"string"}},"required":["action"],"type":"object"})J"},
      {"browser_webmcp",
       R"J({"additionalProperties":false,"properties":{"arguments":{"additionalProperties":true,"description":"JSON arguments matching that tool's input schema. Pass {} when the tool takes none.","type":"object"},"tool":{"description":"Exact WebMCP tool name from the live browser section.","type":"string"}},"required":["tool","arguments"],"type":"object"})J"},
      {"research_codebase",
       R"J({"additionalProperties":false,"properties":{"question":{"description":"The standalone repo-aware question to research.","type":"string"}},"required":["question"],"type":"object"})J"},
      {"quorvex_analyze", R"J({"additionalProperties":false,"properties":{},"type":"object"})J"},
      {"research_web",
       R"J({"additionalProperties":false,"properties":{"allowed_domains":{"description":"Optional domains to restrict results to.","items":{"type":"string"},"type":"array"},"excluded_domains":{"description":"Optional domains to exclude.","items":{"type":"string"},"type":"array"},"queries":{"description":"Public web lookups to research together in one round (max 4).","items":{"type":"string"},"maxItems":4,"minItems":1,"type":"array"}},"required":["queries"],"type":"object"})J"},
      {"files_create_new",
       R"J({"additionalProperties":false,"properties":{"content":{"description":"Full content of the new file.","type":"string"},"path":{"description":"Exact workspace-relative file path, e.g. src/components/ComparePanel.jsx.","type":"string"}},"required":["path","content"],"type":"object"})J"},
      {"files_make_edits",
       R"J({"additionalProperties":false,"properties":{"edits":{"description":"Edit triples, applied in order. Same keys on every item.","items":{"additionalProperties":false,"properties":{"exact_text_to_replace":{"description":"Use the smallest unique span to change.","type":"string"},"occurrence":{"description":"Omit when the span is unique. 1-based match index when several matches exist. all = every match.","type":"string"},"path":{"description":"Workspace path from the tool result lane. Omit when only one file is seated — architecture targets it.","type":"string"},"replacement_text":{"description":"Replacement text. Use \"\" to delete the matched span.","type":"string"}},"required":["exact_text_to_replace","replacement_text"],"type":"object"},"type":"array"},"previous_file_reads_no_longer_needed":{"description":"Optional. Prior workspace_read_files paths that this edit makes unnecessary. Architecture drops those FILE seats on the rewake. Omit or [] to keep them.","items":{"type":"string"},"type":"array"}},"required":["edits"],"type":"object"})J"},
      {"files_prepend_or_append_to_exact_match_text",
       R"J({"additionalProperties":false,"properties":{"exact_text":{"description":"Exact substring already in that file.","type":"string"},"occurrence":{"description":"Omit when the span is unique. 1-based match index when several matches exist.","type":"string"},"path":{"description":"Workspace path from the tool result lane. Omit when only one file is seated — architecture targets it.","type":"string"},"prepend_or_append":{"description":"prepend = insert before exact_text. append = insert after exact_text.","enum":["prepend","append"],"type":"string"},"text":{"description":"Text to insert immediately before or after the matched span.","type":"string"}},"required":["exact_text","text","prepend_or_append"],"type":"object"})J"},
      {"skill_use",
       R"J({"additionalProperties":false,"properties":{"skill":{"description":"Skill name to load. Create or edit skills as markdown files in /.WorkspaceBrain/skills via terminal.","type":"string"}},"required":["skill"],"type":"object"})J"},
      {"user_explain_with_whiteboard",
       R"J({"additionalProperties":false,"properties":{"scenes":{"description":"Scene beats rendered top-to-bottom in the side panel. One clear idea per scene. 8 max.","items":{"additionalProperties":false,"properties":{"heroCaption":{"description":"Optional 2-8 word caption rendered outside the image by the player.","type":"string"},"heroCaptionPlacement":{"description":"Optional caption placement. Prefer below unless the visual clearly needs another placement.","enum":["below","above","left","right"],"type":"string"},"mode":{"description":"Use object for a single subject, diagram for a flow or comparison.","enum":["object","diagram"],"type":"string"},"order":{"description":"Optional. Array order is used if omitted.","maximum":8,"minimum":1,"type":"integer"},"scene":{"description":"Describe what to draw in this scene. Include any labels that should appear in the image.","type":"string"}},"required":["scene"],"type":"object"},"maxItems":8,"minItems":1,"type":"array"}},"required":["scenes"],"type":"object"})J"},
      {"user_ask_question",
       R"J({"additionalProperties":false,"properties":{"questions":{"description":"One or more clarifying questions for the user. The user can always type a custom answer outside the listed options.","items":{"additionalProperties":false,"properties":{"allow_multiple":{"description":"When true, the user may select more than one option. Defaults to false.","type":"boolean"},"id":{"description":"Stable identifier for this question.","type":"string"},"options":{"description":"Selectable answers. If you recommend one, list it first and append (Recommended) to its label.","items":{"additionalProperties":false,"properties":{"id":{"description":"Stable identifier for this option.","type":"string"},"label":{"description":"Display text for this option. Append (Recommended) when first and recommended.","type":"string"}},"required":["id","label"],"type":"object"},"minItems":2,"type":"array"},"prompt":{"description":"The question text. Do not list the options inside the prompt.","type":"string"}},"required":["id","prompt","options"],"type":"object"},"minItems":1,"type":"array"}},"required":["questions"],"type":"object"})J"},
      {"mcp_call",
       R"J({"additionalProperties":false,"properties":{"arguments":{"additionalProperties":true,"description":"JSON arguments object for the selected MCP tool. Pass {} when it takes none.","type":"object"},"server":{"description":"Configured MCP server id.","type":"string"},"tool":{"description":"Exact tool name from that server's catalog, or \"discover\" to list tools on the given server id.","type":"string"}},"required":["server","tool","arguments"],"type":"object"})J"},
      {"user_snippets_stash",
       R"J({"additionalProperties":false,"properties":{"content":{"description":"Exact text to keep.","type":"string"},"note":{"description":"Optional short note for later search.","type":"string"}},"required":["content"],"type":"object"})J"},
      {"user_snippets_search",
       R"J({"additionalProperties":false,"properties":{"id":{"description":"Exact snippet id — returns full content.","type":"string"},"limit":{"description":"Max text-search results (1–50). Default 20.","type":"number"},"query":{"description":"Search content and note. Ignored when id is set.","type":"string"}},"type":"object"})J"},
  };
  // Returning a reference is sound because the static vector outlives each caller, so the
  // structured bindings and the indexed read further down may point straight into it.
  return goldens;
}

// Copies the names out of the catalogue in its own order. The seating test uses the result both as
// input and as the expected answer, so it follows the catalogue when tools are added or moved.
std::vector<std::string> all_names() {
  std::vector<std::string> names;
  for (const auto& row : catalogue()) names.emplace_back(row.name);
  return names;
}

// Walks the golden table instead of the catalogue. A row whose name the builders do not know fails
// at the inner assertion, and the size check before the loop catches a tool that was added without
// a golden.
TEST(ProviderSchema, EachSchemaHasItsExactBytesAndIsRebuiltIdentically) {
  // ASSERT stops the test here on a mismatch. Adding or removing a catalogue tool therefore means
  // changing the golden table in the same step, even when no existing schema changes.
  ASSERT_EQ(golden_schemas().size(), CATALOGUE_SIZE);
  for (const auto& [name, golden] : golden_schemas()) {
    auto schema = parameters_for(name);
    // The result can be empty for an unknown name, so it has to be tested before the next line
    // dereferences it. ASSERT returns from the test, where EXPECT would go on to read an empty
    // result.
    ASSERT_TRUE(schema) << name;
    EXPECT_EQ(platform::dump_compact(*schema), golden) << name;
    // The second call asks for the schema again and must give the same bytes. This would expose a
    // builder that moves out of, or edits, state kept between calls, which a single call cannot
    // show.
    EXPECT_EQ(platform::dump_compact(*parameters_for(name)), golden) << name;
  }
}

TEST(ProviderSchema, OnlyExactHouseNamesHaveASchema) {
  // These are near misses for real tools: a capital letter, a dot in place of the underscore, a
  // leading space, and an empty name. Lookup here does no trimming, case folding or alias mapping,
  // although the streamed cards do accept read_file and show it as workspace_read_files. Loosening
  // parameters_for to match the card side would break this test.
  for (std::string name : {"skill_search", "", "Workspace_query", "terminal.run", " terminal_run", "read_file"}) {
    EXPECT_FALSE(parameters_for(name)) << name;
  }
}

// The server list reaches the schema in two places that must agree, the enum array and the
// sentence listing the same ids. Each case compares the whole server property as text, so a change
// to one of them without the other is caught.
TEST(ProviderSchema, McpServerEnumIsTrimmedDeduplicatedAndCaseSensitive) {
  struct Case {
    std::vector<McpServerEntry> servers;
    std::string server_json;
  };
  // In the third case the ids are alpha, beta with spaces around it, an empty one, alpha again,
  // and gamma. Trimming gives beta, the empty id is dropped although it has a label, and the
  // second alpha is skipped, which leaves alpha, beta, gamma in first-seen order. When no usable
  // id is left, as in the first two cases, the enum key is absent instead of being an empty list.
  // Docs and docs stay two servers because the comparison respects case.
  const std::vector<Case> cases = {
      {{}, R"J({"description":"Configured MCP server id.","type":"string"})J"},
      {{{" ", std::nullopt}, {"\t", "Named"}}, R"J({"description":"Configured MCP server id.","type":"string"})J"},
      {{{"alpha", std::nullopt}, {" beta ", std::nullopt}, {"", "x"}, {"alpha", "again"}, {"gamma", std::nullopt}},
       R"J({"description":"Configured MCP server id. One of: alpha, beta, gamma.","enum":["alpha","beta","gamma"],"type":"string"})J"},
      {{{"Docs", std::nullopt}, {"docs", std::nullopt}},
       R"J({"description":"Configured MCP server id. One of: Docs, docs.","enum":["Docs","docs"],"type":"string"})J"},
      {{{"solo", std::nullopt}},
       R"J({"description":"Configured MCP server id. One of: solo.","enum":["solo"],"type":"string"})J"},
  };
  for (const auto& c : cases) {
    // The builder is called directly here, without going through mint_provider_tools, so these
    // cases test the schema alone and not the description text of the tool entry.
    const Json schema = schema_mcp_call(c.servers);
    EXPECT_EQ(platform::dump_compact(schema["properties"]["server"]), c.server_json);
    // The required list stays the same whether or not servers are configured, so the model must
    // name a server even when the schema offers no enum to choose from.
    EXPECT_EQ(schema["required"], Json::array({"server", "tool", "arguments"}));
  }
}

// Reduces minted entries to their names so that order and duplicates can be compared as plain
// lists. The name sits under the function object, not at the top of the entry. The typed get
// throws if it is not a string, so a malformed entry fails the test instead of comparing as
// something odd.
std::vector<std::string> names_of(const std::vector<Json>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

// The output order comes from the catalogue, not from the caller, so the same set of seated tools
// gives the same list however it was gathered.
TEST(ProviderTools, SeatedNamesComeOutOnceInCatalogueOrder) {
  struct Case {
    std::vector<std::string> seated;
    std::vector<std::string> expected;
  };
  // Tracing the third case: five names go in with terminal_run twice, and four come out, with
  // workspace_read_files moved from third place to first. In the fourth case a dotted name, a
  // miscased name and an unknown one are dropped without an error, and skill_use alone remains. An
  // empty seat list gives an empty tool list, not the full catalogue.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"mcp_call", "workspace_query"}, {"workspace_query", "mcp_call"}},
      // An orchestrated turn puts its favourites first; they still land in place.
      {{"terminal_run", "files_create_new", "workspace_read_files", "research_web", "terminal_run"},
       {"workspace_read_files", "terminal_run", "research_web", "files_create_new"}},
      {{"terminal.run", "Workspace_query", "nonsense", "skill_use"}, {"skill_use"}},
      {all_names(), all_names()},
  };
  // Comparing whole vectors checks order, count and content at once. The empty second argument
  // means no MCP servers, so that input cannot influence these cases.
  for (const auto& c : cases) EXPECT_EQ(names_of(mint_provider_tools(c.seated, {})), c.expected);
}

// Checks the complete bytes of one entry, including the outer type field. The expected text is
// assembled from a literal head, the golden schema and a literal tail, so the parameters must be
// embedded unchanged.
TEST(ProviderTools, EntryCarriesNameDescriptionAndSchemaInKeyOrder) {
  const auto tools = mint_provider_tools({"files_create_new"}, {});
  // The size is asserted before tools[0] is read, since indexing an empty vector is undefined
  // behaviour. The 1u keeps both sides of the comparison unsigned.
  ASSERT_EQ(tools.size(), 1u);
  // Keys are sorted at both levels, which puts description before name before parameters, and
  // function before type. Whoever changes the wording of this tool's description has to change
  // this literal too, as the golden row covers the parameters alone.
  EXPECT_EQ(platform::dump_compact(tools[0]),
            std::string(R"J({"function":{"description":"Create a new file with full content at an exact workspace-relative path.","name":"files_create_new","parameters":)J") +
                golden_schemas()[13].second + R"J(},"type":"function"})J");
}

// The cap stated in this text, up to 4, has to match maxItems 4 in the research_web golden schema.
// If the two drift apart, the model is told one limit and held to another.
TEST(ProviderTools, ResearchWebDescriptionStatesTheLookupCap) {
  const auto tools = mint_provider_tools({"research_web"}, {});
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["function"]["description"],
            "Search the public web in one round. Architecture searches DuckDuckGo for your lookups (up to 4), opens "
            "the top pages, and returns one grounded brief. Use for current facts, docs, package/tooling truth, or "
            "source-backed writing. Deep multi-file workspace questions use research_codebase, not this tool. This "
            "tool is research_web.");
  // The catalogue row itself must not contain the cap, which shows that the phrase is put in while
  // the entry is minted. Writing it into the catalogue text as well would leave the number to be
  // kept up to date in two places.
  EXPECT_EQ(std::string(lookup("research_web")->description).find("(up to"), std::string::npos);
}

// Labels and ids play different parts here: the description shows the label where there is a
// usable one, while the enum lists the ids that a call must send back.
TEST(ProviderTools, McpCallListsTheConfiguredServers) {
  // The general wording, used when no configured server has a usable id. With at least one usable
  // server the whole sentence is replaced, not extended.
  const std::string base =
      "Call a tool on a configured MCP server. Pass the server id and tool name plus a JSON arguments object.";
  struct Case {
    std::vector<McpServerEntry> servers;
    std::string description;
    std::string enum_json;
  };
  // Server b with a padded Beta label appears as Beta, while a label that is missing or blank
  // falls back to the id. A blank id removes the server altogether, so Gamma shows up nowhere. At
  // most three names are written out and the rest are counted: five servers read A, B, C +2,
  // because 5 minus 3 is 2. The enum has no such limit and still lists all five ids.
  const std::vector<Case> cases = {
      {{}, base, "null"},
      {{{"  ", "Gamma"}}, base, "null"},
      {{{"a", std::nullopt}, {"b", "  Beta "}, {" ", "Gamma"}},
       "User has available: a, Beta. Call discover for full details.", R"(["a","b"])"},
      {{{"a", std::nullopt}, {"b", " "}, {"c", std::nullopt}, {"d", std::nullopt}},
       "User has available: a, b, c +1. Call discover for full details.", R"(["a","b","c","d"])"},
      {{{"1", "A"}, {"2", "B"}, {"3", "C"}, {"4", "D"}, {"5", "E"}},
       "User has available: A, B, C +2. Call discover for full details.", R"(["1","2","3","4","5"])"},
  };
  for (const auto& c : cases) {
    const auto tools = mint_provider_tools({"mcp_call"}, c.servers);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["function"]["description"], c.description);
    // The reference points into tools, which stays alive until the end of the loop body, so the
    // property is read in place without a copy.
    const Json& server = tools[0]["function"]["parameters"]["properties"]["server"];
    // A missing enum falls back to a null value, which dumps as the text null. That is how the
    // first two cases tell an absent key from an empty array, which would dump as a pair of
    // brackets.
    EXPECT_EQ(platform::dump_compact(server.value("enum", Json())), c.enum_json);
  }
}

}  // namespace
}  // namespace house_tools::wire
