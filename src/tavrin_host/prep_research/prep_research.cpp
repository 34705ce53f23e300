/*
 * Turns the paths and search strings a preparation names into a report text, a list of hits and a
 * short list of paths to seat, and composes the final summary. run_prep_path_research cleans its
 * input first, then resolves the chat's folder through bindings_for, lists its files and searches
 * them. Hits and named paths pass through clean_paths_to_read together, so one limit and one
 * duplicate check cover both. compose_prep_summary joins that text with the outcomes of the web
 * and codebase research, which are passed in already finished.
 */
#include "tavrin_host/prep_research/prep_research.hpp"

#include <algorithm>
#include <system_error>

#include "chat_lanes/chat_lane_host.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/workspace_tools/workspace_tools.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/texts.hpp"

namespace tavrin_host::prep_research {

using platform::Json;

namespace {

using workspace_files::paths::fill_placeholders;

void add_section(std::string& out, std::string_view section) {
  if (!out.empty()) out += SECTION_SEPARATOR;
  out += section;
}

std::string research_part(std::string_view heading, const platform::Result<std::string>& outcome) {
  // A failure always yields a part, even with an empty error text, while a blank success yields
  // none, so no heading stands over nothing.
  if (!outcome) return std::string(heading) + outcome.error();
  const std::string_view text = platform::text::trim(*outcome);
  if (text.empty()) return {};
  return std::string(heading) + std::string(text);
}

}  // namespace

// Keeps two lists in step: the paths as spelled and their lower-case keys for comparison. "
// \src\App.tsx " becomes "/src/App.tsx", and a later "SRC/app.tsx" is then dropped as a repeat.
std::vector<std::string> clean_paths_to_read(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  std::vector<std::string> folded;
  for (const auto& one : raw) {
    std::string path(platform::text::trim(one));
    if (path.empty()) continue;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto first = path.find_first_not_of('/');
    // Nothing but slashes names no file.
    if (first == std::string::npos) continue;
    path.erase(0, first);
    // Never a step out of the bound folder, however it is spelled.
    if (path.find("..") != std::string::npos) continue;
    std::string prep = "/" + path;
    std::string key = platform::text::ascii_lower(prep);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    out.push_back(std::move(prep));
    // Counted after the drops, so blanks and repeats do not use up places.
    if (out.size() == MAX_PATHS_TO_READ) break;
  }
  return out;
}

platform::Result<std::pair<workspace_files::paths::ChatBinding, std::filesystem::path>> bindings_for(
    const app_shell::AppHandle& app, std::string_view thread_id) {
  const auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(workspace_tools::NO_LANE_HOST_TEXT));
  auto binding = VV_TRY(workspace_files::paths::lane_bindings(*lanes->supervisor(), thread_id));
  std::filesystem::path root(binding.main.folder);
  std::error_code error;
  // The error_code overload does not throw: a missing or unreadable folder reads as not a
  // directory and ends in the same failure text.
  if (!std::filesystem::is_directory(root, error)) {
    return platform::fail(fill_placeholders(NOT_A_DIRECTORY_TEXT, {binding.chat_id, binding.main.folder}));
  }
  return std::pair{std::move(binding), std::move(root)};
}

platform::Result<PrepPathResearchResult> run_prep_path_research(const app_shell::AppHandle& app,
                                                                std::string_view thread_text,
                                                                const std::vector<std::string>& paths_to_read,
                                                                const std::vector<std::string>& search_strings) {
  std::vector<std::string> paths = clean_paths_to_read(paths_to_read);
  const std::vector<std::string> queries = workspace_tools::clean_queries(search_strings);
  const std::string thread_id(platform::text::trim(thread_text));
  PrepPathResearchResult nothing{std::string(NOTHING_TO_READ_TEXT), {}, {}};
  // Comes before the thread check, so a call with nothing to do succeeds even without a thread id.
  if (paths.empty() && queries.empty()) return nothing;
  if (thread_id.empty()) return platform::fail(std::string(PREP_NEEDS_THREAD_TEXT));

  const auto [binding, root] = VV_TRY(bindings_for(app, thread_id));
  const std::vector<std::string> files = VV_TRY(workspace_tools::visible_workspace_files(root));
  // In a folder without visible files no named path can be seated. Search strings are still run,
  // so that their text reaches the report.
  if (files.empty()) {
    paths.clear();
    if (queries.empty()) return nothing;
  }

  std::string text;
  std::vector<std::string> hits;
  if (!queries.empty()) {
    auto [search_text, search_hits] = VV_TRY(workspace_tools::search_repo_for_strings(app, thread_id, queries));
    // A blank search text is left out, so that the completion text can take its place below.
    if (!platform::text::trim(search_text).empty()) text = std::move(search_text);
    hits = std::move(search_hits);
  }

  PrepPathResearchResult result;
  if (!files.empty()) {
    // The searches' findings come first: they are what the prep asked about.
    std::vector<std::string> wanted = hits;
    // Order decides who gets a seat: with 6 hits and 5 other valid paths, all distinct, the 6 hits
    // and the first 2 paths are kept. Cleaning also gives the hits their leading slash.
    wanted.insert(wanted.end(), paths.begin(), paths.end());
    result.seat_paths = clean_paths_to_read(wanted);
  }
  result.text = text.empty() ? std::string(PREP_COMPLETE_TEXT) : std::move(text);
  result.search_hits = std::move(hits);
  return result;
}

std::string compose_prep_summary(std::string_view path_text, const platform::Result<std::string>& web,
                                 const platform::Result<std::string>& codebase) {
  std::string out;
  // Each part is added only when it holds something, so the separator never opens the summary or
  // appears twice in a row. With a blank web result, the path text is followed directly by the
  // codebase part.
  if (const std::string_view trimmed = platform::text::trim(path_text); !trimmed.empty()) add_section(out, trimmed);
  if (auto part = research_part(WEB_HEADING, web); !part.empty()) add_section(out, part);
  if (auto part = research_part(CODEBASE_HEADING, codebase); !part.empty()) add_section(out, part);
  return out.empty() ? std::string(PREP_COMPLETE_TEXT) : out;
}

platform::Result<std::string> codebase_research(const app_shell::AppHandle& app, std::string_view thread_id,
                                                const std::vector<std::string>& questions,
                                                const platform::runtime::CancellationToken& work,
                                                const std::optional<tavrin::backend::BackendModelConfig>& model) {
  // Made an array from the start, so that an empty question list is still passed on as a list.
  Json questions_json = Json::array();
  for (const auto& question : questions) questions_json.push_back(question);
  return workspace_tools::codebase_research_from_args(app, thread_id, Json{{"queries", questions_json}}, work,
                                                      model);
}

}  // namespace tavrin_host::prep_research
