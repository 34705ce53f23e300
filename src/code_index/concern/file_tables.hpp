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

// Where a word is: the concern rows (positions in FileTables::concern_files)
// that hold it, each with its count there.
struct Posting {
  std::uint32_t file = 0;
  std::int64_t tf = 0;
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

struct FileTables {
  std::vector<ConcernFile> concern_files;  // table order
  std::int64_t total_tokens = 0;
  std::unordered_map<std::string_view, std::size_t> concern_by_path;
  // Each concern row's place in byte order of the paths, so that ranking
  // breaks a tie of scores without comparing path texts.
  std::vector<std::uint32_t> path_rank;
  std::vector<SourceFile> sources;  // table order
  // Lower-cased last path part, and its stem, to positions in `sources`
  // (ascending).
  std::unordered_map<std::string, std::vector<std::uint32_t>> sources_by_name;
  std::unordered_map<std::string, std::vector<std::uint32_t>> sources_by_stem;
  PostingCache postings;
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
