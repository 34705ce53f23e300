#include "code_index/concern/tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code_index/concern/file_token_blob.hpp"
#include "code_index/concern/specifiers.hpp"
#include "code_index/concern/token_interner.hpp"
#include "code_index/concern/token_postings.hpp"
#include "code_index/concern/tokenizer.hpp"

namespace code_index::concern {

std::vector<std::string> multi_row_insert_texts(std::string_view head, std::string_view row, std::size_t most) {
  std::vector<std::string> out(most + 1);
  for (std::size_t count = 1; count <= most; ++count) {
    std::string& sql = out[count];
    sql = head;
    for (std::size_t at = 0; at < count; ++at) {
      if (at > 0) sql += ", ";
      sql += row;
    }
  }
  return out;
}

namespace {

using platform::sqlite::to_result;

// A token row names its file by the file's concern row (its rowid), not by
// the path: a path is tens of bytes and there is a row for every distinct
// token of every file, so the path texts were most of the index file. The
// rows are kept in their key's order, token first, which a query reads a
// word's files from, without a rowid of their own. Each file's tokens are
// also kept as one list (file_token_blob.hpp) under the same rowid, which a
// write compares against to find what changed. A concern row keeps its rowid
// while the file has token rows: it is updated in place, and removed only
// with them. (A VACUUM could renumber those rowids; nothing runs one on the
// index.)
constexpr std::string_view CONCERN_TABLES_SQL =
    "CREATE TABLE IF NOT EXISTS workspace_file_token_lists (\n"
    "  file_id INTEGER PRIMARY KEY,\n"
    "  tokens BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS workspace_token_files (\n"
    "  token TEXT NOT NULL,\n"
    "  file_id INTEGER NOT NULL,\n"
    "  tf INTEGER NOT NULL,\n"
    "  PRIMARY KEY (token, file_id)\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS workspace_file_concern (\n"
    "  file_path TEXT PRIMARY KEY,\n"
    "  token_count INTEGER NOT NULL,\n"
    "  line_count INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS workspace_token_df (\n"
    "  token TEXT PRIMARY KEY,\n"
    "  df INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS workspace_file_imports (\n"
    "  file_path TEXT NOT NULL,\n"
    "  specifier TEXT NOT NULL,\n"
    "  PRIMARY KEY (file_path, specifier)\n"
    ");";

// Token rows of an older layout (a row per token of each file in file order,
// some naming the file by path, kept in step with the rows in token order by
// triggers). The generation record already sends such an index to a full
// build, and until it runs a writer must not fail on the old tables.
constexpr const char* OLD_TOKEN_ROWS_SQL =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'workspace_file_tokens'";
// How many of CONCERN_TABLES_SQL's tables the file holds, and whether it
// still holds the old token rows.
constexpr const char* PRESENT_TABLES_SQL =
    "SELECT COUNT(*), COALESCE(SUM(name = 'workspace_file_tokens'), 0) FROM sqlite_master WHERE type = 'table' AND "
    "name IN ('workspace_file_token_lists', 'workspace_token_files', 'workspace_file_concern', 'workspace_token_df', "
    "'workspace_file_imports', 'workspace_file_tokens')";
constexpr std::int64_t CONCERN_TABLE_COUNT = 5;
// Emptied rather than converted: without concern rows beside its file rows
// the index reads as unfinished, and the next build makes it again. The old
// triggers go with their table.
constexpr std::string_view DROP_OLD_TOKEN_TABLES_SQL =
    "DROP TABLE workspace_file_tokens;\n"
    "DROP TABLE IF EXISTS workspace_token_files;\n"
    "DROP TABLE IF EXISTS workspace_file_concern;\n"
    "DROP TABLE IF EXISTS workspace_token_df;";

constexpr const char* INSERT_IMPORT_SQL =
    "INSERT OR IGNORE INTO workspace_file_imports (file_path, specifier) VALUES (?1, ?2)";
// A file's concern row is inserted only while the file has none, and then
// updated in place, so that it keeps the rowid its token rows name.
constexpr const char* INSERT_CONCERN_SQL =
    "INSERT OR REPLACE INTO workspace_file_concern (file_path, token_count, line_count) VALUES (?1, ?2, ?3)";
constexpr const char* UPDATE_CONCERN_SQL =
    "UPDATE workspace_file_concern SET token_count = ?2, line_count = ?3 WHERE file_path = ?1";
constexpr const char* SELECT_FILE_ID_SQL = "SELECT rowid FROM workspace_file_concern WHERE file_path = ?1";
constexpr const char* INSERT_TOKEN_SQL = "INSERT INTO workspace_token_files (file_id, token, tf) VALUES (?1, ?2, ?3)";
constexpr const char* BUMP_DF_SQL =
    "INSERT INTO workspace_token_df (token, df) VALUES (?1, 1)\n"
    "               ON CONFLICT(token) DO UPDATE SET df = df + 1";
constexpr const char* APPLY_DF_SQL =
    "INSERT INTO workspace_token_df (token, df) VALUES (?1, ?2) ON CONFLICT(token) DO UPDATE SET df = df + excluded.df";
constexpr const char* SELECT_TOKEN_LIST_SQL = "SELECT tokens FROM workspace_file_token_lists WHERE file_id = ?1";
constexpr const char* WRITE_TOKEN_LIST_SQL =
    "INSERT OR REPLACE INTO workspace_file_token_lists (file_id, tokens) VALUES (?1, ?2)";
constexpr const char* DELETE_TOKEN_LIST_SQL = "DELETE FROM workspace_file_token_lists WHERE file_id = ?1";
constexpr const char* DELETE_TOKEN_SQL = "DELETE FROM workspace_token_files WHERE token = ?2 AND file_id = ?1";
constexpr const char* UPDATE_TF_SQL = "UPDATE workspace_token_files SET tf = ?3 WHERE token = ?2 AND file_id = ?1";
constexpr const char* LOWER_DF_SQL = "UPDATE workspace_token_df SET df = df - 1 WHERE token = ?1";
constexpr const char* DROP_DF_SQL = "DELETE FROM workspace_token_df WHERE token = ?1 AND df <= 0";
constexpr const char* DELETE_CONCERN_SQL = "DELETE FROM workspace_file_concern WHERE file_path = ?1";
constexpr const char* DELETE_IMPORTS_SQL = "DELETE FROM workspace_file_imports WHERE file_path = ?1";

// As many rows to a statement as a build's gathered rows take (TokenPostingRuns).
constexpr std::size_t TOKEN_ROWS_PER_INSERT = 256;

// The texts are never destroyed: an index write may still run as the
// process exits.
const char* multi_row_token_insert(std::size_t rows) {
  static const auto* const SQL = new std::vector<std::string>(
      multi_row_insert_texts("INSERT INTO workspace_token_files (file_id, token, tf) VALUES ", "(?1, ?, ?)",
                             TOKEN_ROWS_PER_INSERT));
  return (*SQL)[rows].c_str();
}

template <class... Args>
platform::Result<void> run(platform::sqlite::StatementCache& db, const char* sql, const Args&... args) {
  auto statement = db.get(sql);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(args...); !bound) return platform::fail(bound.error().message);
  return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
}

// The one integer the statement answers, or none without a row.
template <class... Args>
platform::Result<std::optional<std::int64_t>> first_integer(platform::sqlite::StatementCache& db, const char* sql,
                                                            const Args&... args) {
  auto statement = db.get(sql);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(args...); !bound) return platform::fail(bound.error().message);
  std::optional<std::int64_t> value;
  VV_TRY(to_result((*statement)->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto read = row.column_int64(0);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!value) value = *read;
    return {};
  })));
  return value;
}

// Writes the concern row of a file that has none and answers its rowid, which
// the file's token rows name.
platform::Result<std::int64_t> insert_concern(platform::sqlite::StatementCache& db, std::string_view path_key,
                                              std::int64_t token_count, std::int64_t line_count) {
  VV_TRY(run(db, INSERT_CONCERN_SQL, path_key, token_count, line_count < 0 ? std::int64_t{0} : line_count));
  return db.connection().last_insert_rowid();
}

// The file's token list, empty without one.
platform::Result<std::vector<FileTokenRow>> read_token_list(platform::sqlite::StatementCache& db, std::int64_t file_id) {
  auto statement = db.get(SELECT_TOKEN_LIST_SQL);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(file_id); !bound) return platform::fail(bound.error().message);
  std::optional<platform::sqlite::Blob> bytes;
  VV_TRY(to_result((*statement)->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto value = row.column_blob(0);
    if (!value) return std::unexpected(std::move(value.error()));
    bytes = std::move(*value);
    return {};
  })));
  if (!bytes) return std::vector<FileTokenRow>{};
  return decode_file_tokens(*bytes);
}

platform::Result<void> write_token_list(platform::sqlite::StatementCache& db, std::int64_t file_id,
                                        const std::string& encoded) {
  auto statement = db.get(WRITE_TOKEN_LIST_SQL);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind(1, file_id); !bound) return platform::fail(bound.error().message);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  if (auto bound = (*statement)->bind(2, bytes); !bound) return platform::fail(bound.error().message);
  return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
}

}  // namespace

platform::Result<void> ensure_concern_tables(platform::sqlite::Connection& connection) {
  // Every query comes through here: once the tables are all in place, one
  // kept look-up stands for parsing each statement below again.
  {
    auto present = VV_TRY(to_result(connection.kept_query(PRESENT_TABLES_SQL)));
    if (VV_TRY(to_result(present->step())) && VV_TRY(to_result(present->column_int64(0))) == CONCERN_TABLE_COUNT &&
        VV_TRY(to_result(present->column_int64(1))) == 0) {
      return {};
    }
  }
  bool old_rows = false;
  {
    auto statement = VV_TRY(to_result(connection.prepare(OLD_TOKEN_ROWS_SQL)));
    old_rows = VV_TRY(to_result(statement.step()));
  }
  if (old_rows) VV_TRY(to_result(connection.execute(DROP_OLD_TOKEN_TABLES_SQL)));
  return to_result(connection.execute(CONCERN_TABLES_SQL));
}

platform::Result<void> unmint_file_concern(platform::sqlite::StatementCache& db, std::string_view path_key) {
  VV_TRY(ensure_concern_tables(db.connection()));
  return unmint_file_rows(db, path_key);
}

namespace {

using TokenCounts = std::vector<std::pair<std::string_view, std::int64_t>>;

// Counts a file's tokens as they are cut: each distinct token's text is kept
// once, so a file that repeats its names makes no string per repeat, and
// only the distinct tokens are sorted at the end.
// A text's first eight bytes, zero-padded, as a number that orders as they
// do: two texts whose numbers differ are in that order.
std::uint64_t head_of(std::string_view text) {
  std::uint64_t head = 0;
  const std::size_t size = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < size; ++i) head |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  return head;
}

class TokenCounter final : public TokenSink {
 public:
  void take(std::string_view token) override {
    ++total_;
    bool added = false;
    ++distinct_.find_or_add(token, added).value;
  }

  // How many tokens were taken, repeats counted.
  std::int64_t total() const { return total_; }

  using Entry = TokenInterner<std::int64_t>::Entry;

  // The distinct tokens in byte order (the order of the rows' key), with
  // their counts; the entries last as long as this counter.
  std::vector<const Entry*> sorted_entries() const {
    // Sorted on their first eight bytes as one number, the texts compared
    // only on a tie: most tokens differ early, and a string compare per
    // step was most of the sort.
    struct Keyed {
      std::uint64_t head;
      const Entry* entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(distinct_.entries().size());
    for (const Entry& entry : distinct_.entries()) keyed.push_back({head_of(distinct_.text_of(entry)), &entry});
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.head != b.head) return a.head < b.head;
      return distinct_.text_of(*a.entry) < distinct_.text_of(*b.entry);
    });
    std::vector<const Entry*> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed& k : keyed) sorted.push_back(k.entry);
    return sorted;
  }

  std::string_view text_of(const Entry& entry) const { return distinct_.text_of(entry); }

  TokenCounts in_order() const {
    TokenCounts counts;
    counts.reserve(distinct_.entries().size());
    for (const Entry* entry : sorted_entries()) counts.emplace_back(distinct_.text_of(*entry), entry->value);
    return counts;
  }

 private:
  TokenInterner<std::int64_t> distinct_{256};
  std::int64_t total_ = 0;
};

platform::Result<void> lower_df(platform::sqlite::StatementCache& db, std::string_view token, DfBatch* batch) {
  if (batch) {
    batch->add(token, -1);
    return {};
  }
  VV_TRY(run(db, LOWER_DF_SQL, token));
  return run(db, DROP_DF_SQL, token);
}

platform::Result<void> raise_df(platform::sqlite::StatementCache& db, std::string_view token, DfBatch* batch) {
  if (batch) {
    batch->add(token, 1);
    return {};
  }
  return run(db, BUMP_DF_SQL, token);
}

// Inserts a file's token rows (into their token-ordered table) many to a
// statement; each row is the same insert as INSERT_TOKEN_SQL.
platform::Result<void> insert_token_rows(platform::sqlite::StatementCache& db, std::int64_t file_id,
                                         const std::vector<std::string_view>& tokens,
                                         const std::vector<std::int64_t>& tf) {
  for (std::size_t next = 0; next < tokens.size();) {
    const std::size_t count = std::min(TOKEN_ROWS_PER_INSERT, tokens.size() - next);
    auto statement = db.get(multi_row_token_insert(count));
    if (!statement) return platform::fail(statement.error().message);
    // Every row names the file by the one parameter ?1, bound once.
    if (auto bound = (*statement)->bind(1, file_id); !bound) return platform::fail(bound.error().message);
    int parameter = 1;
    for (std::size_t row = next; row < next + count; ++row) {
      // Every parameter is bound again before each run, and the texts stay
      // put until this one ends, so they need no copy.
      if (auto bound = (*statement)->bind_text_unowned(++parameter, tokens[row]); !bound) {
        return platform::fail(bound.error().message);
      }
      if (auto bound = (*statement)->bind(++parameter, tf[row]); !bound) return platform::fail(bound.error().message);
    }
    VV_TRY(to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {})));
    next += count;
  }
  return {};
}

// A file that had rows: only the token rows whose count changed are written,
// and only the tokens it gained or lost move their df. An edit of a few
// lines so costs its few changed tokens (and its one list), not the whole
// file twice.
platform::Result<void> remint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                        std::int64_t line_count, std::int64_t token_count,
                                        const TokenCounts& counts, DfBatch* batch) {
  const std::optional<std::int64_t> held = VV_TRY(first_integer(db, SELECT_FILE_ID_SQL, path_key));
  std::vector<std::string_view> tokens;
  std::vector<std::int64_t> tf;
  tokens.reserve(counts.size());
  tf.reserve(counts.size());
  for (const auto& [token, count] : counts) {
    tokens.push_back(token);
    tf.push_back(count);
  }
  if (!held) {
    // No rows yet: nothing to compare, and the concern row comes first so
    // that the token rows have its rowid to name.
    if (counts.empty()) return {};
    const std::int64_t file_id = VV_TRY(insert_concern(db, path_key, token_count, line_count));
    for (const auto& token : tokens) VV_TRY(raise_df(db, token, batch));
    VV_TRY(write_token_list(db, file_id, encode_file_tokens(tokens, tf)));
    return insert_token_rows(db, file_id, tokens, tf);
  }
  const std::int64_t file_id = *held;
  const std::vector<FileTokenRow> stored = VV_TRY(read_token_list(db, file_id));
  bool changed = false;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < stored.size() || j < counts.size()) {
    if (j == counts.size() || (i < stored.size() && std::string_view(stored[i].token) < counts[j].first)) {
      VV_TRY(run(db, DELETE_TOKEN_SQL, file_id, stored[i].token));
      VV_TRY(lower_df(db, stored[i].token, batch));
      changed = true;
      ++i;
    } else if (i == stored.size() || counts[j].first < std::string_view(stored[i].token)) {
      VV_TRY(run(db, INSERT_TOKEN_SQL, file_id, counts[j].first, counts[j].second));
      VV_TRY(raise_df(db, counts[j].first, batch));
      changed = true;
      ++j;
    } else {
      if (stored[i].tf != counts[j].second) {
        VV_TRY(run(db, UPDATE_TF_SQL, file_id, counts[j].first, counts[j].second));
        changed = true;
      }
      ++i;
      ++j;
    }
  }
  if (token_count == 0) {
    VV_TRY(run(db, DELETE_TOKEN_LIST_SQL, file_id));
    return run(db, DELETE_CONCERN_SQL, path_key);
  }
  if (changed) VV_TRY(write_token_list(db, file_id, encode_file_tokens(tokens, tf)));
  return run(db, UPDATE_CONCERN_SQL, path_key, token_count, line_count < 0 ? std::int64_t{0} : line_count);
}

}  // namespace

NewFileRows new_file_rows(std::string_view path_key, std::string_view text, std::string_view prompt_path) {
  NewFileRows rows;
  rows.specifiers = relative_import_specifiers(path_key, text);
  TokenCounter counter;
  document_tokens_into(path_key, prompt_path, text, counter);
  rows.token_count = counter.total();
  const auto sorted = counter.sorted_entries();
  rows.tokens.reserve(sorted.size());
  rows.tf.reserve(sorted.size());
  rows.hashes.reserve(sorted.size());
  for (const auto* entry : sorted) {
    rows.tokens.emplace_back(counter.text_of(*entry));
    rows.tf.push_back(entry->value);
    rows.hashes.push_back(entry->hash);
  }
  return rows;
}

platform::Result<void> write_new_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                           std::int64_t line_count, const NewFileRows& rows, DfBatch* batch,
                                           TokenPostingRuns* runs) {
  for (const auto& specifier : rows.specifiers) VV_TRY(run(db, INSERT_IMPORT_SQL, path_key, specifier));
  if (rows.tokens.empty()) return {};
  const std::int64_t file_id = VV_TRY(insert_concern(db, path_key, rows.token_count, line_count));
  VV_TRY(write_token_list(db, file_id, encode_file_tokens(rows.tokens, rows.tf)));
  if (runs) {
    VV_TRY(runs->add(db, file_id, rows.tokens, rows.tf, rows.hashes));
  } else {
    std::vector<std::string_view> tokens(rows.tokens.begin(), rows.tokens.end());
    VV_TRY(insert_token_rows(db, file_id, tokens, rows.tf));
  }
  for (const auto& token : rows.tokens) {
    if (batch) {
      batch->add(token, 1);
    } else {
      VV_TRY(run(db, BUMP_DF_SQL, token));
    }
  }
  return {};
}

platform::Result<void> mint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                      std::int64_t line_count, std::string_view text, std::string_view prompt_path,
                                      DfBatch* batch) {
  VV_TRY(run(db, DELETE_IMPORTS_SQL, path_key));
  for (const auto& specifier : relative_import_specifiers(path_key, text)) {
    VV_TRY(run(db, INSERT_IMPORT_SQL, path_key, specifier));
  }
  TokenCounter counter;
  document_tokens_into(path_key, prompt_path, text, counter);
  return remint_file_rows(db, path_key, line_count, counter.total(), counter.in_order(), batch);
}

platform::Result<void> unmint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                        DfBatch* batch) {
  // Without a concern row the file has no token rows to remove.
  const std::optional<std::int64_t> file_id = VV_TRY(first_integer(db, SELECT_FILE_ID_SQL, path_key));
  if (file_id) {
    const std::vector<FileTokenRow> stored = VV_TRY(read_token_list(db, *file_id));
    for (const FileTokenRow& row : stored) {
      VV_TRY(lower_df(db, row.token, batch));
      VV_TRY(run(db, DELETE_TOKEN_SQL, *file_id, row.token));
    }
    VV_TRY(run(db, DELETE_TOKEN_LIST_SQL, *file_id));
  }
  VV_TRY(run(db, DELETE_CONCERN_SQL, path_key));
  VV_TRY(run(db, DELETE_IMPORTS_SQL, path_key));
  return {};
}

platform::Result<void> count_df_from_token_rows(platform::sqlite::Connection& connection) {
  // Runs written before the gathered rows were abandoned left df rows.
  return to_result(connection.execute(
      "DELETE FROM workspace_token_df;\n"
      "INSERT INTO workspace_token_df (token, df) SELECT token, COUNT(*) FROM workspace_token_files GROUP BY token"));
}

platform::Result<void> DfBatch::flush(platform::sqlite::StatementCache& db) {
  // In key order, so the df rows' pages are each visited once.
  std::vector<const std::pair<const std::string, std::int64_t>*> ordered;
  ordered.reserve(deltas_.size());
  for (const auto& entry : deltas_) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : ordered) {
    const auto& [token, delta] = *entry;
    if (delta == 0) continue;
    VV_TRY(run(db, APPLY_DF_SQL, token, delta));
    if (delta < 0) VV_TRY(run(db, DROP_DF_SQL, token));
  }
  deltas_.clear();
  return {};
}

}  // namespace code_index::concern
