/*
 * Decides from a path's text alone whether it counts as a code file, and lists the longest such
 * files the index knows. The path test turns away hidden segments, fixture folders and hashed
 * assets before it looks at the extension. The index query puts each row's prompt path through
 * that same test, so the list and other users of the rule agree on what code is.
 */
#include "code_index/ranking/largest_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "code_index/store/database.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/prompt_paths.hpp"

namespace code_index::ranking {

namespace {

namespace stdfs = std::filesystem;

// Lower case and without the dot, as the lookup lowers the extension first. Keep the array size
// equal to the number of entries: a spare slot would be an empty string and match a name ending in
// a dot.
constexpr std::array<std::string_view, 35> CODE_EXTENSIONS = {
    "c",    "h",    "js",   "ts",    "py",    "rb",     "go",     "rs",     "sh",     "cc",    "kt",   "cs",
    "fs",   "jsx",  "tsx",  "mjs",   "cjs",   "vue",    "sql",    "php",    "lua",    "zsh",   "cpp",  "hpp",
    "cxx",  "kts",  "fsx",  "bash",  "java",  "dart",   "astro",  "swift",  "svelte", "prisma", "graphql"};
constexpr std::array<std::string_view, 5> EXCLUDED_FOLDERS = {"fixtures", "testdata", "test-data", "__fixtures__",
                                                              "__testdata__"};
constexpr std::array<std::string_view, 4> HASHED_ASSET_EXTENSIONS = {"js", "mjs", "cjs", "css"};
constexpr std::size_t MIN_HASH_CHARS = 6;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Drops empty pieces, so "a//b/" gives "a" and "b"; callers may therefore call front() on every
// piece. The pieces are views into the argument, whose text must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Letters alone are enough. "index-Ab3_x9.js" has the six-character tail "Ab3_x9" and counts as
// hashed; "app-main.js" has only four and does not.
bool is_hash_tail(std::string_view tail) {
  return tail.size() >= MIN_HASH_CHARS && std::all_of(tail.begin(), tail.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

}  // namespace

bool is_largest_code_file_path(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const auto raw = segments(slashed);
  // A "." or ".." segment also begins with a dot, so "./src/a.c" is refused: pass paths relative
  // to the workspace without such a prefix.
  if (std::any_of(raw.begin(), raw.end(), [](std::string_view s) { return s.front() == '.'; })) return false;

  const std::string lowered = platform::text::ascii_lower(slashed);
  const auto parts = segments(lowered);
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view s) { return contains(EXCLUDED_FOLDERS, s); })) {
    return false;
  }
  // The folder may sit at any depth and in any case, but only the four asset extensions are tested
  // for a hash; "assets/logo-Ab3_x9.ts" goes on to the extension check.
  if (std::find(parts.begin(), parts.end(), "assets") != parts.end() && !parts.empty()) {
    std::string_view last = segments(slashed).back();
    auto dot = last.rfind('.');
    if (dot != std::string_view::npos) {
      std::string ext = platform::text::ascii_lower(last.substr(dot + 1));
      if (contains(HASHED_ASSET_EXTENSIONS, ext)) {
        std::string_view stem = last.substr(0, dot);
        auto dash = stem.rfind('-');
        if (dash != std::string_view::npos && is_hash_tail(stem.substr(dash + 1))) return false;
      }
    }
  }
  const std::string name = stdfs::path(slashed).filename().string();
  if (name.empty()) return false;
  // Only the last extension counts, so "types.d.ts" is judged as "ts", and a name without a dot,
  // such as "Makefile", is no code file.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return contains(CODE_EXTENSIONS, platform::text::ascii_lower(std::string_view(name).substr(dot + 1)));
}

// The namespace qualifier is needed: the bare name would find this member and call itself without
// end.
bool CodeFileRules::is_largest_code_file_path(std::string_view workspace_path) const {
  return ranking::is_largest_code_file_path(workspace_path);
}

platform::Result<std::vector<LargestCodeFile>> largest_code_files_from_index(const stdfs::path& root,
                                                                            const stdfs::path& database,
                                                                            std::size_t limit) {
  std::vector<LargestCodeFile> out;
  std::error_code error;
  if (!stdfs::exists(database, error) || error) return out;
  auto connection = VV_TRY(store::open_database(database));
  auto exists = store::table_exists(connection, "workspace_source_files");
  // A failed table lookup also ends in an empty list, while errors in preparing or reading the
  // query below are returned to the caller.
  if (!exists || !*exists) return out;
  const std::size_t wanted = std::max<std::size_t>(limit, 1);
  // There is no LIMIT here because rows are still dropped after reading. With a limit of 2 and
  // rows of 900 (under fixtures), 500 and 400 lines, the result is the 500 and the 400. Ordering
  // by path settles equal line counts.
  auto statement = platform::sqlite::to_result(connection.prepare(
      "SELECT path, byte_count, line_count\n"
      "               FROM workspace_source_files\n"
      "               WHERE line_count > 0\n"
      "               ORDER BY line_count DESC, path ASC"));
  if (!statement) return platform::fail(statement.error());
  while (out.size() < wanted) {
    auto row = platform::sqlite::to_result(statement->step());
    if (!row) return platform::fail(row.error());
    if (!*row) break;
    auto path = platform::sqlite::to_result(statement->column_text(0));
    if (!path) return platform::fail(path.error());
    auto bytes = platform::sqlite::to_result(statement->column_int64(1));
    if (!bytes) return platform::fail(bytes.error());
    auto lines = platform::sqlite::to_result(statement->column_int64(2));
    if (!lines) return platform::fail(lines.error());
    std::string prompt = workspace_files::paths::workspace_prompt_path(root, *path);
    if (!is_largest_code_file_path(prompt)) continue;
    // Zero or negative byte counts become 0 rather than wrapping to a huge unsigned number; the
    // query already guarantees positive line counts.
    out.push_back({std::move(prompt), *bytes < 1 ? 0 : static_cast<std::uint64_t>(*bytes),
                   static_cast<std::uint64_t>(*lines)});
  }
  return out;
}

}  // namespace code_index::ranking
