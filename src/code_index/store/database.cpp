#include "code_index/store/database.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "code_index/concern/file_changes.hpp"
#include "code_index/concern/file_tables.hpp"
#include "code_index/concern/tables.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/vocab.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;
using platform::sqlite::to_result;

constexpr std::string_view SCHEMA_SQL =
    "PRAGMA user_version = 13;\n"
    "DROP TABLE IF EXISTS workspace_block_search;\n"
    "DROP TABLE IF EXISTS workspace_blocks;\n"
    "CREATE TABLE IF NOT EXISTS workspace_meta (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value_json TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS workspace_source_files (\n"
    "  path TEXT PRIMARY KEY,\n"
    "  content_sha256 TEXT NOT NULL,\n"
    "  content_fingerprint TEXT NOT NULL DEFAULT '',\n"
    "  language TEXT NOT NULL DEFAULT '',\n"
    "  parse_status TEXT NOT NULL DEFAULT '',\n"
    "  line_count INTEGER NOT NULL DEFAULT 0,\n"
    "  byte_count INTEGER NOT NULL DEFAULT 0,\n"
    "  summary TEXT NOT NULL DEFAULT '',\n"
    "  mise_json TEXT NOT NULL DEFAULT '{}',\n"
    "  indexed_at TEXT NOT NULL,\n"
    "  disk_size INTEGER NOT NULL DEFAULT -1,\n"
    "  disk_modified_ns INTEGER NOT NULL DEFAULT -1\n"
    ");";

// An index made before files' sizes and times were kept gains the columns,
// every row "not known", and keeps its rows: the next look at the disk reads
// each file once and stores what it found.
platform::Result<void> ensure_disk_stamp_columns(platform::sqlite::Connection& connection) {
  auto statement = to_result(connection.prepare(
      "SELECT COUNT(*) FROM pragma_table_info('workspace_source_files') WHERE name = 'disk_modified_ns'"));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  const bool present = *row && VV_TRY(to_result(statement->column_int64(0))) > 0;
  statement->reset();
  if (present) return {};
  return to_result(connection.execute(
      "ALTER TABLE workspace_source_files ADD COLUMN disk_size INTEGER NOT NULL DEFAULT -1;\n"
      "ALTER TABLE workspace_source_files ADD COLUMN disk_modified_ns INTEGER NOT NULL DEFAULT -1;"));
}

constexpr std::string_view WRITE_META_SQL =
    "INSERT OR REPLACE INTO workspace_meta (key, value_json, updated_at) VALUES (?1, ?2, datetime('now'))";

platform::Result<platform::sqlite::Connection> open_with(const stdfs::path& path) {
  auto connection = to_result(platform::sqlite::Connection::open(path));
  if (!connection) return connection;
  if (auto wal = connection->execute("PRAGMA journal_mode=WAL"); !wal) return platform::fail(wal.error().message);
  // A cache: a commit lost to a power cut leaves a stale file that the
  // fingerprints of the next build put right, so commits wait for no flush
  // (the log still keeps every commit whole).
  if (auto relaxed = connection->execute("PRAGMA synchronous=NORMAL"); !relaxed) {
    return platform::fail(relaxed.error().message);
  }
  return connection;
}

platform::Result<void> remove_if_present(const stdfs::path& path) {
  std::error_code error;
  stdfs::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return platform::fail(error.message());
  return {};
}

stdfs::path with_suffix(const stdfs::path& path, std::string_view suffix) {
  return stdfs::path(path.native() + std::string(suffix));
}

}  // namespace

platform::Result<platform::sqlite::Connection> open_database(const stdfs::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    stdfs::create_directories(path.parent_path(), error);
    if (error) return platform::fail(error.message());
  }
  return open_with(path);
}

platform::Result<platform::sqlite::Connection> open_read_database(const stdfs::path& path) { return open_with(path); }

platform::Result<void> ensure_schema(platform::sqlite::Connection& connection) {
  VV_TRY(to_result(connection.execute(SCHEMA_SQL)));
  VV_TRY(ensure_disk_stamp_columns(connection));
  VV_TRY(concern::ensure_concern_tables(connection));
  VV_TRY(concern::ensure_file_change_log(connection));
  platform::OrderedJson schema = platform::OrderedJson::object();
  schema["source"] = INDEX_SOURCE;
  schema["version"] = SCHEMA_VERSION;
  return to_result(connection.execute(WRITE_META_SQL, "schema", platform::dump_compact(schema)));
}

platform::Result<void> ensure_schema_once(platform::sqlite::Connection& connection) {
  auto statement = to_result(connection.prepare("PRAGMA user_version"));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  if (*row) {
    auto version = to_result(statement->column_int64(0));
    if (!version) return platform::fail(version.error());
    if (*version == SCHEMA_VERSION) {
      // An index made before writes were logged gains the log with its
      // next write; until then its readers read every row after a write.
      statement->reset();
      VV_TRY(ensure_disk_stamp_columns(connection));
      if (VV_TRY(concern::file_change_log_present(connection))) return {};
      return concern::ensure_file_change_log(connection);
    }
  }
  statement->reset();
  return ensure_schema(connection);
}

platform::Result<bool> table_exists(platform::sqlite::Connection& connection, std::string_view name) {
  auto statement =
      to_result(connection.query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", name));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  if (!*row) return false;
  auto count = to_result(statement->column_int64(0));
  if (!count) return platform::fail(count.error());
  return *count > 0;
}

std::string canonical_workspace_root(const stdfs::path& root) {
  std::string text = platform::fs::path_to_text_lossy(root);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

namespace {

// The "index_generation" record; none when missing or not JSON.
platform::Result<std::optional<platform::Json>> read_workspace_meta_json(platform::sqlite::Connection& connection) {
  auto statement = to_result(
      connection.query("SELECT value_json FROM workspace_meta WHERE key = ?1 LIMIT 1", GENERATION_KEY));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  if (!*row) return std::optional<platform::Json>{};
  auto text = statement->column_text(0);
  if (!text) return std::optional<platform::Json>{};
  auto parsed = platform::Json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::optional<platform::Json>{};
  return std::optional<platform::Json>(std::move(parsed));
}

// Whether any of the first 32 stored paths looks host-absolute: a host
// folder's name that is not also an entry at the top of the root (the key of
// a file in a workspace's own "users" folder is "/users/...").
platform::Result<bool> source_paths_include_host_absolute(platform::sqlite::Connection& connection,
                                                          const stdfs::path& root) {
  auto statement = to_result(connection.prepare("SELECT path FROM workspace_source_files LIMIT 32"));
  if (!statement) return platform::fail(statement.error());
  bool found = false;
  VV_TRY(to_result(statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto path = row.column_text(0);
    if (!path) return std::unexpected(std::move(path.error()));
    if (is_likely_filesystem_absolute_path(*path) && !workspace_files::paths::names_workspace_top_entry(root, *path)) {
      found = true;
    }
    return {};
  })));
  return found;
}

// The stored generation names this root, this schema, these tokens, this
// layout of their rows and a finished build.
bool index_generation_matches_root(const std::optional<platform::Json>& record, const stdfs::path& root) {
  if (!record || !record->is_object()) return false;
  const auto& value = *record;
  auto source = value.find("source");
  if (source == value.end() || !source->is_string() || source->get<std::string>() != INDEX_SOURCE) return false;
  auto version = value.find("schemaVersion");
  if (version == value.end() || !version->is_number_integer() || version->get<std::int64_t>() != SCHEMA_VERSION) {
    return false;
  }
  auto tokenizer = value.find("tokenizer");
  if (tokenizer == value.end() || !tokenizer->is_number_integer() ||
      tokenizer->get<std::int64_t>() != TOKENIZER_GENERATION) {
    return false;
  }
  auto token_rows = value.find("tokenRows");
  if (token_rows == value.end() || !token_rows->is_number_integer() ||
      token_rows->get<std::int64_t>() != TOKEN_ROWS_LAYOUT) {
    return false;
  }
  auto status = value.find("status");
  if (status == value.end() || !status->is_string() || status->get<std::string>() != "ready") return false;
  auto root_path = value.find("rootPath");
  return root_path != value.end() && root_path->is_string() &&
         root_path->get<std::string>() == canonical_workspace_root(root);
}

platform::Result<bool> shape_current_on(platform::sqlite::Connection& connection, const stdfs::path& root) {
  {
    auto statement = to_result(connection.prepare("PRAGMA user_version"));
    if (!statement) return platform::fail(statement.error());
    auto row = to_result(statement->step());
    if (!row) return platform::fail(row.error());
    if (!*row) return false;
    auto version = to_result(statement->column_int64(0));
    if (!version) return platform::fail(version.error());
    if (*version != SCHEMA_VERSION) return false;
  }
  for (std::string_view table : {"workspace_meta", "workspace_source_files", "workspace_file_token_lists",
                                 "workspace_token_files", "workspace_file_concern", "workspace_token_df", "workspace_file_imports"}) {
    auto exists = table_exists(connection, table);
    if (!exists || !*exists) return false;
  }
  for (std::string_view table : {"workspace_blocks", "workspace_block_search"}) {
    auto exists = table_exists(connection, table);
    if (exists && *exists) return false;
  }
  // Every tool call asks this, so the tables are probed for one row rather
  // than counted.
  auto any_row = [&](std::string_view sql) -> platform::Result<bool> {
    auto statement = to_result(connection.prepare(sql));
    if (!statement) return platform::fail(statement.error());
    auto row = to_result(statement->step());
    if (!row) return platform::fail(row.error());
    return *row;
  };
  auto files = any_row("SELECT 1 FROM workspace_source_files LIMIT 1");
  if (files && *files) {
    auto concern = any_row("SELECT 1 FROM workspace_file_concern LIMIT 1");
    if (!concern || !*concern) return false;
  }
  if (VV_TRY(source_paths_include_host_absolute(connection, root))) return false;
  auto record = VV_TRY(read_workspace_meta_json(connection));
  return index_generation_matches_root(record, root);
}

// Runs one kept statement to its end.
platform::Result<void> run_kept(platform::sqlite::Connection& connection, std::string_view sql) {
  auto statement = VV_TRY(to_result(connection.kept_query(sql)));
  return to_result(statement->for_each_row([](const platform::sqlite::Statement&) {}));
}

// A read of the file begun and ended through kept statements: the texts a
// transaction's own calls would compile each time cost more than the reads
// they join.
class KeptRead {
 public:
  static platform::Result<KeptRead> begin(platform::sqlite::Connection& connection) {
    if (connection.in_transaction()) return KeptRead(connection, false);
    VV_TRY(run_kept(connection, "BEGIN DEFERRED"));
    return KeptRead(connection, true);
  }
  KeptRead(KeptRead&& other) noexcept : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}
  KeptRead& operator=(KeptRead&&) = delete;
  ~KeptRead() {
    if (open_) (void)connection_.execute("ROLLBACK");
  }
  platform::Result<void> end() {
    if (!open_) return {};
    VV_TRY(run_kept(connection_, "COMMIT"));
    open_ = false;
    return {};
  }

 private:
  KeptRead(platform::sqlite::Connection& connection, bool open) : connection_(connection), open_(open) {}
  platform::sqlite::Connection& connection_;
  bool open_;
};

// Every tool call asks for the stamp below, so its statements are kept
// (nothing compiled again) and run in one read of the file; the record is
// taken as stored. A file whose record table is gone fails here and takes
// the longer road.
platform::Result<std::string> kept_shape_stamp(platform::sqlite::Connection& connection) {
  auto read = VV_TRY(KeptRead::begin(connection));
  std::string stamp;
  for (std::string_view pragma : {"PRAGMA schema_version", "PRAGMA user_version"}) {
    auto statement = VV_TRY(to_result(connection.kept_query(pragma)));
    if (!VV_TRY(to_result(statement->step()))) return platform::fail(std::string(pragma) + " returned no row");
    stamp += std::to_string(VV_TRY(to_result(statement->column_int64(0)))) + '\x1e';
  }
  {
    auto statement = VV_TRY(to_result(
        connection.kept_query("SELECT value_json FROM workspace_meta WHERE key = ?1 LIMIT 1", GENERATION_KEY)));
    const bool found = VV_TRY(to_result(statement->step()));
    auto record = found ? VV_TRY(to_result(statement->column_optional_text(0))) : std::optional<std::string>{};
    stamp += record ? *record : std::string("\x1f");
  }
  VV_TRY(read.end());
  return stamp;
}

// What changes whenever the shape can: the engine's schema cookie (any
// table made or dropped), the file's version and the generation record a
// build writes last. Rows one file's re-indexing writes change none of it.
platform::Result<std::string> shape_stamp(platform::sqlite::Connection& connection) {
  if (auto kept = kept_shape_stamp(connection)) return kept;
  std::string stamp;
  for (std::string_view pragma : {"PRAGMA schema_version", "PRAGMA user_version"}) {
    auto statement = to_result(connection.prepare(pragma));
    if (!statement) return platform::fail(statement.error());
    auto row = to_result(statement->step());
    if (!row) return platform::fail(row.error());
    if (!*row) return platform::fail(std::string(pragma) + " returned no row");
    auto number = to_result(statement->column_int64(0));
    if (!number) return platform::fail(number.error());
    stamp += std::to_string(*number) + '\x1e';
  }
  // A file without the record (or its table) is not current: the whole
  // look says so.
  auto record = read_workspace_meta_json(connection);
  stamp += record && *record ? (*record)->dump() : std::string("\x1f");
  return stamp;
}

// The stamps of index files last found current, with the root each was
// found current for: every tool call asks, and the whole look reads a
// dozen tables.
class CurrentShapes {
 public:
  static constexpr std::size_t KEPT = 8;

  bool seen(const std::string& key) {
    std::lock_guard lock(mutex_);
    return std::find(kept_.begin(), kept_.end(), key) != kept_.end();
  }

  void remember(std::string key) {
    std::lock_guard lock(mutex_);
    if (std::find(kept_.begin(), kept_.end(), key) != kept_.end()) return;
    kept_.insert(kept_.begin(), std::move(key));
    if (kept_.size() > KEPT) kept_.pop_back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> kept_;
};

CurrentShapes& current_shapes() {
  static CurrentShapes* const kept = new CurrentShapes();
  return *kept;
}

}  // namespace

platform::Result<bool> workspace_index_shape_current(const stdfs::path& root, const stdfs::path& database) {
  auto connection = VV_TRY(open_read_database(database));
  return shape_current_on(connection, root);
}

platform::Result<bool> workspace_index_shape_current_for_reads(const stdfs::path& root, const stdfs::path& database) {
  bool current = false;
  VV_TRY(concern::with_kept_connection(database, [&](platform::sqlite::Connection& connection) -> platform::Result<void> {
    struct stat identity {};
    if (::stat(database.c_str(), &identity) != 0) return platform::fail("cannot examine " + database.string());
    const std::string key = database.string() + '\x1e' + canonical_workspace_root(root) + '\x1e' +
                            std::to_string(identity.st_dev) + ':' + std::to_string(identity.st_ino) + '\x1e' +
                            VV_TRY(shape_stamp(connection));
    if (current_shapes().seen(key)) {
      current = true;
      return {};
    }
    current = VV_TRY(shape_current_on(connection, root));
    if (current) current_shapes().remember(key);
    return {};
  }));
  return current;
}

stdfs::path workspace_blocks_cache_companion(const stdfs::path& database) {
  stdfs::path companion = database;
  if (companion.extension() == ".sqlite") return companion.replace_extension(".sqlite.tmp");
  return with_suffix(database, ".tmp");
}

platform::Result<void> remove_workspace_blocks_cache(const stdfs::path& database) {
  VV_TRY(remove_if_present(database));
  VV_TRY(remove_if_present(workspace_blocks_cache_companion(database)));
  VV_TRY(remove_if_present(with_suffix(database, "-wal")));
  return remove_if_present(with_suffix(database, "-shm"));
}

platform::Result<void> remove_incompatible_workspace_blocks_cache(const stdfs::path& root,
                                                                 const stdfs::path& database) {
  std::error_code error;
  if (!stdfs::exists(database, error)) return {};
  auto current = workspace_index_shape_current(root, database);
  if (current && *current) return {};
  return remove_workspace_blocks_cache(database);
}

bool is_likely_filesystem_absolute_path(std::string_view text) {
  std::string value(platform::text::trim(text));
  std::replace(value.begin(), value.end(), '\\', '/');
  if (value.size() >= 3 && ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z')) &&
      value[1] == ':' && value[2] == '/') {
    return true;
  }
  std::string lowered = platform::text::ascii_lower(value);
  for (std::string_view prefix : {"/users/", "/home/", "/root/", "/var/", "/etc/", "/tmp/", "/private/"}) {
    if (lowered.starts_with(prefix)) return true;
  }
  return false;
}

std::string normalize_workspace_path(std::string_view text) {
  std::string value(platform::text::trim(text));
  std::replace(value.begin(), value.end(), '\\', '/');
  auto first = value.find_first_not_of('/');
  if (first == std::string::npos) return "/";
  return "/" + value.substr(first);
}

}  // namespace code_index::store
