/*
 * Finds a file's index row by trying exact spellings first and looser ones after them, and
 * recognises lockfiles by how a path ends. The suffix search only settles on a stored path; the
 * row itself is then read by the same exact query the other routes use. Lookups run on the
 * caller's connection, and a database failure in one reads as no row, so the next spelling is
 * still tried.
 */
#include "code_index/inspect/rows.hpp"

#include <array>
#include <string>

#include "code_index/store/database.hpp"
#include "code_index/store/input_paths.hpp"
#include "platform/fs/fs.hpp"

namespace code_index::inspect {

namespace {

constexpr std::string_view MISE_COLUMNS_SQL =
    "SELECT path, language, mise_json, content_fingerprint FROM workspace_source_files WHERE path = ?1 LIMIT 1";

std::string slashes_forward(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The stored path the suffix lookup settles on, shortest first.
std::optional<std::string> stored_path_by_suffix(platform::sqlite::Connection& connection, std::string_view path) {
  const std::string exact = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  // The clamp covers a path made of slashes alone: the search then gives npos, on which substr
  // would throw, and the clamp yields an empty tail instead.
  const std::string tail = exact.substr(std::min(exact.find_first_not_of('/'), exact.size()));
  const std::string suffix = "/" + tail;
  auto statement = connection.kept_query(
      "SELECT path FROM workspace_source_files WHERE path = ?1 OR path LIKE ?2 ESCAPE '\\' "
      "ORDER BY LENGTH(path) ASC",
      exact, "%/" + store::escape_like(tail));
  if (!statement) return std::nullopt;
  std::optional<std::string> found;
  auto walked =
      (*statement)->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
        // Rows arrive shortest first, so the first to pass is kept. For "a.cpp", "/lib/a.cpp"
        // passes, while "/lib/A.cpp" matches LIKE but fails the exact check.
        if (found) return {};
        auto stored = row.column_text(0);
        if (stored && (*stored == exact || stored->ends_with(suffix))) found = std::move(*stored);
        return {};
      });
  // A walk that fails part way drops even a match already found.
  if (!walked) return std::nullopt;
  return found;
}


std::optional<MiseRow> get_file_mise(platform::sqlite::Connection& connection, std::string_view path) {
  // Kept: an inspection looks a row up under up to five keys.
  auto statement = connection.kept_query(MISE_COLUMNS_SQL, path);
  if (!statement) return std::nullopt;
  auto row = store::read_mise_row(**statement);
  if (!row) return std::nullopt;
  return std::move(*row);
}

}  // namespace

platform::Result<platform::sqlite::Connection> open_blocks_db(const std::filesystem::path& index_file) {
  return store::open_database(index_file);
}

std::optional<MiseRow> get_file_mise_by_suffix(platform::sqlite::Connection& connection, std::string_view path) {
  auto stored = stored_path_by_suffix(connection, path);
  if (!stored) return std::nullopt;
  return get_file_mise(connection, *stored);
}

std::optional<MiseRow> lookup_file_mise(platform::sqlite::Connection& connection, const std::filesystem::path& root,
                                        std::string_view first, std::string_view second) {
  if (auto row = get_file_mise(connection, first)) return row;
  if (auto row = get_file_mise(connection, second)) return row;
  if (auto row = get_file_mise_by_suffix(connection, second)) return row;
  if (auto row = get_file_mise_by_suffix(connection, first)) return row;
  // Leading slashes must go before the join, since an absolute right-hand path would replace the
  // root: "/work/app" with "/src/a.cpp" gives "/work/app/src/a.cpp".
  const std::string_view relative = second.substr(std::min(second.find_first_not_of('/'), second.size()));
  const std::string candidate = slashes_forward(platform::fs::path_to_text_lossy(root / std::string(relative)));
  // Both spellings were already looked up exactly, so a candidate equal to either is not tried
  // again.
  if (candidate != first && candidate != second) return get_file_mise(connection, candidate);
  return std::nullopt;
}

bool is_generated_artifact_path(std::string_view path) {
  if (path.empty()) return false;
  const std::string forward = slashes_forward(path);
  static constexpr std::array<std::string_view, 5> NAMES = {"/package-lock.json", "/npm-shrinkwrap.json",
                                                            "/pnpm-lock.yaml", "/yarn.lock", "/bun.lockb"};
  // Each name carries its slash, so "web\yarn.lock" matches once turned forward, while
  // "web/my-yarn.lock" does not.
  for (auto name : NAMES) {
    if (forward.ends_with(name)) return true;
  }
  return false;
}

}  // namespace code_index::inspect
