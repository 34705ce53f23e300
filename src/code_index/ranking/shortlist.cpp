/*
 * Picks the code files and style sheets most likely to matter for a text, and separately extends a
 * given list of paths with files they import. The first job ranks indexed files by BM25, splits
 * the hits into code and style sheets, gives code hits part of the places, fills the rest through
 * the import graph, then falls back to the leftover hits. The second walks the same kind of graph
 * outward from the given paths. Both work on index keys until the end and only then turn them into
 * shown paths. Each call opens the database anew and keeps no state here.
 */
#include "code_index/ranking/shortlist.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "code_index/concern/import_graph.hpp"
#include "code_index/concern/tables.hpp"
#include "code_index/concern/tokenizer.hpp"
#include "code_index/ranking/ranked_files.hpp"
#include "code_index/store/database.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/prompt_paths.hpp"

namespace code_index::ranking {

namespace {

namespace stdfs = std::filesystem;
using concern::ConcernFile;

constexpr std::size_t STYLE_LANE_LENGTH = 5;
constexpr double STYLE_PREFIX_RATIO = 0.4;
constexpr std::size_t STYLE_SEEDS = 3;
// A file with more imports than this has none of them followed, rather than its first four.
constexpr std::size_t MAX_FOLLOWED_IMPORTS = 4;
// Counted over a whole call, not for each given path.
constexpr std::size_t MAX_CLOSED_IMPORTS = 8;

// A path that cannot be checked counts as absent, so callers take their no-index answer instead of
// failing.
bool shortlist_index_present(const stdfs::path& database) {
  std::error_code error;
  return stdfs::exists(database, error) && !error;
}

// A count of zero or less means no line count is known, so none is shown.
std::optional<std::uint64_t> positive(std::int64_t value) {
  if (value <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

bool near_style(const std::string& seed, const std::string& path) {
  if (path == seed) return true;
  auto a = concern::path_parts(seed);
  auto b = concern::path_parts(path);
  if (!a.empty() && !b.empty()) {
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    // Leading parts shared, measured against the longer path: 2 shared of 5 gives 0.4 and passes,
    // 2 of 6 gives about 0.33 and does not.
    if (static_cast<double>(common) / static_cast<double>(std::max(a.size(), b.size())) >= STYLE_PREFIX_RATIO) {
      return true;
    }
  }
  auto stem_a = concern::basename_stem(seed);
  auto stem_b = concern::basename_stem(path);
  // An empty stem is found inside every string, so without these checks it would match any path.
  return !stem_a.empty() && !stem_b.empty() &&
         (stem_a == stem_b || stem_a.find(stem_b) != std::string::npos || stem_b.find(stem_a) != std::string::npos);
}

// `score_of`: a style sheet's BM25 score, 0 when it holds no word asked.
platform::Result<std::vector<LikelyRelevantFile>> style_lane_from_seed(
    const std::vector<LikelyRelevantFile>& style_hits, const std::vector<ConcernFile>& concern_files,
    const std::function<platform::Result<double>(const std::string&)>& score_of) {
  std::vector<LikelyRelevantFile> lane;
  if (style_hits.empty()) return lane;
  // Only the first style hit steers the lane; the other entries come from the concern files near
  // it, whether or not they were hits.
  const std::string& seed = style_hits.front().path;
  std::unordered_set<std::string> taken;
  for (const auto& file : concern_files) {
    if (!concern::is_style_path(file.path) || !near_style(seed, file.path)) continue;
    if (!taken.insert(file.path).second) continue;
    const double score = VV_TRY(score_of(file.path));
    lane.push_back({file.path, positive(file.line_count), score});
  }
  // Paths in the lane are unique, so the tie-break on path leaves one possible order, and the cut
  // below drops the same files each time.
  std::stable_sort(lane.begin(), lane.end(), [](const LikelyRelevantFile& a, const LikelyRelevantFile& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.path < b.path;
  });
  if (lane.size() > STYLE_LANE_LENGTH) lane.resize(STYLE_LANE_LENGTH);
  return lane;
}

}  // namespace

std::string shown_path_for_key(const std::filesystem::path& root, std::string_view key) {
  if (key.starts_with('/') && key.find('\\') != std::string_view::npos) {
    std::error_code error;
    // The leading slash is cut because joining an absolute path would replace the root. The link
    // itself is checked, not its target, so a dangling link still counts as the file.
    if (std::filesystem::exists(std::filesystem::symlink_status(root / std::string(key.substr(1)), error))) {
      return std::string(key);
    }
  }
  return workspace_files::paths::workspace_prompt_path(root, key);
}

platform::Result<ConcernShortlist> likely_relevant_from_index(const stdfs::path& root, const stdfs::path& database,
                                                              std::string_view text, std::size_t limit) {
  const std::string excerpt = triage_excerpt(text);
  ConcernShortlist shortlist;
  // With no index the answer is an empty shortlist, not an error, and the step for files named on
  // disk is not reached either.
  if (!shortlist_index_present(database)) return shortlist;
  auto connection = VV_TRY(store::open_database(database));
  const std::size_t n = effective_limit(limit);
  // Only the best files of each kind are shown or followed; a word in
  // nearly every file is then read for the few files the others bring in.
  auto ranked = VV_TRY(concern::bm25_rank_files(connection, excerpt, concern::KindKeep{n, STYLE_SEEDS}));
  // A pinned file is worth its pin wherever it shows.
  std::unordered_set<std::string_view> pinned;
  // The set holds views of the paths inside `ranked`, which must therefore stay alive and
  // unchanged while scores are asked for.
  for (const auto& hit : ranked.ranked) {
    if (hit.score == concern::PINNED_SCORE) pinned.insert(hit.path);
  }
  const auto score_of = [&](const std::string& path) -> platform::Result<double> {
    if (pinned.contains(path)) return concern::PINNED_SCORE;
    return concern::bm25_file_score(connection, ranked, path);
  };

  if (!ranked.ranked.empty()) {
    // A folder of many files matches most of them: the hits are pointed at,
    // not copied, and the rows of every file are read from the kept tables
    // rather than gathered again for the few paths asked about.
    std::vector<LikelyRelevantFile> style_hits;
    std::vector<const LikelyRelevantFile*> code_hits;
    for (const auto& hit : ranked.ranked) {
      if (concern::is_style_path(hit.path)) {
        style_hits.push_back(hit);
      } else {
        code_hits.push_back(&hit);
      }
    }
    shortlist.styles = VV_TRY(style_lane_from_seed(style_hits, ranked.concern_files(), score_of));

    // About two fifths of the places are held back for connected files: with 15 places, 15 - 30 /
    // 5 leaves 9 for direct hits. Below 5 places nothing is held back.
    const std::size_t code_share = n < 5 ? n : std::max<std::size_t>(1, n - (2 * n) / 5);
    const std::size_t from_bm25 = std::min(code_share, code_hits.size());
    for (std::size_t i = 0; i < from_bm25; ++i) shortlist.core.push_back(*code_hits[i]);
    std::unordered_set<std::string> in_core;
    for (const auto& file : shortlist.core) in_core.insert(file.path);

    // Style hits are seeds too, so code that imports a matching sheet can join, though the sheet
    // itself cannot enter `core`.
    std::vector<LikelyRelevantFile> seeds = shortlist.core;
    for (std::size_t i = 0; i < std::min(STYLE_SEEDS, style_hits.size()); ++i) seeds.push_back(style_hits[i]);

    if (!seeds.empty()) {
      const concern::FileTables& tables = *ranked.tables;
      const concern::KnownPaths known(tables);
      const auto line_count_of = [&](const std::string& path) -> std::int64_t {
        auto found = tables.concern_by_path.find(path);
        return found == tables.concern_by_path.end() ? 0 : tables.concern_files[found->second].line_count;
      };
      auto graph = VV_TRY(concern::load_import_graph(connection, known));

      concern::ConnectedMap connected;
      std::set<std::string> seed_paths;
      // Filled completely before any link is followed, so each call below sees all the seeds and
      // not just the earlier ones.
      for (const auto& seed : seeds) seed_paths.insert(seed.path);
      for (const auto& seed : seeds) {
        if (auto imports = graph.importees_of.find(seed.path);
            imports != graph.importees_of.end() && !imports->second.empty() &&
            imports->second.size() <= MAX_FOLLOWED_IMPORTS) {
          for (const auto& target : imports->second) concern::bump_connected(connected, target, seed_paths, seed.score, 2);
        }
        // Outside the import limit: a seed with 5 imports has none of them followed, but its
        // importers are still looked up.
        concern::attach_importers(seed.path, graph.importers_of, seed_paths, connected, true, seed.score);
      }
      std::vector<std::pair<std::string, concern::ConnectedHit>> order(connected.begin(), connected.end());
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.second.weight != b.second.weight) return a.second.weight > b.second.weight;
        if (a.second.max_seed_score != b.second.max_seed_score) return a.second.max_seed_score > b.second.max_seed_score;
        if (a.second.seed_count != b.second.seed_count) return a.second.seed_count > b.second.seed_count;
        return a.first < b.first;
      });
      for (const auto& [path, hit] : order) {
        // Checked before scoring, so no score is computed for a file that has no place left.
        if (shortlist.core.size() >= n) break;
        if (in_core.contains(path) || concern::is_style_path(path) || !known.contains(path)) continue;
        in_core.insert(path);
        const double score = VV_TRY(score_of(path));
        // A file reached only through imports may share no word with the text; it then carries its
        // best seed score instead of 0.
        shortlist.core.push_back({path, positive(line_count_of(path)), score > 0 ? score : hit.max_seed_score});
      }
    }
    // Unfilled places go back to the remaining hits. With 15 places, 12 code hits and 2 other
    // connected files, `core` holds 9 + 2 and then gains the last 3, making 14. A later hit may
    // already have joined as a connected file, hence the insert check.
    for (std::size_t i = from_bm25; i < code_hits.size() && shortlist.core.size() < n; ++i) {
      if (in_core.insert(code_hits[i]->path).second) shortlist.core.push_back(*code_hits[i]);
    }
  }

  // Done only after the last lookup by key, since the tables and the graph know files by key and
  // not by shown path.
  for (auto* list : {&shortlist.core, &shortlist.styles}) {
    for (auto& file : *list) file.path = shown_path_for_key(root, file.path);
    std::erase_if(*list, [](const LikelyRelevantFile& file) { return file.path.empty(); });
  }
  // Runs even when nothing was ranked.
  prepend_disk_named_files(root, database, excerpt, shortlist);
  return shortlist;
}

platform::Result<std::vector<std::string>> close_inspect_imports(const stdfs::path& root, const stdfs::path& database,
                                                                 const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<std::string>{};
  if (!shortlist_index_present(database)) return paths;
  auto connection = VV_TRY(store::open_database(database));
  // Must come before the SELECT, which cannot be prepared if its table does not exist.
  VV_TRY(concern::ensure_concern_tables(connection));
  concern::KnownPaths known;
  {
    auto statement = platform::sqlite::to_result(connection.prepare("SELECT file_path FROM workspace_file_concern"));
    if (!statement) return platform::fail(statement.error());
    VV_TRY(platform::sqlite::to_result(
        statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
          auto path = row.column_text(0);
          if (!path) return std::unexpected(std::move(path.error()));
          known.insert(std::move(*path));
          return {};
        })));
  }
  auto graph = VV_TRY(concern::load_import_graph(connection, known));

  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    // Given paths are brought to the form of the keys, so " src\a.ts " becomes "/src/a.ts"; blank
    // ones are skipped and repeats keep their first position.
    std::string normal(platform::text::trim(path));
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (normal.empty()) continue;
    if (normal.front() != '/') normal.insert(normal.begin(), '/');
    if (seen.insert(normal).second) result.push_back(std::move(normal));
  }
  std::size_t added = 0;
  // Goes by index because `result` grows inside the loop. Added files are visited in turn, so if
  // /a imports /b and /b imports /c, giving /a can bring in both, nearest first, until the limit
  // is reached.
  for (std::size_t i = 0; i < result.size() && added < MAX_CLOSED_IMPORTS && !known.empty(); ++i) {
    auto imports = graph.importees_of.find(result[i]);
    if (imports == graph.importees_of.end() || imports->second.empty() ||
        imports->second.size() > MAX_FOLLOWED_IMPORTS) {
      continue;
    }
    for (const auto& target : imports->second) {
      if (added >= MAX_CLOSED_IMPORTS) break;
      // Targets outside the index or already listed are passed over without using up the limit.
      if (!known.contains(target) || !seen.insert(target).second) continue;
      result.push_back(target);
      ++added;
    }
  }
  std::vector<std::string> out;
  for (const auto& path : result) {
    std::string prompt = workspace_files::paths::workspace_prompt_path(root, path);
    if (!platform::text::is_blank(prompt)) out.push_back(std::move(prompt));
  }
  // If no path has a prompt form, the caller gets its own list back unchanged, so a list with
  // entries never comes back empty.
  if (out.empty()) return paths;
  return out;
}

}  // namespace code_index::ranking
