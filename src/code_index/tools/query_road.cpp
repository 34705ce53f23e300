/*
 * Answers a keyword query with a ranked list of workspace files, as text for the reader and as a
 * JSON observation. The arguments are reduced to one query string, the index ranks files for it,
 * and the folder's file policy then drops hidden ones. What remains decides the shape of the
 * answer: exactly one file is also inspected and its blocks returned, while none or several give
 * just the list. A failed index lookup, ranking or inspection ends the call with that error.
 */
#include "code_index/inspect/file_inspection.hpp"
#include "code_index/ranking/ranked_files.hpp"
#include "code_index/tools/run_tool.hpp"
#include "code_index/tools/tool_args.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace code_index::tools {

namespace {

using platform::Json;

constexpr std::string_view QUERY_KIND = "workspace.query";
constexpr std::string_view QUERY_SOURCE = "concern_bm25";
// Applied by the ranking, before the policy filter, so fewer files can be shown even when more
// would have matched.
constexpr std::size_t QUERY_FILE_LIMIT = 40;

// "query" is read only when "queries" yields nothing, so the two are never combined. A blank
// "query" adds nothing, and the empty result is what the caller tests for. For example, "queries"
// of "parse" and "tree" gives "parse tree".
std::string query_text_of(const Json& args) {
  auto queries = collect_string_array(args, "queries");
  if (queries.empty()) {
    if (const Json* query = platform::find_member(args, "query")) {
      if (auto text = json_to_string(*query)) {
        std::string trimmed(platform::text::trim(*text));
        if (!trimmed.empty()) queries.push_back(std::move(trimmed));
      }
    }
  }
  return platform::text::join(queries, " ");
}

std::vector<ranking::QueryMatchFile> visible_matches(std::vector<ranking::QueryMatchFile> matches,
                                                     const workspace_files::policy::AiFilePolicy& policy) {
  // An unreadable policy hides every file: without its list, nothing can be shown to be allowed.
  std::erase_if(matches, [&](const ranking::QueryMatchFile& file) {
    return policy.unreadable || workspace_files::policy::matches_policy_path(file.path, policy.hidden_paths);
  });
  return matches;
}

std::string best_matches_text(const std::vector<ranking::QueryMatchFile>& files, std::uint64_t searched) {
  std::vector<std::string> lines{"\u2501\u2501\u2501 BEST MATCHES \u2501\u2501\u2501"};
  for (const auto& file : files) {
    const std::string shown = platform::text::escape_name(file.path);
    lines.push_back(file.line_count ? shown + " (Lines: " + std::to_string(*file.line_count) + ")" : shown);
  }
  if (files.empty()) {
    // The searched count tells a query that matched nothing from an index that holds nothing.
    lines.emplace_back(searched > 0 ? "No ranked files for these keywords." : "Workspace index has no source files.");
  }
  lines.emplace_back("\u2501\u2501\u2501 END BEST MATCHES \u2501\u2501\u2501");
  lines.emplace_back("Use workspace.read_files on paths to load bodies.");
  return platform::text::join(lines, "\n");
}

bool has_blocks(const Json& inspection) {
  const Json* blocks = platform::find_member(inspection, "blocks");
  return blocks != nullptr && blocks->is_array() && !blocks->empty();
}

}  // namespace

platform::Result<ToolResult> run_deduzuzu_query(const Json& args, const workspace_files::paths::ChatBinding& binding) {
  const auto index = VV_TRY(folder_index_for_bound(binding.main.folder));
  const std::string query = query_text_of(args);
  if (query.empty()) {
    Json observation = Json::object();
    observation["kind"] = QUERY_KIND;
    observation["source"] = QUERY_SOURCE;
    observation["summary"] = NO_QUERY_TEXT;
    return ToolResult{.text = std::string(NO_QUERY_TEXT), .observation = std::move(observation)};
  }
  auto ranked = VV_TRY(ranking::query_files_from_concern_index(index.root, index.index_file, query, QUERY_FILE_LIMIT));
  const auto policy = workspace_files::policy::load_for_root(brain_data_folders(), index.root);
  // Moves out just the match list; the counts in `ranked` are still read below. Filtering comes
  // before the single-match test, so a hidden file is neither listed nor inspected.
  const auto files = visible_matches(std::move(ranked.matches), policy);

  Json paths = Json::array();
  for (const auto& file : files) paths.push_back(platform::text::escape_name(file.path));
  Json observation = Json::object();
  observation["kind"] = QUERY_KIND;
  observation["matchCount"] = files.size();
  observation["matchUnitCount"] = 0;
  observation["noProgress"] = files.empty();
  observation["paths"] = std::move(paths);
  observation["peripheryCount"] = ranked.periphery_count;
  observation["searchedFileCount"] = ranked.searched_file_count;
  observation["source"] = QUERY_SOURCE;
  observation["summary"] = std::to_string(files.size()) + " best match" + (files.size() == 1 ? "" : "es") + ".";
  ToolResult result;
  result.text = best_matches_text(files, ranked.searched_file_count);
  // A copy, because `observation` is extended below when the single match has blocks; the returns
  // before that point hand back this plain list.
  result.observation = observation;
  if (files.size() != 1) return result;

  // The stored path, not the escaped one, is what the inspection looks up; escaping is for
  // display.
  const std::string& path = files.front().path;
  const std::string root_text = index.root.string();
  Json inspection = VV_TRY(inspect::inspect_file(index.index_file, path, index.root, root_text));
  if (!has_blocks(inspection)) return result;
  // Dumping the query as JSON adds the quotes and escapes any quote or line break inside it, so
  // the heading stays on one line.
  const std::string quoted = platform::dump_compact(Json(query));
  const Json* text = platform::find_member(inspection, "text");
  if (text != nullptr && text->is_string() && !platform::text::is_blank(text->get<std::string>())) {
    result.text = "Result: 1 match for " + quoted + ".\n" + std::string(platform::text::trim(text->get<std::string>()));
  } else {
    result.text = "Result: 1 match for " + quoted + ".\nFILE INSPECTED: `" + platform::text::escape_name(path) + "`.";
  }
  const Json* context_blocks = platform::find_member(inspection, "contextBlocks");
  observation["blocks"] = inspection["blocks"];
  observation["contentsIncluded"] = true;
  observation["contextBlocks"] =
      context_blocks != nullptr && context_blocks->is_array() ? *context_blocks : Json::array();
  observation["singleMatchInspected"] = true;
  observation["summary"] = "1 match; inspected `" + platform::text::escape_name(path) + "`.";
  // Moved last: `context_blocks` points into `inspection`, and its blocks are copied out above.
  observation["inspections"] = Json::array({std::move(inspection)});
  result.observation = std::move(observation);
  return result;
}

}  // namespace code_index::tools
