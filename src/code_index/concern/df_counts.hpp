#pragma once

// Document frequencies of a build into empty tables, counted as its files
// are prepared, on the threads that prepare them: each thread counts its own
// files into one DfCounts, and the parts are summed as they are written,
// which spares the one writing thread a pass over every token row
// (count_df_from_token_rows). A workspace can have a distinct name for nearly
// every file, so tokens are kept packed: one text for all, 16 bytes a slot,
// and the parts are merged in order rather than gathered into one table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace code_index::concern {

struct NewFileRows;

class DfCounts {
 public:
  // Each of the file's tokens (distinct, as new_file_rows gives them) counts once.
  void count_file(const NewFileRows& rows);
  // False once the tokens no longer fit the packed text (4 GiB): the counts
  // are then not to be used.
  bool complete() const { return !overflowed_; }
  std::int64_t count_of(std::string_view token) const;

  // Fills the empty df table with the sums of `parts`, in key order.
  static platform::Result<void> write_sums(const std::vector<DfCounts>& parts, platform::sqlite::StatementCache& db);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t offset = 0;  // into text_
    std::uint32_t length = 0;
    std::uint32_t count = 0;  // 0: an empty slot
  };

  void add(std::string_view token);
  std::string_view text_of(const Slot& slot) const { return std::string_view(text_).substr(slot.offset, slot.length); }
  std::vector<const Slot*> in_order() const;
  void grow();

  std::vector<Slot> slots_;  // a power of two long, at most 3/4 used
  std::string text_;
  std::size_t used_ = 0;
  bool overflowed_ = false;
};

}  // namespace code_index::concern
