#pragma once

// Document frequencies of a build into empty tables, counted as its files
// are prepared, on the threads that prepare them: each thread counts its own
// files into one DfCounts, and the parts are summed as they are written,
// which spares the one writing thread a pass over every token row
// (count_df_from_token_rows). Tokens are kept packed (one text for all, 16
// bytes a slot), and the parts are merged in order rather than gathered into
// one table. A workspace whose files are full of names of their own (a
// generated tree) would make the counts as large as the token rows: past a
// budget for all parts, every part drops its counts and the build counts
// from its rows instead.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace code_index::concern {

struct NewFileRows;

// The distinct tokens all parts of one build may hold between them.
class DfBudget {
 public:
  static constexpr std::size_t TOKENS = std::size_t{1} << 18;

  explicit DfBudget(std::size_t tokens = TOKENS) : left_(static_cast<std::int64_t>(tokens)) {}
  // Room for one more token; once refused, every later ask is refused too.
  bool take_one() { return left_.fetch_sub(1, std::memory_order_relaxed) > 0; }
  bool spent() const { return left_.load(std::memory_order_relaxed) < 0; }

 private:
  std::atomic<std::int64_t> left_;
};

class DfCounts {
 public:
  // Each of the file's tokens (distinct, as new_file_rows gives them) counts
  // once. A part that finds the budget spent drops what it holds.
  void count_file(const NewFileRows& rows, DfBudget& budget);
  // False once the part dropped its counts (the budget was spent, or the
  // tokens outgrew the packed text's 4 GiB): they are then not to be used.
  bool complete() const { return !dropped_; }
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

  // The slot that holds `token`, or the empty one where it would go.
  std::size_t probe(std::string_view token, std::uint32_t hash) const;
  void add(std::string_view token, DfBudget& budget);
  void drop();
  std::string_view text_of(const Slot& slot) const { return std::string_view(text_).substr(slot.offset, slot.length); }
  std::vector<const Slot*> in_order() const;
  void grow();

  std::vector<Slot> slots_;  // a power of two long, at most 3/4 used
  std::string text_;
  std::size_t used_ = 0;
  bool dropped_ = false;
};

}  // namespace code_index::concern
