#pragma once

// The token tables of the code index: term frequencies per file, each file's
// token and line counts, document frequencies, and each file's import
// specifiers. Invariant after every completed write or removal: a token's df
// is the number of files with a row for it, no df row is 0 or less, and a file
// has a concern row exactly when it has token rows. df only ever moves by
// relative updates, so concurrent writers cannot lose a count. Writers open no
// transaction of their own: the caller's transaction makes a file's rows all
// or nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace code_index::concern {

class TokenPostingRuns;

// The texts of one insert of 1 to `most` rows (index = rows), each row
// `row` after `head`: a file's rows go in a few statements of their own size
// rather than one statement each, which cost several times as much per row.
std::vector<std::string> multi_row_insert_texts(std::string_view head, std::string_view row, std::size_t most);

platform::Result<void> ensure_concern_tables(platform::sqlite::Connection& connection);


// A path without rows is removed without error.
platform::Result<void> unmint_file_concern(platform::sqlite::StatementCache& db, std::string_view path_key);

// Document-frequency changes of many files, gathered in memory and applied
// with one relative update per token. A build that writes thousands of files
// in one transaction would otherwise update the same common tokens' rows
// thousands of times; nothing outside the transaction sees the difference.
class DfBatch {
 public:
  DfBatch() = default;
  // For a build into empty tables, whose df rows are written with its
  // gathered rows or counted from its token rows: nothing is
  // gathered, and a flush writes nothing.
  static DfBatch counted_from_rows() {
    DfBatch batch;
    batch.counted_from_rows_ = true;
    return batch;
  }

  // A token seen before costs no copy of it.
  void add(std::string_view token, std::int64_t delta) {
    if (counted_from_rows_) return;
    auto found = deltas_.find(token);
    if (found == deltas_.end()) {
      deltas_.emplace(std::string(token), delta);
    } else {
      found->second += delta;
    }
  }
  // Applies and clears the changes; a df that reaches 0 loses its row.
  platform::Result<void> flush(platform::sqlite::StatementCache& db);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> deltas_;
  bool counted_from_rows_ = false;
};

// Fills the df table anew with each token's number of token rows: one pass
// over the token rows in token order, for a build whose df rows written with
// its gathered rows (TokenPostingRuns) no longer match its rows. Only for
// tables that no other writer can touch until the caller commits.
platform::Result<void> count_df_from_token_rows(platform::sqlite::Connection& connection);

// The same two without creating the tables first, for writers that ran the
// schema step in their own transaction (a build touches thousands of files).
// With a batch, df changes wait in it until it is flushed.
platform::Result<void> mint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                      std::int64_t line_count, std::string_view text, std::string_view prompt_path,
                                      DfBatch* batch = nullptr);

// A file's rows as a build into empty tables writes them, worked out from
// its text alone (no database), so that helper threads can prepare files
// while one thread writes: its import specifiers, its distinct tokens in byte
// order with their counts and hashes (as TokenInterner has them, so that the
// writing thread does not work them out again), and its number of tokens.
struct NewFileRows {
  std::vector<std::string> specifiers;
  std::vector<std::string> tokens;
  std::vector<std::int64_t> tf;
  std::vector<std::size_t> hashes;
  std::int64_t token_count = 0;
};
NewFileRows new_file_rows(std::string_view path_key, std::string_view text, std::string_view prompt_path);
// Writes the rows of a file known to have none yet, so none are looked for
// or replaced. With `runs`, its token rows are gathered there, to be written
// in token order with every other file's, rather than written now.
platform::Result<void> write_new_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                           std::int64_t line_count, const NewFileRows& rows, DfBatch* batch = nullptr,
                                           TokenPostingRuns* runs = nullptr);

platform::Result<void> unmint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                        DfBatch* batch = nullptr);

}  // namespace code_index::concern
