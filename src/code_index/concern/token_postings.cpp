#include "code_index/concern/token_postings.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "code_index/concern/file_token_blob.hpp"
#include "code_index/concern/tables.hpp"

namespace code_index::concern {

namespace {

using platform::sqlite::to_result;

// Rows per insert: the cost of running a statement (its binding, step and
// reset) is shared by this many rows. Three parameters a row stay far below
// SQLite's limit on parameters.
constexpr std::size_t ROWS_PER_INSERT = 256;
// The most a gathered entry's 32-bit fields hold, file ids among them: a
// build into empty tables numbers its files from 1, so a larger one is never
// met short of four billion files.
constexpr std::int64_t MOST_HELD = 0xffffffff;

// The texts are never destroyed: an index write may still run as the
// process exits.
const char* multi_row_insert(std::size_t rows) {
  static const auto* const SQL = new std::vector<std::string>(multi_row_insert_texts(
      "INSERT INTO workspace_token_files (token, file_id, tf) VALUES ", "(?, ?, ?)", ROWS_PER_INSERT));
  return (*SQL)[rows].c_str();
}

// A run after the first adds to the df rows of those before it.
const char* multi_row_df_insert(std::size_t rows) {
  static const auto* const SQL = [] {
    auto* texts = new std::vector<std::string>(
        multi_row_insert_texts("INSERT INTO workspace_token_df (token, df) VALUES ", "(?, ?)", ROWS_PER_INSERT));
    for (std::size_t count = 1; count < texts->size(); ++count) {
      (*texts)[count] += " ON CONFLICT(token) DO UPDATE SET df = df + excluded.df";
    }
    return texts;
  }();
  return (*SQL)[rows].c_str();
}

// Writes `value` as a varint at `out`; answers the bytes written.
std::size_t put_varint(std::uint8_t* out, std::uint64_t value) {
  std::size_t size = 0;
  while (value >= 0x80) {
    out[size++] = static_cast<std::uint8_t>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out[size++] = static_cast<std::uint8_t>(value);
  return size;
}

// A gathered row as varints: the file id step shifted left by one, its low
// bit set when the tf (then the next varint) is other than 1. Most rows of a
// tree are a name met once in a file, which then takes one byte, not two.
constexpr std::size_t MOST_ROW_BYTES = 20;

std::size_t put_row(std::uint8_t* out, std::uint64_t file_step, std::uint64_t tf) {
  if (tf == 1) return put_varint(out, file_step << 1);
  const std::size_t size = put_varint(out, (file_step << 1) | 1);
  return size + put_varint(out + size, tf);
}

// Varints read back a byte at a time.
class VarintReader {
 public:
  // Answers true when the byte ends a value, then held in `value`.
  bool take(std::uint8_t byte) {
    value_ |= static_cast<std::uint64_t>(byte & 0x7f) << shift_;
    if ((byte & 0x80) != 0) {
      shift_ += 7;
      return false;
    }
    value = value_;
    value_ = 0;
    shift_ = 0;
    return true;
  }
  std::uint64_t value = 0;

 private:
  std::uint64_t value_ = 0;
  int shift_ = 0;
};

// Rows bound into one multi-row insert at a time.
class RowWriter {
 public:
  explicit RowWriter(platform::sqlite::StatementCache& db) : db_(db) {}

  platform::Result<void> put(std::string_view token, std::int64_t file_id, std::int64_t tf) {
    rows_.push_back({token, file_id, tf});
    if (rows_.size() == ROWS_PER_INSERT) return flush();
    return {};
  }

  platform::Result<void> flush() {
    if (rows_.empty()) return {};
    auto statement = db_.get(multi_row_insert(rows_.size()));
    if (!statement) return platform::fail(statement.error().message);
    int parameter = 0;
    for (const Row& row : rows_) {
      // Every parameter is bound again before each run, and the texts stay
      // put until the gathered rows are cleared, so they need no copy.
      if (auto bound = (*statement)->bind_text_unowned(++parameter, row.token); !bound) {
        return platform::fail(bound.error().message);
      }
      if (auto bound = (*statement)->bind(++parameter, row.file_id); !bound) return platform::fail(bound.error().message);
      if (auto bound = (*statement)->bind(++parameter, row.tf); !bound) return platform::fail(bound.error().message);
    }
    rows_.clear();
    return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
  }

 private:
  struct Row {
    std::string_view token;
    std::int64_t file_id;
    std::int64_t tf;
  };
  platform::sqlite::StatementCache& db_;
  std::vector<Row> rows_;
};

// Df rows bound into one multi-row insert at a time.
class DfWriter {
 public:
  explicit DfWriter(platform::sqlite::StatementCache& db) : db_(db) {}

  platform::Result<void> put(std::string_view token, std::int64_t df) {
    rows_.emplace_back(token, df);
    if (rows_.size() == ROWS_PER_INSERT) return flush();
    return {};
  }

  platform::Result<void> flush() {
    if (rows_.empty()) return {};
    auto statement = db_.get(multi_row_df_insert(rows_.size()));
    if (!statement) return platform::fail(statement.error().message);
    int parameter = 0;
    for (const auto& [token, df] : rows_) {
      // As in RowWriter: bound again before each run, the texts outlive it.
      if (auto bound = (*statement)->bind_text_unowned(++parameter, token); !bound) {
        return platform::fail(bound.error().message);
      }
      if (auto bound = (*statement)->bind(++parameter, df); !bound) return platform::fail(bound.error().message);
    }
    rows_.clear();
    return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
  }

 private:
  platform::sqlite::StatementCache& db_;
  std::vector<std::pair<std::string_view, std::int64_t>> rows_;
};

}  // namespace

char* TokenPostingRuns::ChunkChains::carve_bytes(std::size_t size, std::uint32_t& at) {
  if (size > SLAB / 4) {
    // A text this long has a slab of its own, and the next carve a new one.
    slabs_.push_back(std::make_unique_for_overwrite<char[]>(size));
    bytes_ += size;
    slab_used_ = SLAB;
    at = static_cast<std::uint32_t>((slabs_.size() - 1) * SLAB);
    return slabs_.back().get();
  }
  if (slab_used_ + size > SLAB) {
    slabs_.push_back(std::make_unique_for_overwrite<char[]>(SLAB));
    bytes_ += SLAB;
    // Offset 0 means no chunk, so the first slab starts past it.
    slab_used_ = slabs_.size() == 1 ? sizeof(ChunkHead) : 0;
  }
  at = static_cast<std::uint32_t>((slabs_.size() - 1) * SLAB + slab_used_);
  slab_used_ += size;
  return address(at);
}

std::uint32_t TokenPostingRuns::ChunkChains::carve(std::uint16_t room) {
  std::uint32_t at = 0;
  set_head(carve_bytes(sizeof(ChunkHead) + room, at), {0, 0, room});
  return at;
}

std::uint32_t TokenPostingRuns::ChunkChains::keep(std::string_view text) {
  std::uint32_t at = 0;
  if (!text.empty()) std::memcpy(carve_bytes(text.size(), at), text.data(), text.size());
  return at;
}

std::uint32_t TokenPostingRuns::ChunkChains::start() { return carve(FIRST_ROOM); }

std::uint32_t TokenPostingRuns::ChunkChains::append(std::uint32_t tail, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    char* chunk = address(tail);
    ChunkHead held = head_of(chunk);
    if (held.used == held.room) {
      const auto room = static_cast<std::uint16_t>(std::min<std::size_t>(std::size_t{held.room} * 2, MOST_ROOM));
      const std::uint32_t next = carve(room);
      held.next = next;
      set_head(address(tail), held);
      tail = next;
      continue;
    }
    const std::size_t take = std::min<std::size_t>(size, held.room - held.used);
    std::memcpy(chunk + sizeof(ChunkHead) + held.used, bytes, take);
    held.used = static_cast<std::uint16_t>(held.used + take);
    set_head(chunk, held);
    bytes += take;
    size -= take;
  }
  return tail;
}

TokenPostingRuns::ChunkChains::ChunkHead TokenPostingRuns::ChunkChains::head_of(const char* chunk) {
  ChunkHead head{};
  std::memcpy(&head, chunk, sizeof head);
  return head;
}

void TokenPostingRuns::ChunkChains::set_head(char* chunk, const ChunkHead& head) {
  std::memcpy(chunk, &head, sizeof head);
}

void TokenPostingRuns::ChunkChains::clear() {
  slabs_.clear();
  slabs_.shrink_to_fit();
  slab_used_ = SLAB;
  bytes_ = 0;
}

void TokenPostingRuns::clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  slots_ = {};
  chunks_.clear();
  used_ = 0;
}

TokenPostingRuns::Gathered& TokenPostingRuns::find_or_add(std::string_view token, std::size_t hash, bool& added) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow_slots();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = slots_[at];
    if (held == 0) {
      Gathered entry;
      entry.text = chunks_.keep(token);
      entry.size = static_cast<std::uint32_t>(token.size());
      entries_.push_back(entry);
      slots_[at] = static_cast<std::uint32_t>(entries_.size());
      added = true;
      return entries_.back();
    }
    Gathered& entry = entries_[held - 1];
    if (entry.size == token.size() && text_of(entry) == token) {
      added = false;
      return entry;
    }
  }
}

// The texts' hashes are not kept: the table grows a few times in a build,
// and an entry is smaller without one.
void TokenPostingRuns::grow_slots() {
  slots_.assign(slots_.empty() ? FIRST_SLOTS : slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t at = TokenInterner<int>::hash_of(text_of(entries_[i])) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

platform::Result<void> TokenPostingRuns::add(platform::sqlite::StatementCache& db, std::int64_t file_id,
                                             const std::vector<std::string>& tokens,
                                             const std::vector<std::int64_t>& tf,
                                             const std::vector<std::size_t>& hashes) {
  if (abandoned_) return {};
  if (file_id <= 0 || file_id > MOST_HELD) {
    abandon();
    return {};
  }
  const auto file = static_cast<std::uint32_t>(file_id);
  std::uint8_t row[MOST_ROW_BYTES];
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    bool added = false;
    Gathered& entry = find_or_add(tokens[i], hashes[i], added);
    if (added) {
      used_ += GATHERED_TOKEN_OVERHEAD;  // its text is among the chunks
      // The one row is held in the entry until a second comes.
      if (tf[i] >= 0 && tf[i] <= MOST_HELD) {
        entry.last_file = file;
        entry.tail = static_cast<std::uint32_t>(tf[i]);
        continue;
      }
      entry.head = entry.tail = chunks_.start();
    } else if (entry.head == 0) {
      // The held row moves to a chain of its own, ahead of this one.
      const std::size_t size = put_row(row, entry.last_file, entry.tail);
      entry.head = entry.tail = chunks_.append(chunks_.start(), row, size);
    }
    const std::size_t size = put_row(row, file - entry.last_file, static_cast<std::uint64_t>(tf[i]));
    entry.tail = chunks_.append(entry.tail, row, size);
    entry.last_file = file;
  }
  if (used_ + chunks_.bytes() > budget_ || chunks_.nearly_full()) return write_out(db);
  return {};
}

platform::Result<void> TokenPostingRuns::finish(platform::sqlite::StatementCache& db) {
  if (abandoned_) return {};
  return write_out(db);
}

void TokenPostingRuns::abandon() {
  abandoned_ = true;
  clear();
}

platform::Result<void> TokenPostingRuns::write_out(platform::sqlite::StatementCache& db) {
  // Sorted where they are, the table then no longer finds them: it is
  // cleared once they are written.
  std::sort(entries_.begin(), entries_.end(),
            [&](const Gathered& a, const Gathered& b) { return text_of(a) < text_of(b); });
  RowWriter writer(db);
  DfWriter df_writer(db);
  for (const Gathered& gathered : entries_) {
    const std::string_view token = text_of(gathered);
    std::int64_t files = 1;
    if (gathered.head == 0) {
      VV_TRY(writer.put(token, gathered.last_file, gathered.tail));
    } else {
      files = 0;
      std::int64_t file_id = 0;
      bool tf_next = false;
      VarintReader reader;
      platform::Result<void> put;
      chunks_.for_each_byte(gathered.head, [&](std::uint8_t byte) {
        if (!reader.take(byte) || !put) return;
        if (!tf_next) {
          file_id += static_cast<std::int64_t>(reader.value >> 1);
          tf_next = (reader.value & 1) != 0;
          if (tf_next) return;
        }
        put = writer.put(token, file_id, tf_next ? static_cast<std::int64_t>(reader.value) : 1);
        tf_next = false;
        ++files;
      });
      VV_TRY(std::move(put));
    }
    VV_TRY(df_writer.put(token, files));
  }
  VV_TRY(writer.flush());
  VV_TRY(df_writer.flush());
  clear();
  ++runs_written_;
  return {};
}

platform::Result<void> copy_token_rows_in_token_order(platform::sqlite::Connection& connection) {
  VV_TRY(to_result(connection.execute("DELETE FROM workspace_token_files")));
  platform::sqlite::StatementCache db(connection);
  // Gathered again from the files' lists, in rising file order as a build
  // adds them, and written out in runs within the same budget.
  TokenPostingRuns runs;
  auto statement = VV_TRY(to_result(
      connection.prepare("SELECT file_id, tokens FROM workspace_file_token_lists ORDER BY file_id")));
  std::vector<std::string> tokens;
  std::vector<std::int64_t> tf;
  std::vector<std::size_t> hashes;
  for (;;) {
    const bool more = VV_TRY(to_result(statement.step()));
    if (!more) break;
    const std::int64_t file_id = VV_TRY(to_result(statement.column_int64(0)));
    const platform::sqlite::Blob bytes = VV_TRY(to_result(statement.column_blob(1)));
    std::vector<FileTokenRow> rows = VV_TRY(decode_file_tokens(bytes));
    tokens.clear();
    tf.clear();
    hashes.clear();
    for (FileTokenRow& file_row : rows) {
      hashes.push_back(TokenInterner<int>::hash_of(file_row.token));
      tokens.push_back(std::move(file_row.token));
      tf.push_back(file_row.tf);
    }
    VV_TRY(runs.add(db, file_id, tokens, tf, hashes));
  }
  return runs.finish(db);
}

}  // namespace code_index::concern
