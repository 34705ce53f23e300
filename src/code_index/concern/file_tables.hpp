#pragma once

// What a ranking needs of every indexed file: the concern rows (token and
// line counts) and the name and stem of every source file, held in memory
// per index file and read again only after a write to it, so that a query
// reads the postings of its words and nothing that grows with the
// workspace.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::concern {

// A row of workspace_file_concern.
struct ConcernFile {
  std::string path;
  std::int64_t token_count = 0;
  std::int64_t line_count = 0;
};

struct SourceFile {
  std::string path;
  std::int64_t line_count = 0;
};

struct FileTables {
  std::vector<ConcernFile> concern_files;  // table order
  std::int64_t total_tokens = 0;
  std::unordered_map<std::string_view, std::size_t> concern_by_path;
  std::vector<SourceFile> sources;  // table order
  // Lower-cased last path part, and its stem, to positions in `sources`
  // (ascending).
  std::unordered_map<std::string, std::vector<std::uint32_t>> sources_by_name;
  std::unordered_map<std::string, std::vector<std::uint32_t>> sources_by_stem;
};

// Reads the tables through `connection`.
platform::Result<std::shared_ptr<const FileTables>> read_file_tables(platform::sqlite::Connection& connection);

// Runs `work` with the tables of the index file at `database` and a
// connection to it, inside one read transaction, so the postings `work`
// reads are those of the same state as the tables. The tables are kept
// between calls and read again once another connection has committed.
platform::Result<void> with_file_tables(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&,
                                               const std::shared_ptr<const FileTables>&)>& work);

}  // namespace code_index::concern
