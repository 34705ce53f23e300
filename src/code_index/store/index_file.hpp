#pragma once

// One file on disk into its row of workspace_source_files and its token rows.
// A file whose stored fingerprint matches is neither rewritten nor
// re-tokenised. Runs inside the caller's transaction on the caller's
// connection.

#include <filesystem>
#include <optional>
#include <string>

#include "code_index/concern/tables.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace code_index::store {

// What indexing one file came to.
struct FileIndexOutcome {
  // The path key when the file was handled (written, unchanged or only
  // re-tokenised); none when it was skipped (binary extension, or a path
  // whose real location is outside the root, which is never read).
  std::optional<std::string> key;
};

// The workspace root and its canonical form, resolved once per operation.
struct IndexRoot {
  std::filesystem::path root;
  std::filesystem::path canonical;
  static platform::Result<IndexRoot> resolve(const std::filesystem::path& root);
};

// The path key of a file under the root; "prefix not found" when it is not.
platform::Result<std::string> path_key_under_root(const std::filesystem::path& root,
                                                  const std::filesystem::path& file);

// Whether `canonical_path` lies at or below `canonical_root`, by components.
bool is_under(const std::filesystem::path& canonical_root, const std::filesystem::path& canonical_path);

// Errors are split so that a build can skip a file that vanished or cannot be
// read while a database failure still stops it.
struct FileIndexError {
  bool file_system = false;  // the file, not the database, failed
  std::string text;
};

std::expected<FileIndexOutcome, FileIndexError> index_one_file_in(platform::sqlite::StatementCache& db,
                                                                  const IndexRoot& root,
                                                                  const std::filesystem::path& file,
                                                                  concern::DfBatch* batch = nullptr,
                                                                  bool absent = false);

// The same with every failure as text.
platform::Result<std::optional<std::string>> index_one_file(platform::sqlite::StatementCache& db,
                                                            const std::filesystem::path& root,
                                                            const std::filesystem::path& file);

}  // namespace code_index::store
