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
#include <deque>
#include <memory>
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
  // A generated tree of 100k files takes about 30 MB of this budget and is
  // written out once; a run written after the first puts its rows between
  // those already there, which costs a seek each.
  static constexpr std::size_t BYTES = std::size_t{48} << 20;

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
  // A token's rows so far, kept small: most tokens of a large tree are in
  // one file (a name of its own), and an entry is kept for each. Its text is
  // in `chunks_`. The first row is held here; rows from the second on go to
  // a chain of chunks in `chunks_`, (file id step, tf) pairs as varints, and
  // its df is their number, counted as they are written out.
  struct Gathered {
    std::uint32_t text = 0;
    std::uint32_t size = 0;
    std::uint32_t last_file = 0;
    std::uint32_t head = 0;  // the first chunk; 0 while the one row is held here
    std::uint32_t tail = 0;  // the last chunk, or the one row's tf
  };

  // Chunks of growing size carved from large slabs, so that a token's rows
  // cost what they take plus a little, instead of a text each that doubles.
  class ChunkChains {
   public:
    // A new chain's first chunk, which `append` grows from.
    std::uint32_t start();
    // Appends the bytes to the chain whose last chunk is `tail`; answers
    // the (maybe new) last chunk.
    std::uint32_t append(std::uint32_t tail, const std::uint8_t* bytes, std::size_t size);
    // A text kept as it is, named by where it starts.
    std::uint32_t keep(std::string_view text);
    std::string_view text_at(std::uint32_t at, std::uint32_t size) const {
      return size == 0 ? std::string_view() : std::string_view(address(at), size);
    }
    // Each stored byte of the chain from `head`, in order.
    template <class Visit>
    void for_each_byte(std::uint32_t head, Visit&& visit) const {
      for (std::uint32_t at = head; at != 0;) {
        const char* chunk = address(at);
        const ChunkHead held = head_of(chunk);
        for (std::uint16_t i = 0; i < held.used; ++i) visit(static_cast<std::uint8_t>(chunk[sizeof(ChunkHead) + i]));
        at = held.next;
      }
    }
    std::size_t bytes() const { return bytes_; }
    // Past this the chunks are written out before another file's rows come:
    // a chunk is named by a 32-bit offset, which leaves room for the rows
    // of any one file beyond it.
    bool nearly_full() const { return slabs_.size() >= SLABS_BEFORE_A_FILE; }
    void clear();

   private:
    struct ChunkHead {
      std::uint32_t next;
      std::uint16_t used;
      std::uint16_t room;
    };
    static constexpr std::size_t SLAB = std::size_t{1} << 20;
    static constexpr std::uint16_t FIRST_ROOM = 8;
    static constexpr std::uint16_t MOST_ROOM = 256;
    static constexpr std::size_t SLABS_BEFORE_A_FILE = 2048;

    char* carve_bytes(std::size_t size, std::uint32_t& at);
    std::uint32_t carve(std::uint16_t room);
    char* address(std::uint32_t at) { return slabs_[at / SLAB].get() + at % SLAB; }
    const char* address(std::uint32_t at) const { return slabs_[at / SLAB].get() + at % SLAB; }
    static ChunkHead head_of(const char* chunk);
    static void set_head(char* chunk, const ChunkHead& head);

    std::vector<std::unique_ptr<char[]>> slabs_;
    std::size_t slab_used_ = SLAB;
    std::size_t bytes_ = 0;
  };

  // The gathered tokens, found by an open-addressed table over `entries_`.
  Gathered& find_or_add(std::string_view token, std::size_t hash, bool& added);
  std::string_view text_of(const Gathered& entry) const { return chunks_.text_at(entry.text, entry.size); }
  void grow_slots();

  // What a gathered token costs beyond its text and rows: its entry and the
  // slots that lead to it, as the table grows.
  static constexpr std::size_t GATHERED_TOKEN_OVERHEAD = 2 * sizeof(Gathered) + 2 * sizeof(std::uint32_t);
  static constexpr std::size_t FIRST_SLOTS = 1024;

  void clear();
  platform::Result<void> write_out(platform::sqlite::StatementCache& db);

  std::size_t budget_;
  std::size_t used_ = 0;
  std::size_t runs_written_ = 0;
  bool abandoned_ = false;
  // A deque rather than a vector: it grows without a copy, and wastes at
  // most one block instead of up to half its room.
  std::deque<Gathered> entries_;
  // Each slot holds a place in `entries_` plus one; 0 is a free slot.
  std::vector<std::uint32_t> slots_;
  ChunkChains chunks_;
};

// The token rows made again from every file's token list, for a build whose
// gathered rows were abandoned. The df rows are then to be counted from them
// (count_df_from_token_rows).
platform::Result<void> copy_token_rows_in_token_order(platform::sqlite::Connection& connection);

}  // namespace code_index::concern
