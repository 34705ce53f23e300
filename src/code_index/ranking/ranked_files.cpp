#include "code_index/ranking/ranked_files.hpp"

#include "workspace_files/ignore/ignore_filter.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "code_index/concern/bm25.hpp"
#include "code_index/ranking/shortlist.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/index_file.hpp"
#include "code_index/store/reindex.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/prompt_paths.hpp"
#include "workspace_files/tree/kept_folder_names.hpp"

namespace code_index::ranking {

namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::string_view, 10> DISK_NAME_EXTENSIONS = {"md", "mdx", "txt", "ts", "tsx",
                                                                   "js", "jsx", "json", "rs", "py"};

bool index_present(const stdfs::path& database) {
  std::error_code error;
  (void)stdfs::status(database, error);
  return !error && stdfs::exists(database, error);
}

std::string core_key(std::string_view path) {
  std::string key = platform::text::ascii_lower(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

void rewrite_paths(const stdfs::path& root, std::vector<LikelyRelevantFile>& files) {
  for (auto& file : files) file.path = shown_path_for_key(root, file.path);
  std::erase_if(files, [](const LikelyRelevantFile& file) { return file.path.empty(); });
}

}  // namespace

platform::OrderedJson ConcernShortlist::serialize() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  platform::OrderedJson core_json = platform::OrderedJson::array();
  for (const auto& file : core) core_json.push_back(file.serialize());
  platform::OrderedJson styles_json = platform::OrderedJson::array();
  for (const auto& file : styles) styles_json.push_back(file.serialize());
  out["core"] = std::move(core_json);
  out["styles"] = std::move(styles_json);
  out["peripheryCount"] = periphery_count;
  return out;
}

std::string triage_excerpt(std::string_view text) {
  if (text.size() <= EXCERPT_LIMIT) return std::string(text);
  const std::size_t head = platform::text::char_boundary_at_or_before(text, EXCERPT_HALF);
  std::size_t tail = text.size() - EXCERPT_HALF;
  while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
  std::string out(text.substr(0, head));
  out.push_back('\n');
  out += text.substr(tail);
  return out;
}

namespace {

// The kept names of the folders a question's files are looked for in, each
// folder asked for once per question: a name its folder's kept listing lacks
// is not looked for on disk.
class FoldersLookedIn {
 public:
  // False only when `path`'s folder is known to hold no entry of its name.
  bool may_hold(const stdfs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return true;
    auto [at, added] = folders_.try_emplace(path.parent_path().native());
    if (added) at->second = workspace_files::tree::kept_folder_names().names_in(path.parent_path());
    return !at->second || at->second->contains(name);
  }

 private:
  std::unordered_map<std::string, workspace_files::tree::KeptFolderNames::Names> folders_;
};

// Adds the prompt path of `candidate` when it names a text file inside the
// workspace not found before.
void named_files_on_disk(const stdfs::path& root, FoldersLookedIn& folders, std::vector<std::string>& found,
                         std::string_view candidate) {
  while (!candidate.empty() && candidate.front() == '/') candidate.remove_prefix(1);
  const stdfs::path joined = root / stdfs::path(std::string(candidate));
  if (!folders.may_hold(joined)) return;
  std::error_code error;
  if (!stdfs::is_regular_file(joined, error)) return;
  auto real = stdfs::canonical(joined, error);
  auto canonical_root = stdfs::canonical(root, error);
  if (error || !store::is_under(canonical_root, real)) return;
  // Nor does naming a file the ignore files leave out bring it in: the
  // person's exclusion holds for the model too.
  workspace_files::ignore::WorkspaceIgnoreFilter filter(root);
  if (workspace_files::ignore::is_ignored_on_the_way(filter, candidate, false)) return;
  // Naming a binary file in the question makes it no more readable as code.
  auto binary = store::file_has_binary_content(real);
  if (!binary || *binary) return;
  std::string prompt = workspace_files::paths::workspace_prompt_path(root, candidate);
  if (prompt.empty() || std::find(found.begin(), found.end(), prompt) != found.end()) return;
  found.push_back(std::move(prompt));
}

// Whether it put a file in front that the ranking had not listed (and so
// may have indexed it just now).
bool prepend_named(const stdfs::path& root, const stdfs::path& database, std::string_view excerpt,
                   ConcernShortlist& shortlist) {
  auto hints = concern::path_identity_hints(excerpt);
  if (hints.empty()) return false;
  std::unordered_set<std::string> keys;
  for (const auto& file : shortlist.core) keys.insert(core_key(file.path));
  std::vector<LikelyRelevantFile> added;
  FoldersLookedIn folders;
  for (const auto& hint : hints) {
    std::string_view rest = platform::text::trim(hint);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.find("..") != std::string_view::npos) continue;
    std::vector<std::string> found;
    named_files_on_disk(root, folders, found, rest);
    if (rest.find('.') == std::string_view::npos) {
      for (auto ext : DISK_NAME_EXTENSIONS) {
        named_files_on_disk(root, folders, found, std::string(rest) + "." + std::string(ext));
      }
    }
    for (auto& path : found) {
      if (!keys.insert(core_key(path)).second) continue;
      // Indexed so that the next ranking knows it; a failure still lists it.
      (void)store::index_workspace_path_inner(root, database, path, false);
      added.push_back({std::move(path), std::nullopt, concern::PINNED_SCORE});
    }
  }
  if (added.empty()) return false;
  added.insert(added.end(), std::make_move_iterator(shortlist.core.begin()),
               std::make_move_iterator(shortlist.core.end()));
  shortlist.core = std::move(added);
  return true;
}

}  // namespace

void prepend_disk_named_files(const stdfs::path& root, const stdfs::path& database, std::string_view excerpt,
                              ConcernShortlist& shortlist) {
  (void)prepend_named(root, database, excerpt, shortlist);
}

namespace {

// The ranking, and the number of source files the index held for it when
// no file named in the question was indexed on the way.
struct RankedFromIndex {
  ConcernShortlist shortlist;
  std::optional<std::uint64_t> source_files;
};

platform::Result<RankedFromIndex> rank_from_index(const stdfs::path& root, const stdfs::path& database,
                                                  std::string_view text, std::size_t limit) {
  const std::string excerpt = triage_excerpt(text);
  RankedFromIndex out;
  if (!index_present(database)) return out;
  const std::size_t n = effective_limit(limit);
  auto ranked = VV_TRY(concern::bm25_rank_index_file(database, excerpt, n));
  if (ranked.ranked.size() > n) ranked.ranked.resize(n);
  out.shortlist.core = std::move(ranked.ranked);
  rewrite_paths(root, out.shortlist.core);
  const bool indexed = prepend_named(root, database, excerpt, out.shortlist);
  if (!indexed && ranked.tables) out.source_files = ranked.tables->sources.size();
  return out;
}

}  // namespace

platform::Result<ConcernShortlist> ranked_files_from_index(const stdfs::path& root, const stdfs::path& database,
                                                           std::string_view text, std::size_t limit) {
  auto ranked = VV_TRY(rank_from_index(root, database, text, limit));
  return std::move(ranked.shortlist);
}

platform::Result<QueryFilesResult> query_files_from_concern_index(const stdfs::path& root,
                                                                  const stdfs::path& database,
                                                                  std::string_view text, std::size_t limit) {
  auto ranked = VV_TRY(rank_from_index(root, database, text, limit));
  ConcernShortlist& shortlist = ranked.shortlist;
  QueryFilesResult result;
  // The tables the ranking read hold a row per source file: counting the
  // table again would read every row of it on every query.
  if (ranked.source_files) {
    result.searched_file_count = *ranked.source_files;
  } else if (index_present(database)) {
    auto connection = VV_TRY(store::open_database(database));
    if (auto statement = connection.prepare("SELECT COUNT(*) FROM workspace_source_files")) {
      if (auto row = statement->step(); row && *row) {
        if (auto count = statement->column_int64(0); count && *count > 0) {
          result.searched_file_count = static_cast<std::uint64_t>(*count);
        }
      }
    }
  }
  for (auto& file : shortlist.core) result.matches.push_back({file.line_count, std::move(file.path), file.score});
  result.periphery_count = shortlist.periphery_count;
  return result;
}

}  // namespace code_index::ranking
