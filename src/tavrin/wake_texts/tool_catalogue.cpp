/*
 * Defines what the model is told about its tools and how its calls are recognised afterwards. The
 * builders nest three layers: field schemas go into object_schema, whose result function_tool
 * wraps in the request envelope. tavrin_tools and tavrin_tools_system_section each take an
 * include_lookup flag, and a wake has to give both the same value or the prompt would describe
 * tools that are not offered. The TOOL_ constants drive the definitions and the predicates, while
 * the prose repeats the names as plain text, so a rename touches both.
 */
#include "tavrin/wake_texts/tool_catalogue.hpp"

#include <utility>

#include "platform/text/trim.hpp"

namespace tavrin::wake_texts {

namespace {

using platform::Json;

// The minimum tells the model whether an empty list is acceptable: the handoff's two path lists
// pass 0, while the paths to inspect and the search queries pass 1.
Json string_array(std::string_view description, int min_items) {
  return Json{{"type", "array"}, {"minItems", min_items}, {"items", {{"type", "string"}}}, {"description", description}};
}

Json string_field(std::string_view description) { return Json{{"type", "string"}, {"description", description}}; }

// With additionalProperties false, a schema built here admits no key outside properties. Names in
// required have to match keys in properties exactly; nothing here compares the two.
Json object_schema(Json properties, std::vector<std::string> required) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"properties", std::move(properties)},
              {"required", std::move(required)}};
}

// Declared ahead of its definition because the tool builders below call it.
Json function_tool(std::string_view name, std::string_view description, Json parameters);

Json handoff_tool() {
  Json instructions = string_field(
      "Prose guidance for the coding agent: the next mutation in those files. You do not write code. Required. Do "
      "not put this in the default content field.");
  // Added afterwards since string_field has no parameter for it. It rules out the empty string,
  // not a text made of blanks.
  instructions["minLength"] = 1;
  // These keys are a contract with the code that reads the call:
  // instructions_to_coding_agent_this_turn_from_args looks up the third by this exact name.
  // Renaming it here alone would make that function fall back to "message", or to the empty text.
  Json properties = {
      {"existing_files_to_edit",
       string_array("Workspace-relative paths already on disk to seat first in CURRENT VERSIONS (map form /src/... or "
                    "src/...).",
                    0)},
      {"new_files_to_create",
       string_array("Exact new workspace-relative paths the coding agent should work in. Architecture writes each "
                    "missing path as an empty file, then seats them last in CURRENT VERSIONS so they do not break the "
                    "prompt-cache prefix.",
                    0)},
      {"instructions_to_coding_agent_this_turn", std::move(instructions)},
  };
  // All three keys are required while both lists may be empty, so the model has to state an empty
  // list outright; the description gives two empty lists the meaning of clearing CURRENT VERSIONS.
  return function_tool(
      TOOL_HANDOFF,
      "Next mutation for the coding agent. Sets CURRENT VERSIONS this turn: existing_files_to_edit (already on disk) "
      "then new_files_to_create (architecture writes each missing path empty so it exists, then seats it last). Paths "
      "not listed are dropped. Both lists empty clears CURRENT VERSIONS. Sends instructions_to_coding_agent_this_turn "
      "as prose guidance. You do not write code. Call once this turn. If no mutations remain and Outcome Intent is "
      "delivered, call mark_outcome_as_fully_delivered only.",
      object_schema(std::move(properties),
                    {"existing_files_to_edit", "new_files_to_create", "instructions_to_coding_agent_this_turn"}));
}

Json inspect_file_tool() {
  return function_tool(
      TOOL_INSPECT_FILE,
      "Seal known paths into CURRENT VERSIONS one page at a time (not multi-file research). Same path again appends "
      "the next page until FILE COMPLETE. Skip paths already complete. Private prep; does not message coding.",
      object_schema(
          {{"paths", string_array("Workspace-relative paths to read and seal (map form /src/... or src/...).", 1)}},
          {"paths"}));
}

Json search_repo_tool() {
  return function_tool(
      TOOL_SEARCH_REPO,
      "Search the workspace for literal strings (filename fragments, symbols, phrases). Returns a locator map. Use for "
      "quick discovery before inspect_file, not for answering open research questions across many files. Private "
      "prep; does not message coding.",
      object_schema({{"queries", string_array("Literal strings to search the repo for.", 1)}}, {"queries"}));
}

Json research_codebase_tool() {
  // Written out by hand because string_array sets neither an upper bound nor a rule for its items:
  // between 1 and 5 questions, none of them an empty string.
  Json queries = {
      {"type", "array"},
      {"minItems", 1},
      {"maxItems", 5},
      {"items", {{"type", "string"}, {"minLength", 1}}},
      {"description",
       "One specific workspace question per WorkspaceResearchAgent (parallel). Answers return together."},
  };
  return function_tool(
      TOOL_RESEARCH_CODEBASE,
      "Answer specific workspace questions via parallel WorkspaceResearchAgents. Each string in "
      "codebase_understanding_queries is one agent brief. Agents run in parallel and return answers together. Use "
      "when a question needs multi-file research (roughly 3+ files), not for looking up a couple known paths (use "
      "inspect_file / search_repo for that). Private prep; does not message coding. Holds until reports are ready.",
      object_schema({{"codebase_understanding_queries", std::move(queries)}}, {"codebase_understanding_queries"}));
}

// The precedence of a handoff over this close is told to the model as text; is_close_tool merely
// classifies names and does not apply it.
Json mark_delivered_tool() {
  return function_tool(TOOL_MARK_DELIVERED,
                       "Mark the Outcome Intent as fully delivered. Does not message coding. Invalid in the same turn "
                       "as files_to_pass_coding_agent_this_turn; that handoff wins and this close is ignored.",
                       object_schema({{"summary", string_field("What was delivered.")}}, {"summary"}));
}

Json blocked_tool() {
  return function_tool(TOOL_BLOCKED,
                       "Need a human decision; kills the entire job. Does not message coding. Invalid in the same turn "
                       "as files_to_pass_coding_agent_this_turn; that handoff wins and blocked is ignored.",
                       object_schema({{"summary", string_field("Short status for the receipt.")},
                                      {"blocker", string_field("What human decision is required.")}},
                                     {"summary", "blocker"}));
}

constexpr std::string_view SECTION_HEAD =
    "AVAILABLE TOOLS\n\ntool_choice is required. A tool choice is REQUIRED on every turn.\n\n";

constexpr std::string_view SECTION_ONE_AGENT =
    "You have one coding agent. Call files_to_pass_coding_agent_this_turn once this turn with existing_files_to_edit, "
    "new_files_to_create, and instructions_to_coding_agent_this_turn.\n\nIf you have mutations for the coding agent "
    "to make, you must exclusively call:\nfiles_to_pass_coding_agent_this_turn with existing_files_to_edit (paths "
    "already on disk), new_files_to_create (exact new paths; architecture writes them empty so they exist, seated "
    "last), and instructions_to_coding_agent_this_turn (prose; you do not write code).\n";

constexpr std::string_view SECTION_RESEARCH_VS_LOOKUP =
    "\nRESEARCH vs LOOKUP:\nFor looking up a couple files, call inspect_file (and search_repo for literal "
    "discovery).\nIf you want specific questions answered from the workspace that need multi-file research (roughly "
    "3+ files), call research_codebase with those questions; each question runs a parallel WorkspaceResearchAgent; "
    "they return with their answers together.\n\n";

constexpr std::string_view SECTION_HANDOFF_LINE =
    "- files_to_pass_coding_agent_this_turn: existing_files_to_edit + new_files_to_create + "
    "instructions_to_coding_agent_this_turn (next mutation only; new paths written empty and seated last; prose "
    "guidance; you do not write code)\n";

constexpr std::string_view SECTION_LOOKUP_LINES =
    "- inspect_file: seal a couple known paths not already in CURRENT VERSIONS\n- search_repo: literal string locator "
    "map\n- research_codebase: specific multi-file questions \u2192 parallel WorkspaceResearchAgents; answers return "
    "together\n";

constexpr std::string_view SECTION_CLOSE_LINES =
    "- mark_outcome_as_fully_delivered: Outcome Intent delivered; no further mutations; summary is what was delivered "
    "(ends the job; ignored if files_to_pass handoff is in the same turn)\n- blocked: need a human decision; blocker "
    "+ summary (ends the job as undeliverable)";

// {"type": "function", "function": {"name", "description", "parameters"}};
// the parameters go in unchanged.
Json function_tool(std::string_view name, std::string_view description, Json parameters) {
  return Json{{"type", "function"},
              {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

}  // namespace

// The handoff and the two close tools are present whatever the flag, so a wake without lookups can
// still send work or end the job.
std::vector<Json> tavrin_tools(bool include_lookup) {
  std::vector<Json> tools;
  tools.push_back(handoff_tool());
  if (include_lookup) {
    tools.push_back(inspect_file_tool());
    tools.push_back(search_repo_tool());
    tools.push_back(research_codebase_tool());
  }
  tools.push_back(mark_delivered_tool());
  tools.push_back(blocked_tool());
  return tools;
}

bool is_close_tool(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  return trimmed == TOOL_BLOCKED || trimmed == TOOL_MARK_DELIVERED;
}

// Accepts both spellings of the research tool, although tavrin_tools offers just the underscore
// one, so a name already passed through house_tool_name is still recognised.
bool is_lookup_tool(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  return trimmed == TOOL_SEARCH_REPO || trimmed == TOOL_INSPECT_FILE || trimmed == TOOL_RESEARCH_CODEBASE ||
         trimmed == TOOL_RESEARCH_CODEBASE_HOUSE;
}

// Close tools and unknown names both give false, so false does not mean that the call ends the
// job; is_close_tool answers that.
bool is_workspace_tool(std::string_view name) {
  return is_lookup_tool(name) || platform::text::trim(name) == TOOL_HANDOFF;
}

// Applying it twice changes nothing: "research_codebase" becomes "research.codebase", which maps
// to itself. Unknown names pass through, so a returned name is no proof that the tool exists.
std::string house_tool_name(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed == TOOL_RESEARCH_CODEBASE || trimmed == TOOL_RESEARCH_CODEBASE_HOUSE) {
    return std::string(TOOL_RESEARCH_CODEBASE_HOUSE);
  }
  return std::string(trimmed);
}

bool include_lookup_tools(const session::TavrinSession& session, const prep::PrepReceipt& prep) {
  // Existing sources alone do not settle it: with both flags true, the answer depends on the turns
  // below.
  if (prep.workspace_had_source_files && !prep.building_new_in_empty_repo) return true;
  for (const session::TavrinTurn& turn : session.turns) {
    // One matching turn is enough, so an early wake of a new build can lack the lookup tools and a
    // later one have them. Turns with blank content do not count.
    if (platform::text::trim(turn.role) == session::ROLE_USER && !platform::text::is_blank(turn.content)) return true;
  }
  return false;
}

std::string tavrin_tools_system_section(bool include_lookup) {
  std::string out;
  out += SECTION_HEAD;
  out += SECTION_ONE_AGENT;
  // Without the research text a single line break takes its place, so either way a blank line
  // separates the previous section from the list of tools.
  out += include_lookup ? SECTION_RESEARCH_VS_LOOKUP : std::string_view("\n");
  out += SECTION_HANDOFF_LINE;
  if (include_lookup) out += SECTION_LOOKUP_LINES;
  out += SECTION_CLOSE_LINES;
  return out;
}

}  // namespace tavrin::wake_texts
