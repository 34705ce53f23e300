/*
 * Turns stored import specifiers into links between known paths and passes a score along them.
 * load_import_graph reads each row of file and specifier, has resolve_import probe candidate paths
 * against the known set, and records each hit in both directions. attach_importers walks the
 * importers_of side of such a graph. Resolving works on path text alone, so a file missing from
 * the known set cannot become a target.
 */
#include "code_index/concern/import_graph.hpp"

#include <array>

#include "code_index/concern/tokenizer.hpp"
#include "platform/text/text.hpp"

namespace code_index::concern {

namespace {

using platform::sqlite::to_result;

// The order decides ties, since the first known candidate wins: with both a.ts and a.js known,
// "./a" from a .vue file resolves to a.ts.
constexpr std::array<std::string_view, 17> RESOLUTION_EXTENSIONS = {
    ".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".mts", ".cts", ".css",
    ".scss", ".sass", ".less", ".json", ".vue", ".svelte", ".rs", ".py"};

template <class F>
void for_each_piece(std::string_view text, F&& visit) {
  // Empty pieces from leading, doubled or trailing slashes are dropped. A last piece without a
  // slash sets start to size + 1, which ends the loop.
  std::size_t start = 0;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) visit(text.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string importer_extension(std::string_view importer) {
  auto slash = importer.rfind('/');
  std::string_view name = slash == std::string_view::npos ? importer : importer.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".env" gives nothing, "App.TSX" gives
  // ".tsx".
  if (dot == std::string_view::npos || dot == 0) return {};
  return platform::text::ascii_lower(name.substr(dot));
}

// "/" + the pieces of both, "." skipped and ".." stopping at the root.
std::string posix_join(std::string_view directory, std::string_view specifier) {
  // "/src/app" with "../lib/api" gives "/src/lib/api". A specifier's own leading slash is dropped,
  // so "/x" also lands below the directory.
  std::vector<std::string_view> pieces;
  for_each_piece(directory, [&](std::string_view piece) { pieces.push_back(piece); });
  // The pieces are views into this copy, so it must live until they are joined.
  std::string spec(specifier);
  std::replace(spec.begin(), spec.end(), '\\', '/');
  for_each_piece(spec, [&](std::string_view piece) {
    if (piece == ".") return;
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
      return;
    }
    pieces.push_back(piece);
  });
  std::string joined;
  for (auto piece : pieces) {
    joined.push_back('/');
    joined += piece;
  }
  return joined.empty() ? "/" : joined;
}

}  // namespace

std::optional<std::string> resolve_import(std::string_view importer, std::string_view specifier,
                                          const KnownPaths& known) {
  std::string path(importer);
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  auto last = path.rfind('/');
  // A path with no slash, or only a leading one, lies in the root.
  std::string directory = last == std::string::npos || last == 0 ? "/" : path.substr(0, last);

  const std::string joined = posix_join(directory, specifier);
  if (known.contains(joined)) return joined;

  auto joined_last = joined.rfind('/');
  std::string_view last_piece = std::string_view(joined).substr(joined_last + 1);
  // The search starts at 1 so that a hidden name's first dot doesn't count. A later dot marks the
  // name as complete and no suffix is tried: an unknown "/src/a.css" ends here, while "/src/.env"
  // goes on.
  auto dot = last_piece.find('.', 1);
  if (!last_piece.empty() && dot != std::string_view::npos) return std::nullopt;

  std::vector<std::string_view> order;
  const std::string own = importer_extension(path);
  // The importer's own extension goes first if it is in the list, so "./a" from a .js file prefers
  // a.js to a.ts. The loop below leaves it out so it isn't tried twice.
  if (std::find(RESOLUTION_EXTENSIONS.begin(), RESOLUTION_EXTENSIONS.end(), own) != RESOLUTION_EXTENSIONS.end()) {
    order.push_back(own);
  }
  for (auto ext : RESOLUTION_EXTENSIONS) {
    if (ext != own) order.push_back(ext);
  }
  for (auto ext : order) {
    std::string candidate = joined + std::string(ext);
    if (known.contains(candidate)) return candidate;
  }
  // The root becomes empty here, or its candidates would begin with two slashes.
  const std::string base = joined == "/" ? "" : joined;
  for (auto ext : order) {
    std::string candidate = base + "/index" + std::string(ext);
    if (known.contains(candidate)) return candidate;
  }
  for (std::string_view tail : {"/mod.rs", "/__init__.py"}) {
    std::string candidate = base + std::string(tail);
    if (known.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

Adjacency finalize_adj(const std::map<std::string, std::set<std::string>>& sets) {
  Adjacency out;
  // The sets have already sorted the paths and dropped duplicates, so two specifiers that reach
  // the same file leave one entry.
  for (const auto& [path, set] : sets) {
    if (!set.empty()) out.emplace(path, std::vector<std::string>(set.begin(), set.end()));
  }
  return out;
}

}  // namespace

platform::Result<ImportGraph> load_import_graph(platform::sqlite::Connection& connection, const KnownPaths& known) {
  auto statement = to_result(connection.prepare("SELECT file_path, specifier FROM workspace_file_imports"));
  if (!statement) return platform::fail(statement.error());
  std::map<std::string, std::set<std::string>> importers;
  std::map<std::string, std::set<std::string>> importees;
  VV_TRY(to_result(statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto importer = row.column_text(0);
    if (!importer) return std::unexpected(std::move(importer.error()));
    auto specifier = row.column_text(1);
    if (!specifier) return std::unexpected(std::move(specifier.error()));
    std::string_view trimmed = platform::text::trim(*specifier);
    // An empty return skips just this row; only a failed column read is passed on as an error.
    if (trimmed.empty()) return {};
    auto target = resolve_import(*importer, trimmed, known);
    if (!target || *target == *importer) return {};
    importers[*target].insert(*importer);
    importees[*importer].insert(*target);
    return {};
  })));
  return ImportGraph{finalize_adj(importers), finalize_adj(importees)};
}

void attach_importers(const std::string& path, const Adjacency& importers_of, const std::set<std::string>& seeds,
                      ConnectedMap& connected, bool follow, double seed_score) {
  auto found = importers_of.find(path);
  if (found == importers_of.end()) return;
  for (const auto& importer : found->second) {
    bump_connected(connected, importer, seeds, seed_score);
    if (follow) {
      auto stem = basename_stem(importer);
      if (stem == "index" || stem == "mod") {
        // Passing false ends the walk after one level, even where barrel files import each other.
        // If page.ts imports index.ts and index.ts imports `path`, both are bumped; a file that
        // also imports `path` directly is bumped once for each route.
        attach_importers(importer, importers_of, seeds, connected, false, seed_score);
      }
    }
  }
}

}  // namespace code_index::concern
