// The orchestrator's tool catalogue, its predicates and the AVAILABLE TOOLS
// section of its system prompt.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tavrin/wake_texts/tool_catalogue.hpp"

namespace {

using platform::Json;
using tavrin::prep::PrepReceipt;
using tavrin::session::TavrinSession;
using tavrin::session::TavrinTurn;
using namespace tavrin::wake_texts;

// Uses at() throughout, so a tool without the function or name level throws and fails the test
// instead of producing an empty name.
std::vector<std::string> tool_names(const std::vector<Json>& tools) {
  std::vector<std::string> names;
  for (const Json& tool : tools) names.push_back(tool.at("function").at("name").get<std::string>());
  return names;
}

// The complete section with the lookup tools offered. It differs from WITHOUT_LOOKUP in two
// places: the RESEARCH vs LOOKUP paragraph and the three bullets for inspect_file, search_repo and
// research_codebase. The rest has to stay the same in both strings.
const std::string WITH_LOOKUP =
    "AVAILABLE TOOLS\n\ntool_choice is required. A tool choice is REQUIRED on every turn.\n\n"
    "You have one coding agent. Call files_to_pass_coding_agent_this_turn once this turn with existing_files_to_edit, "
    "new_files_to_create, and instructions_to_coding_agent_this_turn.\n\nIf you have mutations for the coding agent "
    "to make, you must exclusively call:\nfiles_to_pass_coding_agent_this_turn with existing_files_to_edit (paths "
    "already on disk), new_files_to_create (exact new paths; architecture writes them empty so they exist, seated "
    "last), and instructions_to_coding_agent_this_turn (prose; you do not write code).\n"
    "\nRESEARCH vs LOOKUP:\nFor looking up a couple files, call inspect_file (and search_repo for literal "
    "discovery).\nIf you want specific questions answered from the workspace that need multi-file research (roughly "
    "3+ files), call research_codebase with those questions; each question runs a parallel WorkspaceResearchAgent; "
    "they return with their answers together.\n\n"
    "- files_to_pass_coding_agent_this_turn: existing_files_to_edit + new_files_to_create + "
    "instructions_to_coding_agent_this_turn (next mutation only; new paths written empty and seated last; prose "
    "guidance; you do not write code)\n"
    "- inspect_file: seal a couple known paths not already in CURRENT VERSIONS\n"
    "- search_repo: literal string locator map\n"
    "- research_codebase: specific multi-file questions \xE2\x86\x92 parallel WorkspaceResearchAgents; answers "
    "return together\n"
    "- mark_outcome_as_fully_delivered: Outcome Intent delivered; no further mutations; summary is what was "
    "delivered (ends the job; ignored if files_to_pass handoff is in the same turn)\n"
    "- blocked: need a human decision; blocker + summary (ends the job as undeliverable)";

// Where the lookup paragraph would stand, the lone "\n" remains and gives the blank line before
// the bullets. It is written out in full rather than derived from WITH_LOOKUP, so a mistake in one
// string cannot carry over into the other.
const std::string WITHOUT_LOOKUP =
    "AVAILABLE TOOLS\n\ntool_choice is required. A tool choice is REQUIRED on every turn.\n\n"
    "You have one coding agent. Call files_to_pass_coding_agent_this_turn once this turn with existing_files_to_edit, "
    "new_files_to_create, and instructions_to_coding_agent_this_turn.\n\nIf you have mutations for the coding agent "
    "to make, you must exclusively call:\nfiles_to_pass_coding_agent_this_turn with existing_files_to_edit (paths "
    "already on disk), new_files_to_create (exact new paths; architecture writes them empty so they exist, seated "
    "last), and instructions_to_coding_agent_this_turn (prose; you do not write code).\n"
    "\n"
    "- files_to_pass_coding_agent_this_turn: existing_files_to_edit + new_files_to_create + "
    "instructions_to_coding_agent_this_turn (next mutation only; new paths written empty and seated last; prose "
    "guidance; you do not write code)\n"
    "- mark_outcome_as_fully_delivered: Outcome Intent delivered; no further mutations; summary is what was "
    "delivered (ends the job; ignored if files_to_pass handoff is in the same turn)\n"
    "- blocked: need a human decision; blocker + summary (ends the job as undeliverable)";

// The first two checks compare the production text with the literals; the last two pin the
// literals' own byte lengths. A wording change therefore needs the literal and its number updated
// together, which makes an accidental edit to either string show up.
TEST(WakeToolCatalogue, AvailableToolsSectionByteForByte) {
  EXPECT_EQ(tavrin_tools_system_section(true), WITH_LOOKUP);
  EXPECT_EQ(tavrin_tools_system_section(false), WITHOUT_LOOKUP);
  EXPECT_EQ(WITH_LOOKUP.size(), 1687u);
  EXPECT_EQ(WITHOUT_LOOKUP.size(), 1098u);
}

// Position matters, since the tests below address tools by index. The lookup tools sit at indexes
// 1 to 3; without them the other three close up and keep their order.
TEST(WakeToolCatalogue, OffersSixToolsOrThreeInOrder) {
  EXPECT_EQ(tool_names(tavrin_tools(true)),
            (std::vector<std::string>{"files_to_pass_coding_agent_this_turn", "inspect_file", "search_repo",
                                      "research_codebase", "mark_outcome_as_fully_delivered", "blocked"}));
  EXPECT_EQ(tool_names(tavrin_tools(false)),
            (std::vector<std::string>{"files_to_pass_coding_agent_this_turn", "mark_outcome_as_fully_delivered",
                                      "blocked"}));
}

// Checks the shape of each parameter schema: a closed object whose properties are exactly its
// required fields.
TEST(WakeToolCatalogue, SchemasAreClosedObjectsWithTheirRequiredFieldsInOrder) {
  // Parallel to tavrin_tools(true): row i belongs to tool i, so a tool added or moved there needs
  // the same change here. The order inside a row counts too, because whole vectors are compared:
  // the last tool lists "summary" before "blocker".
  const std::vector<std::vector<std::string>> required = {
      {"existing_files_to_edit", "new_files_to_create", "instructions_to_coding_agent_this_turn"},
      {"paths"},
      {"queries"},
      {"codebase_understanding_queries"},
      {"summary"},
      {"summary", "blocker"},
  };
  const auto tools = tavrin_tools(true);
  // Must be fatal, because the loop uses the same index for both lists.
  ASSERT_EQ(tools.size(), required.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const Json& tool = tools[i];
    EXPECT_EQ(tool.at("type"), "function");
    EXPECT_FALSE(tool.at("function").at("description").get<std::string>().empty());
    const Json& parameters = tool.at("function").at("parameters");
    EXPECT_EQ(parameters.at("type"), "object");
    // In JSON Schema this forbids fields that are not declared under properties, so an argument
    // invented by the model does not satisfy the schema.
    EXPECT_EQ(parameters.at("additionalProperties"), false);
    EXPECT_EQ(parameters.at("required").get<std::vector<std::string>>(), required[i]) << i;
    // Every required field is described, and nothing else is offered.
    EXPECT_EQ(parameters.at("properties").size(), required[i].size()) << i;
    for (const std::string& field : required[i]) {
      EXPECT_TRUE(parameters.at("properties").contains(field)) << field;
    }
  }
  // Index 3 is research_codebase. Its limits allow one to five questions, so an empty list and a
  // list of six both fall outside the schema.
  const Json& research = tools[3].at("function").at("parameters").at("properties").at("codebase_understanding_queries");
  EXPECT_EQ(research.at("maxItems"), 5);
  EXPECT_EQ(research.at("minItems"), 1);
  // Compared as a whole object, so an extra keyword on the items fails as well as a changed one.
  // The minimum length rules out an empty question inside a list that is otherwise long enough.
  EXPECT_EQ(research.at("items"), (Json{{"type", "string"}, {"minLength", 1}}));
  const Json& instructions =
      tools[0].at("function").at("parameters").at("properties").at("instructions_to_coding_agent_this_turn");
  // Being required does not stop a field from being an empty string; the minimum length does.
  EXPECT_EQ(instructions.at("minLength"), 1);
}

// Compares the descriptions carried by the tool schemas. They are worded separately from the
// bullets in the AVAILABLE TOOLS section, so a change of meaning has to be made in both places.
TEST(WakeToolCatalogue, DescriptionsByteForByte) {
  // In the order of tavrin_tools(true), matched by index in the first loop below.
  const std::vector<std::string> tools = {
      "Next mutation for the coding agent. Sets CURRENT VERSIONS this turn: existing_files_to_edit (already on disk) "
      "then new_files_to_create (architecture writes each missing path empty so it exists, then seats it last). Paths "
      "not listed are dropped. Both lists empty clears CURRENT VERSIONS. Sends instructions_to_coding_agent_this_turn "
      "as prose guidance. You do not write code. Call once this turn. If no mutations remain and Outcome Intent is "
      "delivered, call mark_outcome_as_fully_delivered only.",
      "Seal known paths into CURRENT VERSIONS one page at a time (not multi-file research). Same path again appends "
      "the next page until FILE COMPLETE. Skip paths already complete. Private prep; does not message coding.",
      "Search the workspace for literal strings (filename fragments, symbols, phrases). Returns a locator map. Use for "
      "quick discovery before inspect_file, not for answering open research questions across many files. Private "
      "prep; does not message coding.",
      "Answer specific workspace questions via parallel WorkspaceResearchAgents. Each string in "
      "codebase_understanding_queries is one agent brief. Agents run in parallel and return answers together. Use "
      "when a question needs multi-file research (roughly 3+ files), not for looking up a couple known paths (use "
      "inspect_file / search_repo for that). Private prep; does not message coding. Holds until reports are ready.",
      "Mark the Outcome Intent as fully delivered. Does not message coding. Invalid in the same turn as "
      "files_to_pass_coding_agent_this_turn; that handoff wins and this close is ignored.",
      "Need a human decision; kills the entire job. Does not message coding. Invalid in the same turn as "
      "files_to_pass_coding_agent_this_turn; that handoff wins and blocked is ignored.",
  };
  // tool index, field, description
  const std::vector<std::tuple<std::size_t, std::string, std::string>> fields = {
      {0, "existing_files_to_edit",
       "Workspace-relative paths already on disk to seat first in CURRENT VERSIONS (map form /src/... or src/...)."},
      {0, "new_files_to_create",
       "Exact new workspace-relative paths the coding agent should work in. Architecture writes each missing path as "
       "an empty file, then seats them last in CURRENT VERSIONS so they do not break the prompt-cache prefix."},
      {0, "instructions_to_coding_agent_this_turn",
       "Prose guidance for the coding agent: the next mutation in those files. You do not write code. Required. Do not "
       "put this in the default content field."},
      {1, "paths", "Workspace-relative paths to read and seal (map form /src/... or src/...)."},
      {2, "queries", "Literal strings to search the repo for."},
      {3, "codebase_understanding_queries",
       "One specific workspace question per WorkspaceResearchAgent (parallel). Answers return together."},
      {4, "summary", "What was delivered."},
      {5, "summary", "Short status for the receipt."},
      {5, "blocker", "What human decision is required."},
  };
  const auto offered = tavrin_tools(true);
  // Guards both loops: the first reads offered by position, and the second uses the indexes 0 to 5
  // from the table.
  ASSERT_EQ(offered.size(), tools.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(offered[i].at("function").at("description"), tools[i]) << i;
  }
  for (const auto& [index, field, description] : fields) {
    EXPECT_EQ(offered[index].at("function").at("parameters").at("properties").at(field).at("description"),
              description)
        << field;
  }
}

// Runs each name through the three predicates and the renaming. All four ignore surrounding
// whitespace but respect case: " blocked " closes the job while "Blocked" is an unknown name.
TEST(WakeToolCatalogue, NamePredicatesTable) {
  struct Case {
    std::string name;
    // True for the two tools that end the job, one as delivered and one as blocked.
    bool close;
    // True for the three tools that look into the workspace. research_codebase is recognised under
    // its underscore and its dotted spelling.
    bool lookup;
    // The lookup tools plus the handoff to the coding agent. In this table a name that closes the
    // job is not a workspace tool.
    bool workspace;
    // The trimmed name, with research_codebase turned into "research.codebase". A name already in
    // that form stays as it is, so applying the renaming twice does no harm, and an unknown name
    // such as "Inspect_File" passes through unchanged instead of being rejected.
    std::string house;
  };
  // Each name is trimmed before it is compared: " research.codebase\n" answers like
  // "research_codebase", and "search_repo " like the bare name.
  const std::vector<Case> cases = {
      {" blocked ", true, false, false, "blocked"},
      {"Blocked", false, false, false, "Blocked"},
      {"mark_outcome_as_fully_delivered", true, false, false, "mark_outcome_as_fully_delivered"},
      {"research_codebase", false, true, true, "research.codebase"},
      {" research.codebase\n", false, true, true, "research.codebase"},
      {"inspect_file", false, true, true, "inspect_file"},
      {"search_repo ", false, true, true, "search_repo"},
      {"files_to_pass_coding_agent_this_turn", false, false, true, "files_to_pass_coding_agent_this_turn"},
      {"Inspect_File", false, false, false, "Inspect_File"},
      {"", false, false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_close_tool(c.name), c.close) << c.name;
    EXPECT_EQ(is_lookup_tool(c.name), c.lookup) << c.name;
    EXPECT_EQ(is_workspace_tool(c.name), c.workspace) << c.name;
    EXPECT_EQ(house_tool_name(c.name), c.house) << c.name;
  }
}

// Two things can bring the lookup tools in: source files found in a workspace that is not a new
// build, or a handoff already made in this session. The second overrides whatever the receipt
// says.
TEST(WakeToolCatalogue, LookupToolsOfferTable) {
  // Builds a session holding nothing but the given turns, taken by value so that they can be moved
  // in.
  const auto session_of = [](std::vector<TavrinTurn> turns) {
    TavrinSession session;
    session.turns = std::move(turns);
    return session;
  };
  // Both parameters are bool and easy to swap: the first says that source files were found, the
  // second that this is a new build in an empty repo.
  const auto prep_of = [](bool had_sources, bool building_new) {
    PrepReceipt prep;
    prep.workspace_had_source_files = had_sources;
    prep.building_new_in_empty_repo = building_new;
    return prep;
  };
  struct Case {
    std::string name;
    TavrinSession session;
    PrepReceipt prep;
    bool expected;
  };
  // The second row shows that the new build flag beats found sources. In the fourth, a reply from
  // the coding agent and a blank "user" turn do not count as a handoff. In the last, " user " is
  // trimmed and its text is not blank, so the answer is true although both receipt values speak
  // against it.
  const std::vector<Case> cases = {
      {"existing sources", {}, prep_of(true, false), true},
      {"new build in an empty repo", {}, prep_of(true, true), false},
      {"no sources", {}, prep_of(false, false), false},
      {"only replies and blank orchestrator turns",
       session_of({TavrinTurn{"assistant", "did it", "a"}, TavrinTurn{"user", "  \n", "a"}}), prep_of(false, false),
       false},
      {"after the first handoff", session_of({TavrinTurn{" user ", "build the cart", {}}}), prep_of(false, true),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(include_lookup_tools(c.session, c.prep), c.expected) << c.name;
  }
}

}  // namespace
