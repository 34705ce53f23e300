#include "code_index/store/index_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "code_index/concern/tables.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/prompt_paths.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;
using platform::sqlite::Statement;

constexpr const char* SELECT_FINGERPRINT_SQL =
    "SELECT content_fingerprint FROM workspace_source_files WHERE path = ?1 LIMIT 1";
constexpr const char* SELECT_CONCERN_SQL = "SELECT 1 FROM workspace_file_concern WHERE file_path = ?1 LIMIT 1";
// Updated in place rather than replaced: the row keeps its place in table
// order, which is the order of files a query names alike, and a reader that
// keeps the rows brings one path up to date without moving it.
constexpr const char* WRITE_ROW_SQL =
    "INSERT INTO workspace_source_files (path, content_sha256, content_fingerprint, language, "
    "parse_status, line_count, byte_count, summary, mise_json, disk_size, disk_modified_ns, indexed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, datetime('now')) "
    "ON CONFLICT(path) DO UPDATE SET content_sha256 = excluded.content_sha256, "
    "content_fingerprint = excluded.content_fingerprint, language = excluded.language, "
    "parse_status = excluded.parse_status, line_count = excluded.line_count, byte_count = excluded.byte_count, "
    "summary = excluded.summary, mise_json = excluded.mise_json, disk_size = excluded.disk_size, "
    "disk_modified_ns = excluded.disk_modified_ns, indexed_at = excluded.indexed_at";
// A file read again with the same text keeps its rows; only what it was
// read at moves, so that the next look at the disk finds it current.
constexpr const char* WRITE_STAMP_SQL =
    "UPDATE workspace_source_files SET disk_size = ?2, disk_modified_ns = ?3 "
    "WHERE path = ?1 AND (disk_size != ?2 OR disk_modified_ns != ?3)";

using Outcome = std::expected<FileIndexOutcome, FileIndexError>;

std::unexpected<FileIndexError> db_error(std::string text) { return std::unexpected(FileIndexError{false, std::move(text)}); }
std::unexpected<FileIndexError> fs_error(std::string text) { return std::unexpected(FileIndexError{true, std::move(text)}); }

// The first column of the statement's first row as text; none without a row.
template <class... Args>
platform::Result<std::optional<std::string>> first_text(platform::sqlite::StatementCache& db, const char* sql,
                                                        const Args&... args) {
  auto statement = db.get(sql);
  if (!statement) return platform::fail(statement.error().message);
  Statement& query = **statement;
  if (auto bound = query.bind_all(args...); !bound) return platform::fail(bound.error().message);
  auto row = query.step();
  if (!row) return platform::fail(row.error().message);
  if (!*row) return std::optional<std::string>{};
  auto value = query.column_optional_text(0);
  std::optional<std::string> text = value && *value ? std::optional<std::string>(**value) : std::optional<std::string>("");
  query.reset();
  return text;
}

platform::Result<void> write_row(platform::sqlite::StatementCache& db, const std::string& key, std::string_view hash,
                                 std::string_view fingerprint, std::string_view language,
                                 std::string_view parse_status, std::int64_t line_count, std::int64_t byte_count,
                                 const std::string& mise_json, const DiskStamp& stamp) {
  auto statement = db.get(WRITE_ROW_SQL);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(key, hash, fingerprint, language, parse_status, line_count, byte_count,
                                          std::string_view(""), mise_json, stamp.size, stamp.modified_ns);
      !bound) {
    return platform::fail(bound.error().message);
  }
  return platform::sqlite::to_result((*statement)->for_each_row([](const Statement&) {}));
}

platform::Result<void> write_stamp(platform::sqlite::StatementCache& db, const std::string& key,
                                   const DiskStamp& stamp) {
  auto statement = db.get(WRITE_STAMP_SQL);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(key, stamp.size, stamp.modified_ns); !bound) {
    return platform::fail(bound.error().message);
  }
  return platform::sqlite::to_result((*statement)->for_each_row([](const Statement&) {}));
}

DiskStamp stamp_of(const WorkspaceFileRead& read) {
  return DiskStamp{static_cast<std::int64_t>(read.size), read.modified_ns};
}

}  // namespace

platform::Result<IndexRoot> IndexRoot::resolve(const stdfs::path& root) {
  std::error_code error;
  auto canonical = stdfs::canonical(root, error);
  if (error) return platform::fail(error.message());
  return IndexRoot{root, std::move(canonical)};
}

bool is_under(const stdfs::path& canonical_root, const stdfs::path& canonical_path) {
  auto root_it = canonical_root.begin();
  auto path_it = canonical_path.begin();
  for (; root_it != canonical_root.end(); ++root_it, ++path_it) {
    if (root_it->empty()) continue;  // a trailing separator
    if (path_it == canonical_path.end() || *root_it != *path_it) return false;
  }
  return true;
}

namespace {

// The path key of a file under the root; "prefix not found" when it is not.
platform::Result<std::string> path_key_under_root(const stdfs::path& root, const stdfs::path& file) {
  auto root_it = root.begin();
  auto file_it = file.begin();
  for (; root_it != root.end(); ++root_it, ++file_it) {
    if (root_it->empty() && std::next(root_it) == root.end()) break;
    if (file_it == file.end() || *root_it != *file_it) return platform::fail("prefix not found");
  }
  stdfs::path relative;
  for (; file_it != file.end(); ++file_it) relative /= *file_it;
  // The key names the file as the disk does: a name's bytes, backslashes and
  // blanks kept, so that it leads back to the same file.
  return "/" + relative.string();
}

platform::Json name_only_mise(const std::string& key, const std::string& language, std::uintmax_t size) {
  return {{"edit_surface", "line_chunk"}, {"kind", "virelo_workspace.file_index"},
          {"language", language},         {"line_count", 0},
          {"parse_status", "name_only"},   {"path", key},
          {"source_byte_count", size},    {"summary", ""},
          {"version", 2}};
}

// A JSON string as dump_compact writes one (bytes that are not UTF-8
// replaced).
void append_json_string(std::string& out, const std::string& text) { out += platform::dump_compact(platform::Json(text)); }

// The record dump_compact makes of these keys in their byte order, written
// out directly: building and freeing the JSON object of every file was a
// good part of preparing a small one.
std::string text_mise(const std::string& key, const std::string& language, std::int64_t line_count,
                      const std::string& parse_status, std::size_t size, const std::string& hash) {
  std::string out = R"({"edit_surface":"line_chunk","kind":"virelo_workspace.file_index","language":)";
  append_json_string(out, language);
  out += R"(,"line_count":)";
  out += std::to_string(line_count);
  out += R"(,"parse_status":)";
  append_json_string(out, parse_status);
  out += R"(,"path":)";
  append_json_string(out, key);
  out += R"(,"source_byte_count":)";
  out += std::to_string(size);
  out += R"(,"source_content_hash":)";
  append_json_string(out, hash);
  out += R"(,"summary":"","version":2})";
  return out;
}

}  // namespace

PreparedFile prepare_new_file(const IndexRoot& root, int root_folder, const stdfs::path& file) {
  PreparedFile prepared;
  auto key = path_key_under_root(root.root, file);
  if (!key) {
    prepared.error = FileIndexError{true, key.error()};
    return prepared;
  }
  // The walk entered no link, so the file lies below the root's folder by
  // its key; the open there refuses a link swapped in since.
  auto read = read_workspace_file_or_size(root_folder, stdfs::path(std::string_view(*key).substr(1)));
  if (!read) {
    prepared.error = FileIndexError{true, read.error()};
    return prepared;
  }
  prepared.stamp = stamp_of(*read);
  if (read->too_big) {
    prepared.fingerprint = "name:" + std::to_string(read->size);
    prepared.language = language_for_path(*key).value_or(text_language_for_path(*key));
    prepared.parse_status = "name_only";
    prepared.byte_count = static_cast<std::int64_t>(read->size);
    prepared.mise_json = platform::dump_compact(name_only_mise(*key, prepared.language, read->size));
    prepared.key = std::move(*key);
    return prepared;
  }
  if (!read->text) return prepared;
  const std::string& text = *read->text;
  prepared.language = indexed_language(*key);
  prepared.parse_status = platform::text::is_blank(text) ? "empty_file" : "file";
  prepared.line_count = static_cast<std::int64_t>(count_lines(text));
  prepared.byte_count = static_cast<std::int64_t>(text.size());
  prepared.hash = stable_hash(text);
  prepared.fingerprint = prepared.hash + ":" + std::to_string(text.size());
  prepared.mise_json =
      text_mise(*key, prepared.language, prepared.line_count, prepared.parse_status, text.size(), prepared.hash);
  prepared.rows = concern::new_file_rows(*key, text, workspace_files::paths::workspace_prompt_path(root.root, *key));
  prepared.tokenised = true;
  prepared.key = std::move(*key);
  return prepared;
}

Outcome write_new_file(platform::sqlite::StatementCache& db, const PreparedFile& file, concern::DfBatch* batch,
                       concern::TokenPostingRuns* runs) {
  if (file.error) return std::unexpected(*file.error);
  if (!file.key) return FileIndexOutcome{};
  if (auto written = write_row(db, *file.key, file.hash, file.fingerprint, file.language, file.parse_status,
                               file.line_count, file.byte_count, file.mise_json, file.stamp);
      !written) {
    return db_error(written.error());
  }
  if (file.tokenised) {
    if (auto minted = concern::write_new_file_rows(db, *file.key, file.line_count, file.rows, batch, runs); !minted) {
      return db_error(minted.error());
    }
  }
  return FileIndexOutcome{*file.key};
}

namespace {

// A file's row and token rows from what was read of it: its size, and its
// text unless it is too big (indexed by its name) or binary (skipped).
Outcome index_read_file(platform::sqlite::StatementCache& db, const IndexRoot& root, const std::string& key,
                        std::uint64_t size, const std::optional<std::string>& read_text, const DiskStamp& stamp,
                        concern::DfBatch* batch) {
  if (size > MAX_TEXT_BYTES) {
    const std::string fingerprint = "name:" + std::to_string(size);
    auto stored = first_text(db, SELECT_FINGERPRINT_SQL, key);
    if (!stored) return db_error(stored.error());
    if (*stored == fingerprint) {
      if (auto kept = write_stamp(db, key, stamp); !kept) return db_error(kept.error());
      return FileIndexOutcome{key};
    }
    if (auto removed = concern::unmint_file_rows(db, key, batch); !removed) return db_error(removed.error());
    const std::string language = language_for_path(key).value_or(text_language_for_path(key));
    if (auto written = write_row(db, key, "", fingerprint, language, "name_only", 0, static_cast<std::int64_t>(size),
                                 platform::dump_compact(name_only_mise(key, language, size)), stamp);
        !written) {
      return db_error(written.error());
    }
    return FileIndexOutcome{key};
  }
  if (!read_text) return FileIndexOutcome{};
  const std::string& text = *read_text;
  const std::string prompt_path = workspace_files::paths::workspace_prompt_path(root.root, key);

  const std::string language = indexed_language(key);
  const std::string parse_status = platform::text::is_blank(text) ? "empty_file" : "file";
  const auto line_count = static_cast<std::int64_t>(count_lines(text));
  const std::string hash = stable_hash(text);
  const std::string fingerprint = hash + ":" + std::to_string(text.size());

  auto stored = first_text(db, SELECT_FINGERPRINT_SQL, key);
  if (!stored) return db_error(stored.error());
  if (*stored == fingerprint) {
    if (auto kept = write_stamp(db, key, stamp); !kept) return db_error(kept.error());
    auto concern = first_text(db, SELECT_CONCERN_SQL, key);
    if (!concern) return db_error(concern.error());
    if (*concern) return FileIndexOutcome{key};
  } else {
    if (auto written = write_row(db, key, hash, fingerprint, language, parse_status, line_count,
                                 static_cast<std::int64_t>(text.size()),
                                 text_mise(key, language, line_count, parse_status, text.size(), hash), stamp);
        !written) {
      return db_error(written.error());
    }
  }
  if (auto minted = concern::mint_file_rows(db, key, line_count, text, prompt_path, batch); !minted) {
    return db_error(minted.error());
  }
  return FileIndexOutcome{key};
}

}  // namespace

Outcome index_one_file_in(platform::sqlite::StatementCache& db, const IndexRoot& root, const stdfs::path& file,
                          concern::DfBatch* batch) {
  auto key = path_key_under_root(root.root, file);
  if (!key) return fs_error(key.error());

  // The file is read where it really lives; a link that leads out of the
  // workspace must not pull outside content into the index.
  std::error_code error;
  const stdfs::path real = stdfs::canonical(file, error);
  if (error) return fs_error(error.message());
  if (!is_under(root.canonical, real)) return FileIndexOutcome{};

  // The time is taken before the read: a write meanwhile leaves the row
  // older than the file, which the next look at the disk reads again.
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return fs_error(platform::fs::os_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const DiskStamp stamp{static_cast<std::int64_t>(size), platform::fs::modified_ns_of(st)};
  if (size > MAX_TEXT_BYTES) return index_read_file(db, root, *key, size, std::nullopt, stamp, batch);

  auto read = read_workspace_text_file(root.canonical, real);
  if (!read) return fs_error(read.error());
  return index_read_file(db, root, *key, size, *read, stamp, batch);
}

Outcome index_file_beneath(platform::sqlite::StatementCache& db, const IndexRoot& root, int folder,
                           const stdfs::path& name, const std::string& key, concern::DfBatch* batch) {
  auto read = read_workspace_file_or_size(folder, name);
  if (!read) return fs_error(read.error());
  return index_read_file(db, root, key, read->size, read->text, stamp_of(*read), batch);
}

platform::Result<std::optional<std::string>> index_one_file(platform::sqlite::StatementCache& db,
                                                            const stdfs::path& root, const stdfs::path& file) {
  auto resolved = IndexRoot::resolve(root);
  if (!resolved) return platform::fail(resolved.error());
  VV_TRY(concern::ensure_concern_tables(db.connection()));
  auto outcome = index_one_file_in(db, *resolved, file);
  if (!outcome) return platform::fail(std::move(outcome.error().text));
  return std::move(outcome->key);
}

}  // namespace code_index::store
