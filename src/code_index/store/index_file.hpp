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

// A file's size and modification time as last read into its row, so that
// a look at the disk can tell which files changed since (-1: not known, an
// index written before they were kept).
struct DiskStamp {
  std::int64_t size = -1;
  std::int64_t modified_ns = -1;
  bool operator==(const DiskStamp&) const = default;
};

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

// Whether `canonical_path` lies at or below `canonical_root`, by components.
bool is_under(const std::filesystem::path& canonical_root, const std::filesystem::path& canonical_path);

// Errors are split so that a build can skip a file that vanished or cannot be
// read while a database failure still stops it.
struct FileIndexError {
  bool file_system = false;  // the file, not the database, failed
  std::string text;
};

// A file read, hashed and tokenised for a build into empty tables, before
// anything is written: made on helper threads while one thread writes.
struct PreparedFile {
  std::optional<FileIndexError> error;  // the file, not the database, failed
  std::optional<std::string> key;       // none: skipped, as FileIndexOutcome
  std::string hash;
  std::string fingerprint;
  std::string language;
  std::string parse_status;
  std::string mise_json;
  std::int64_t line_count = 0;
  std::int64_t byte_count = 0;
  DiskStamp stamp;
  bool tokenised = false;  // false for a file indexed by its name only
  concern::NewFileRows rows;
};
// `file` is one the build's walk found below `root`, and `root_folder` the
// root's folder held open (platform::fs::open_folder_without_links).
PreparedFile prepare_new_file(const IndexRoot& root, int root_folder, const std::filesystem::path& file);
// Writes a prepared file known to have no rows yet.
std::expected<FileIndexOutcome, FileIndexError> write_new_file(platform::sqlite::StatementCache& db,
                                                               const PreparedFile& file,
                                                               concern::DfBatch* batch = nullptr,
                                                               concern::TokenPostingRuns* runs = nullptr);

std::expected<FileIndexOutcome, FileIndexError> index_one_file_in(platform::sqlite::StatementCache& db,
                                                                  const IndexRoot& root,
                                                                  const std::filesystem::path& file,
                                                                  concern::DfBatch* batch = nullptr);

// The file `name` of the open folder `folder`, stored under `key`, opened
// following no link: a path of any length is read one folder at a time by
// the caller, never resolved whole.
std::expected<FileIndexOutcome, FileIndexError> index_file_beneath(platform::sqlite::StatementCache& db,
                                                                   const IndexRoot& root, int folder,
                                                                   const std::filesystem::path& name,
                                                                   const std::string& key,
                                                                   concern::DfBatch* batch = nullptr);

// The same with every failure as text.
platform::Result<std::optional<std::string>> index_one_file(platform::sqlite::StatementCache& db,
                                                            const std::filesystem::path& root,
                                                            const std::filesystem::path& file);

}  // namespace code_index::store
