#pragma once

// The token rows in token order (workspace_token_files), as a build into
// empty tables writes them. The build writes each file's rows in file order;
// their copy in token order is gathered here, each token's files already in
// rising order, and written out sorted by token, so the copy's b-tree is
// appended to rather than sorted (the sort was most of a large build's CPU).
// Memory is bounded: past the budget the gathered rows are written out and
// gathering starts again.
//
// Each token's document frequency is its number of gathered rows, so the
// df rows are written beside them, added to those of earlier runs: a build
// into empty tables needs no count of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/concern/token_interner.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace code_index::concern {

class TokenPostingRuns {
 public:
  // A generated tree of 100k files is written out once under this budget
  // (it took two runs at half of it); a run written after the first puts its
  // rows between those already there, which costs a seek each.
  static constexpr std::size_t BYTES = std::size_t{96} << 20;

  explicit TokenPostingRuns(std::size_t budget = BYTES) : budget_(budget) {}

  // The rows of one file, its tokens in byte order with their hashes
  // (TokenInterner::hash_of); files come with rising ids. Writes the
  // gathered rows out when they pass the budget.
  platform::Result<void> add(platform::sqlite::StatementCache& db, std::int64_t file_id,
                             const std::vector<std::string>& tokens, const std::vector<std::int64_t>& tf,
                             const std::vector<std::size_t>& hashes);

  // Writes what is gathered and ends; no-op once abandoned.
  // The token rows and their df rows are then complete.
  platform::Result<void> finish(platform::sqlite::StatementCache& db);

  // The token rows changed other than through `add` (a file written over or
  // removed): what was gathered no longer matches them, and the copy must be
  // made from the rows themselves, and the df rows counted from them.
  void abandon();
  bool abandoned() const { return abandoned_; }

  // How many times gathered rows were written out so far.
  std::size_t runs_written() const { return runs_written_; }

 private:
  // A token's rows so far.
  struct Gathered {
    std::int64_t last_file = 0;
    std::int64_t files = 0;
    std::string rows;  // (file id step, tf) pairs as varints
  };

  void clear();
  platform::Result<void> write_out(platform::sqlite::StatementCache& db);

  std::size_t budget_;
  std::size_t used_ = 0;
  std::size_t runs_written_ = 0;
  bool abandoned_ = false;
  TokenInterner<Gathered> gathered_{1024};
};

// The token rows made again from every file's token list, for a build whose
// gathered rows were abandoned. The df rows are then to be counted from them
// (count_df_from_token_rows).
platform::Result<void> copy_token_rows_in_token_order(platform::sqlite::Connection& connection);

}  // namespace code_index::concern
