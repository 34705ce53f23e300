#include "code_index/concern/token_postings.hpp"

#include <algorithm>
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
// What a gathered token costs beyond its text and rows: its entry and the
// slots that lead to it, as the table grows.
constexpr std::size_t GATHERED_TOKEN_OVERHEAD = 80;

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

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::uint64_t take_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<std::uint8_t>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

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

void TokenPostingRuns::clear() {
  gathered_.clear();
  used_ = 0;
}

platform::Result<void> TokenPostingRuns::add(platform::sqlite::StatementCache& db, std::int64_t file_id,
                                             const std::vector<std::string>& tokens,
                                             const std::vector<std::int64_t>& tf,
                                             const std::vector<std::size_t>& hashes) {
  if (abandoned_) return {};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    bool added = false;
    Gathered& entry = gathered_.find_or_add(tokens[i], hashes[i], added).value;
    if (added) used_ += tokens[i].size() + GATHERED_TOKEN_OVERHEAD;
    const std::size_t before = entry.rows.capacity();
    put_varint(entry.rows, static_cast<std::uint64_t>(file_id - entry.last_file));
    put_varint(entry.rows, static_cast<std::uint64_t>(tf[i]));
    entry.last_file = file_id;
    ++entry.files;
    used_ += entry.rows.capacity() - before;
  }
  if (used_ > budget_) return write_out(db);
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
  const auto& entries = gathered_.entries();
  std::vector<std::uint32_t> ordered(entries.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) ordered[i] = static_cast<std::uint32_t>(i);
  std::sort(ordered.begin(), ordered.end(), [&](std::uint32_t a, std::uint32_t b) {
    return gathered_.text_of(entries[a]) < gathered_.text_of(entries[b]);
  });
  RowWriter writer(db);
  DfWriter df_writer(db);
  for (const std::uint32_t at : ordered) {
    const auto& entry = entries[at];
    const std::string_view rows = entry.value.rows;
    std::int64_t file_id = 0;
    for (std::size_t read = 0; read < rows.size();) {
      file_id += static_cast<std::int64_t>(take_varint(rows, read));
      const auto tf = static_cast<std::int64_t>(take_varint(rows, read));
      VV_TRY(writer.put(gathered_.text_of(entry), file_id, tf));
    }
    VV_TRY(df_writer.put(gathered_.text_of(entry), entry.value.files));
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
