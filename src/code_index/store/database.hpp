#pragma once

// The code index file: "workspace-blocks.sqlite" in the workspace's cache
// folder. Its shape is fixed by user_version 13, six tables and one token
// index; a file of any other shape, or one not finished for this root by a
// full build ("index_generation"), is not current and is deleted and rebuilt
// rather than migrated. Each operation opens its own connection (write-ahead
// log, 5000 ms busy time-out) and drops it at the end.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::store {

inline constexpr std::string_view INDEX_FILE_NAME = "workspace-blocks.sqlite";
inline constexpr int SCHEMA_VERSION = 13;
inline constexpr std::string_view INDEX_SOURCE = "virelo_desktop_blocks";
inline constexpr std::string_view GENERATION_KEY = "index_generation";
// Which tokens the rows hold. The tables keep their shape when the tokens
// change (camelCase names kept whole beside their words came with 2), so an
// index whose generation names an older tokenizer is built again.
inline constexpr int TOKENIZER_GENERATION = 2;
// How the token rows name their file: by path at first, by the rowid of the
// file's concern row since 2; since 3 their copy in token order is a table
// of its own rather than an index; since 4 the rows in file order are one
// token list per file. An index whose generation names no
// layout, or an older one, is built again.
inline constexpr int TOKEN_ROWS_LAYOUT = 4;

// Read-write; creates the file and its missing parent folders.
platform::Result<platform::sqlite::Connection> open_database(const std::filesystem::path& path);
// Creates a missing file but not missing folders.
platform::Result<platform::sqlite::Connection> open_read_database(const std::filesystem::path& path);

// Inside the caller's transaction: user_version 13, the old block tables
// dropped, every current table (and the log of changed files) created when
// missing, the "schema" record written. Existing tables are never altered.
platform::Result<void> ensure_schema(platform::sqlite::Connection& connection);
// The schema step only where the file is not at this schema version yet: a
// single change to a current index writes no schema rows again, only the
// log of changed files where an older index lacks it.
platform::Result<void> ensure_schema_once(platform::sqlite::Connection& connection);

platform::Result<bool> table_exists(platform::sqlite::Connection& connection, std::string_view name);

// Lossy UTF-8, "\" as "/", trailing "/" removed ("/" becomes "").
std::string canonical_workspace_root(const std::filesystem::path& root);


// Whether the file can be used unchanged for this root.
platform::Result<bool> workspace_index_shape_current(const std::filesystem::path& root,
                                                     const std::filesystem::path& database);
// The same asked before reading the file through the connection the
// process keeps to it (every tool call asks): answered through that
// connection, and for a file found current before, from what would change
// with its shape (its schema, version and build record) alone.
platform::Result<bool> workspace_index_shape_current_for_reads(const std::filesystem::path& root,
                                                               const std::filesystem::path& database);

// Deletes the database, its ".sqlite.tmp" companion and its "-wal" and "-shm"
// files: a log left beside a fresh file of the same name would be replayed
// into it. Callers that can race a writer hold the root's index lock.
// The file beside the index that a build writes before it takes the index's
// place; removed with the index.
std::filesystem::path workspace_blocks_cache_companion(const std::filesystem::path& database);
platform::Result<void> remove_workspace_blocks_cache(const std::filesystem::path& database);

// Nothing when the file is missing or current; otherwise removes it.
platform::Result<void> remove_incompatible_workspace_blocks_cache(const std::filesystem::path& root,
                                                                 const std::filesystem::path& database);

// A drive letter ("c:/"), or a path under /users/, /home/, /root/, /var/,
// /etc/, /tmp/ or /private/ (ASCII case ignored).
bool is_likely_filesystem_absolute_path(std::string_view text);

// The stored path form of a workspace path text: trimmed, "\" as "/", leading
// "/" removed, one "/" put in front ("/" for nothing).
std::string normalize_workspace_path(std::string_view text);

}  // namespace code_index::store
