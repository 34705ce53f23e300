/*
 * Answers the orchestrator's tool calls against the folder bound to a chat. The dispatcher at the
 * end picks a branch by tool name: search and research are prepared here, while file inspection
 * and the coding handoff go to inspect_seating. Search and research both trim the thread id, fetch
 * the lane host from the application state and resolve the chat's binding before they touch files,
 * and an error at one of these steps ends the call. Content search differs in that its failures
 * become report text.
 */
#include "tavrin_host/workspace_tools/workspace_tools.hpp"

#include <algorithm>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/map/lane_map.hpp"
#include "code_index/tools/run_tool.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"
#include "house_tools/side_calls/side_call_ledger.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "tavrin_host/inspect_seating/inspect_cv.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"
#include "workspace_files/tree/tree.hpp"

namespace tavrin_host::workspace_tools {

using platform::Json;
using tavrin::backend::BackendModelConfig;
using tavrin::backend::TavrinWorkspaceToolResult;

namespace {

constexpr std::size_t MAX_SEARCH_STRINGS = 8;
constexpr std::size_t MAX_PATH_HITS = 20;
constexpr std::string_view SEARCH_RUN_ID = "host:prep_search";
constexpr std::string_view RESEARCH_RUN_PREFIX = "tavrin-research:";

// Fills only the first "{}" and returns a pattern without one unchanged. The inserted value is not
// scanned, so a tool name that itself holds "{}" goes in as it is.
std::string with_placeholder(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The first present key's array (a second spelling is looked up only when
// the first key is absent), its string elements trimmed, blanks dropped.
std::vector<std::string> tool_string_list(const Json& args, std::string_view key, std::string_view alias) {
  const Json* list = args.is_object() ? platform::find_member(args, key) : nullptr;
  // A key that is present with the wrong type still blocks the alias: "paths" given as a string
  // yields an empty list even if "Paths" holds an array.
  if (list == nullptr && args.is_object()) list = platform::find_member(args, alias);
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_string()) continue;
    const std::string_view text = platform::text::trim(element.get_ref<const std::string&>());
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

// Accepts the coverage under either spelling, but only as an object. Anything else counts as not
// given, so a malformed value doesn't fail the call.
std::optional<Json> host_path_coverage(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  const Json* coverage = platform::find_member(args, "hostPathCoverage");
  if (coverage == nullptr) coverage = platform::find_member(args, "host_path_coverage");
  if (coverage == nullptr || !coverage->is_object()) return std::nullopt;
  return *coverage;
}

std::shared_ptr<chat_lanes::ChatLaneHost> lane_host_of(const app_shell::AppHandle& app) {
  return app.get<chat_lanes::ChatLaneHost>();
}

// The tree builder takes such rules as input, but only node paths, kinds and children are read
// here, so every path gets the same answer.
class NoLineCounts final : public workspace_files::tree::LargestCodeFileRules {
 public:
  bool is_largest_code_file_path(std::string_view) const override { return false; }
};

// Every file of the tree, depth first, as "src/a.ts" (relative, no leading
// "/"), after the user's AI file policy: hidden files are never named.
void collect_file_paths(const std::vector<workspace_files::tree::WorkspaceTreeNode>& nodes,
                        std::vector<std::string>& out) {
  for (const auto& node : nodes) {
    if (!node.is_directory) {
      std::string_view path = platform::text::trim(node.path);
      while (path.starts_with('/')) path.remove_prefix(1);
      if (!path.empty()) out.emplace_back(path);
    }
    if (node.children) collect_file_paths(*node.children, out);
  }
}

// The policy is loaded for the same root and applied before the tree is flattened, so the path
// search sees only what the filter kept. Flattening first would lose the tree that the filter
// works on.
platform::Result<std::vector<std::string>> visible_files(const std::filesystem::path& root) {
  const auto& brain = code_index::tools::brain_data_folders();
  const NoLineCounts no_counts;
  auto built = VV_TRY(workspace_files::tree::build_tree_for_dir(root, "", {brain, no_counts}));
  const auto policy = workspace_files::policy::load_for_root(brain, root);
  const auto nodes = workspace_files::policy::filter_visible_tree(std::move(built.tree), policy);
  std::vector<std::string> files;
  collect_file_paths(nodes, files);
  return files;
}

// Content search and research both get their runner here, so a runner registered in the dispatch
// routes serves both. Without routes, or with routes that hold no workspace runner, each call
// makes a new code index runner.
std::shared_ptr<const house_tools::dispatch::WorkspaceToolRunner> workspace_runner(const app_shell::AppHandle& app) {
  if (const auto routes = app.get<house_tools::dispatch::DispatchRoutes>(); routes && routes->workspace) {
    return routes->workspace;
  }
  return std::make_shared<house_tools::dispatch::CodeIndexWorkspaceTools>();
}

// Returns text in every case. A missing binding or a failed tool run becomes a line of the report,
// so one query's failure leaves its path hits and the other queries standing.
std::string content_search(const app_shell::AppHandle& app, const chat_lanes::ChatLaneHost& lanes,
                           const std::string& thread_id, const std::string& query) {
  auto binding = workspace_files::paths::lane_bindings(*lanes.supervisor(), thread_id);
  if (!binding) return "Search failed: chat has no folder bind.";
  code_index::tools::RunContext context;
  context.run_id = std::string(SEARCH_RUN_ID);
  context.thread_id = thread_id;
  // The context carries the folder as text, so bytes that are not valid UTF-8 are replaced; the
  // binding passed to the runner still has the folder as it was.
  context.workspace_root = platform::text::decode_utf8_lossy(binding->main.folder);
  context.workspace_root_path = context.workspace_root;
  Json args = Json::object();
  args["query"] = query;
  auto run = workspace_runner(app)->run_tool("workspace_query", args, context, *binding);
  if (!run) return "Search failed: " + run.error();
  const std::string_view text = platform::text::trim(run->text);
  return text.empty() ? std::string("Content search: (no hits)") : std::string(text);
}

}  // namespace

// The first spelling and its position are kept: {" Foo ", "foo", "", "bar"} gives {"Foo", "bar"}.
// Blanks and repeats are skipped before the size check, so they use up none of the 8 places.
std::vector<std::string> clean_queries(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  std::vector<std::string> folded;
  for (const auto& one : raw) {
    const std::string_view text = platform::text::trim(one);
    if (text.empty()) continue;
    std::string key = platform::text::ascii_lower(text);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    out.emplace_back(text);
    if (out.size() == MAX_SEARCH_STRINGS) break;
  }
  return out;
}

platform::Result<std::vector<std::string>> visible_workspace_files(const std::filesystem::path& root) {
  return visible_files(root);
}

platform::Result<std::pair<std::string, std::vector<std::string>>> search_repo_for_strings(
    const app_shell::AppHandle& app, std::string_view thread_text, const std::vector<std::string>& raw) {
  const std::vector<std::string> queries = clean_queries(raw);
  // Checked before the thread id, so a call without usable strings succeeds with an empty report
  // even when no chat is given. The dispatcher turns that empty report into its own message.
  if (queries.empty()) return std::pair<std::string, std::vector<std::string>>{};
  const std::string thread_id(platform::text::trim(thread_text));
  if (thread_id.empty()) return platform::fail(std::string(REPO_SEARCH_NEEDS_THREAD_TEXT));
  const auto lanes = lane_host_of(app);
  if (!lanes) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  const auto binding = VV_TRY(workspace_files::paths::lane_bindings(*lanes->supervisor(), thread_id));
  // Listed once and shared by all queries, so the tree isn't walked again for each. An error here
  // fails the whole search.
  const std::vector<std::string> files = VV_TRY(visible_files(binding.main.folder));

  std::vector<std::string> unique_hits;
  std::vector<std::string> seen;
  std::string blocks;
  for (const auto& query : queries) {
    const std::string key = platform::text::ascii_lower(query);
    std::vector<std::string> hits;
    for (const auto& file : files) {
      // The cap applies to each query and keeps the first 20 matches in tree order. With 8 queries
      // the combined list can therefore hold up to 160 paths.
      if (hits.size() == MAX_PATH_HITS) break;
      if (platform::text::ascii_lower(file).find(key) != std::string::npos) hits.push_back(file);
    }
    for (const auto& hit : hits) {
      std::string folded = platform::text::ascii_lower(hit);
      // A path found by an earlier query is skipped in the combined list only; the current query's
      // block still shows it.
      if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
      seen.push_back(std::move(folded));
      unique_hits.push_back(hit);
    }
    std::string block = "### " + query + "\n";
    if (hits.empty()) {
      block += "Path hits: (none)";
    } else {
      block += "Path hits:";
      for (const auto& hit : hits) block += "\n- " + hit;
    }
    block += "\n\n" + content_search(app, *lanes, thread_id, query);
    // Added before each block but the first, so the report doesn't end with a separator.
    if (!blocks.empty()) blocks += house_tools::research::SECTION_SEPARATOR;
    blocks += block;
  }
  std::string report =
      "\u2501\u2501\u2501 SEARCH REPO FOR STRINGS \u2501\u2501\u2501\n"
      "Architecture ran these searches. Path hits are sealed into CURRENT VERSIONS when inspectable.\n\n" +
      blocks;
  return std::pair{std::move(report), std::move(unique_hits)};
}

// Needs a model name plus a key or an endpoint: a blank key with an endpoint set passes, a blank
// key without one fails. The kind only shapes the error text.
platform::Result<house_tools::research::ResearchLlm> research_llm(const std::optional<BackendModelConfig>& model,
                                                                  std::string_view thread_id, std::string_view kind) {
  if (!model) return platform::fail("Tavrin " + std::string(kind) + " research requires a backend model.");
  house_tools::research::ResearchLlm llm;
  llm.api_key = model->api_key;
  llm.model = model->model;
  llm.endpoint = model->endpoint;
  llm.thread_id = std::string(thread_id);
  const bool has_model = !platform::text::trim(model->model).empty();
  const bool has_key = !platform::text::trim(model->api_key).empty();
  const bool has_endpoint = model->endpoint && !platform::text::trim(*model->endpoint).empty();
  if (!has_model || (!has_key && !has_endpoint)) {
    return platform::fail("Tavrin " + std::string(kind) + " research requires a runnable model.");
  }
  return llm;
}

platform::Result<std::string> codebase_research_from_args(const app_shell::AppHandle& app,
                                                          std::string_view thread_text, const Json& arguments,
                                                          const platform::runtime::CancellationToken& work,
                                                          const std::optional<BackendModelConfig>& model) {
  const std::vector<std::string> asked = house_tools::research::codebase_questions_from_args(arguments);
  // Tested before the model, chat and map, so a cancelled operation gets the cancelled text and
  // not a complaint about its settings. The research run receives the same token for cancellation
  // later on.
  if (work.is_cancelled()) return platform::fail(std::string(house_tools::research::RESEARCH_CANCELLED_TEXT));
  const auto llm = VV_TRY(research_llm(model, thread_text, "codebase"));
  const std::string thread_id(platform::text::trim(thread_text));
  if (thread_id.empty()) return platform::fail(std::string(RESEARCH_NEEDS_THREAD_TEXT));
  const auto lanes = lane_host_of(app);
  if (!lanes) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  const auto binding = VV_TRY(workspace_files::paths::lane_bindings(*lanes->supervisor(), thread_id));

  // Asked again without regard to case, so one question is never run twice.
  std::vector<std::string> questions;
  // Holds the lower-case keys for comparison, while the first spelling is what gets asked. Unlike
  // in clean_queries, the number of entries is not limited here.
  std::vector<std::string> folded;
  for (const auto& one : asked) {
    const std::string_view text = platform::text::trim(one);
    if (text.empty()) continue;
    std::string key = platform::text::ascii_lower(text);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    questions.emplace_back(text);
  }
  // Comes before the map is minted, so arguments that hold only blank questions cost no map and no
  // run.
  if (questions.empty()) return platform::fail(std::string(house_tools::research::NO_QUESTION_TEXT));

  code_index::tools::RunContext context;
  // For the chat "t1" the run id is "tavrin-research:t1", so repeated research in one chat carries
  // the same id.
  context.run_id = std::string(RESEARCH_RUN_PREFIX) + thread_id;
  context.thread_id = thread_id;
  const auto map = VV_TRY(code_index::map::mint_lane_workspace_map(lanes->supervisor().get(), thread_id, ""));
  const house_tools::research::ResearchTools tools{workspace_runner(app),
                                                   &host_chat_turn::side_calls::mint_structured_side_call_trace};
  // Made anew for each call, so nothing recorded in it carries over to a later one.
  house_tools::side_calls::SideCallLedger ledger;
  return house_tools::research::run_codebase_research_questions(tools, questions, llm, work, context, binding,
                                                                map.folder_tree, ledger);
}

// Tool names are matched exactly after trimming, case included. An error from a branch's helper is
// returned as it is, and the partly filled result is dropped.
platform::Result<TavrinWorkspaceToolResult> run_tavrin_workspace_tool(
    const app_shell::AppHandle& app, const std::string& /*job_id*/, const std::string& thread_id,
    const std::string& tool_name, const Json& arguments, const std::string& /*tool_call_id*/,
    const BackendModelConfig& model, const platform::runtime::CancellationToken& work) {
  const std::string name(platform::text::trim(tool_name));
  // Coverage and paths are read up front, though only inspect_file uses them. Absent or malformed
  // values come out empty, so reading them can't fail another tool's call.
  const std::optional<Json> coverage = host_path_coverage(arguments);
  const std::vector<std::string> paths = tool_string_list(arguments, "paths", "Paths");

  TavrinWorkspaceToolResult result;
  if (name == "search_repo") {
    const auto queries = tool_string_list(arguments, "queries", "Queries");
    // The combined path hits are not passed on; this tool answers with the report text alone.
    auto [text, hits] = VV_TRY(search_repo_for_strings(app, thread_id, queries));
    result.text = platform::text::trim(text).empty() ? std::string(NO_SEARCH_STRINGS_TEXT) : std::move(text);
    return result;
  }
  if (name == "inspect_file") {
    auto answer = VV_TRY(inspect_seating::inspect_file_tool_result(app, thread_id, paths, coverage));
    result.text = std::move(answer.text);
    result.deposit_blocks = std::move(answer.blocks);
    return result;
  }
  if (name == "research.codebase" || name == "research_codebase") {
    result.text = VV_TRY(codebase_research_from_args(app, thread_id, arguments, work, model));
    return result;
  }
  if (name == "files_to_pass_coding_agent_this_turn") {
    const auto lists = inspect_seating::files_to_pass_lists_from_args(arguments);
    auto answer = VV_TRY(inspect_seating::files_to_pass_tool_result(app, thread_id, lists.existing, lists.created));
    result.text = std::move(answer.text);
    result.deposit_blocks = std::move(answer.blocks);
    // Only this branch hands back the carried paths and whether nothing was carried; the others
    // leave both fields at their defaults.
    result.paths = std::move(answer.carried);
    result.cleared = answer.nothing_carried;
    return result;
  }
  // A name that is blank after trimming gives "Unknown Tavrin workspace tool: (empty)", so the
  // message never ends in nothing.
  return platform::fail(with_placeholder(UNKNOWN_TOOL_TEXT, name.empty() ? "(empty)" : name));
}

}  // namespace tavrin_host::workspace_tools
