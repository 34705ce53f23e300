#pragma once

// What a ranking needs of every indexed file: the concern rows (token and
// line counts) and the name and stem of every source file, held in memory
// per index file and read again only after a write to it, so that a query
// reads the postings of its words and nothing that grows with the
// workspace.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::concern {

// A row of workspace_file_concern; `id` is its rowid, which its token rows
// name.
struct ConcernFile {
  std::int64_t id = 0;
  std::string path;
  std::int64_t token_count = 0;
  std::int64_t line_count = 0;
};

struct SourceFile {
  std::string path;
  std::int64_t line_count = 0;
};

// Where a word is: the concern rows (positions in FileTables::concern_files)
// that hold it, each with the word's BM25 term there. The term depends on
// the word's count in the file, the file's length, the word's df and the
// number of files, which one state of the index fixes; so a query that meets
// a common word again only adds up terms worked out before.
struct Posting {
  std::uint32_t file = 0;
  double score = 0;
};
using Postings = std::vector<Posting>;

// The postings of words already read from one state of an index file. A
// word asked again (a common one, or the same question rephrased) then
// costs no pass over its rows, which for a common word is one per file of
// the workspace. Held with the tables, so a write to the file drops them
// together. Bounded by the postings held: the word asked least recently
// goes first.
class PostingCache {
 public:
  static constexpr std::size_t MAX_POSTINGS = std::size_t{1} << 19;

  std::shared_ptr<const Postings> find(std::string_view token) const;
  void keep(std::string token, std::shared_ptr<const Postings> postings) const;
  void clear() const;

 private:
  struct Kept {
    std::shared_ptr<const Postings> postings;
    std::list<std::string>::iterator recent;
  };
  mutable std::mutex mutex_;
  mutable std::list<std::string> recent_;  // most recently asked first
  mutable std::unordered_map<std::string, Kept> kept_;
  mutable std::size_t held_ = 0;
};

// One query's score per concern row, and the rows it posted to in the order
// first met. Kept with the tables and cleared row by row after each query, so
// that a query meeting a common word neither allocates nor zeroes a slot for
// every file of the workspace.
struct QuerySums {
  std::vector<double> score;
  std::vector<std::uint8_t> posted;
  std::vector<std::uint32_t> files;
};

class QuerySumsPool {
 public:
  // Sums for `rows` concern rows, every one zero and not posted.
  std::unique_ptr<QuerySums> take(std::size_t rows) const;
  // Clears what the query posted and keeps the sums for the next.
  void give_back(std::unique_ptr<QuerySums> sums) const;

 private:
  mutable std::mutex mutex_;
  mutable std::unique_ptr<QuerySums> kept_;
};

// The concern rows that are style sheets, found on first asking (a pass
// over every path, too long for each query of a large folder) and dropped
// with the postings when the rows change.
struct StyleSheets {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint8_t> is_style;  // by concern row
};
class StyleSheetCache {
 public:
  std::shared_ptr<const StyleSheets> of(const std::vector<ConcernFile>& files) const;
  void clear() const;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const StyleSheets> kept_;
};

struct FileTables {
  // Table order when read whole; a row written since goes to the end and a
  // removed one's place is taken by the last (their order shows nowhere).
  std::vector<ConcernFile> concern_files;
  std::int64_t total_tokens = 0;
  std::unordered_map<std::string_view, std::size_t> concern_by_path;
  std::unordered_map<std::int64_t, std::uint32_t> concern_by_id;
  // Each concern row's place in byte order of the paths, so that ranking
  // breaks a tie of scores without comparing path texts; and the rows in
  // that order.
  std::vector<std::uint32_t> path_rank;
  std::vector<std::uint32_t> path_order;
  std::vector<SourceFile> sources;  // table order
  std::vector<std::int64_t> source_rowids;  // of `sources`, ascending
  // Lower-cased last path part, and its stem, to positions in `sources`
  // (ascending).
  std::unordered_map<std::string, std::vector<std::uint32_t>> sources_by_name;
  std::unordered_map<std::string, std::vector<std::uint32_t>> sources_by_stem;
  PostingCache postings;
  StyleSheetCache style_sheets;
  QuerySumsPool query_sums;
};

// Reads the tables through `connection`.
platform::Result<std::shared_ptr<const FileTables>> read_file_tables(platform::sqlite::Connection& connection);

// Runs `work` on the kept connection to the index file at `database` (the
// one the rankings read through), outside any transaction: the few rows a
// tool call looks at cost less than opening a connection of its own.
platform::Result<void> with_kept_connection(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&)>& work);

// Runs `work` on the kept connection to the index file at `database` inside
// a write transaction, when that connection can take the write lock at
// once (false, and nothing run, when another connection holds it): the
// pages and tables read through it then stay its own after the write,
// where another connection's commit makes it read them all again. A failed
// `work` is rolled back.
platform::Result<bool> write_on_kept_connection(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&)>& work);

// Runs `work` with the tables of the index file at `database` and a
// connection to it, inside one read transaction, so the postings `work`
// reads are those of the same state as the tables. The tables are kept
// between calls; once another connection has committed, the rows of the
// files it changed are read into them, or every row where the file keeps
// no log of changed files or too many changed.
platform::Result<void> with_file_tables(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&,
                                               const std::shared_ptr<const FileTables>&)>& work);

}  // namespace code_index::concern
