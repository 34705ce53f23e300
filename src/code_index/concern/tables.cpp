#include "code_index/concern/tables.hpp"

#include <map>
#include <string>
#include <vector>

#include "code_index/concern/specifiers.hpp"
#include "code_index/concern/tokenizer.hpp"

namespace code_index::concern {

namespace {

using platform::sqlite::to_result;

constexpr std::string_view CONCERN_TABLES_SQL =
    "CREATE TABLE IF NOT EXISTS workspace_file_tokens (\n"
    "  file_path TEXT NOT NULL,\n"
    "  token TEXT NOT NULL,\n"
    "  tf INTEGER NOT NULL,\n"
    "  PRIMARY KEY (file_path, token)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_workspace_file_tokens_token ON workspace_file_tokens(token);\n"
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

constexpr const char* INSERT_IMPORT_SQL =
    "INSERT OR IGNORE INTO workspace_file_imports (file_path, specifier) VALUES (?1, ?2)";
constexpr const char* INSERT_CONCERN_SQL =
    "INSERT OR REPLACE INTO workspace_file_concern (file_path, token_count, line_count) VALUES (?1, ?2, ?3)";
constexpr const char* INSERT_TOKEN_SQL = "INSERT INTO workspace_file_tokens (file_path, token, tf) VALUES (?1, ?2, ?3)";
constexpr const char* BUMP_DF_SQL =
    "INSERT INTO workspace_token_df (token, df) VALUES (?1, 1)\n"
    "               ON CONFLICT(token) DO UPDATE SET df = df + 1";
constexpr const char* APPLY_DF_SQL =
    "INSERT INTO workspace_token_df (token, df) VALUES (?1, ?2) ON CONFLICT(token) DO UPDATE SET df = df + excluded.df";
constexpr const char* SELECT_TOKENS_SQL = "SELECT token FROM workspace_file_tokens WHERE file_path = ?1";
constexpr const char* LOWER_DF_SQL = "UPDATE workspace_token_df SET df = df - 1 WHERE token = ?1";
constexpr const char* DROP_DF_SQL = "DELETE FROM workspace_token_df WHERE token = ?1 AND df <= 0";
constexpr const char* DELETE_TOKENS_SQL = "DELETE FROM workspace_file_tokens WHERE file_path = ?1";
constexpr const char* DELETE_CONCERN_SQL = "DELETE FROM workspace_file_concern WHERE file_path = ?1";
constexpr const char* DELETE_IMPORTS_SQL = "DELETE FROM workspace_file_imports WHERE file_path = ?1";

constexpr std::size_t TOKEN_ROWS_PER_INSERT = 64;

const std::string& multi_row_token_insert() {
  static const std::string SQL = [] {
    std::string sql = "INSERT INTO workspace_file_tokens (file_path, token, tf) VALUES ";
    for (std::size_t row = 0; row < TOKEN_ROWS_PER_INSERT; ++row) {
      if (row > 0) sql += ", ";
      sql += "(?, ?, ?)";
    }
    return sql;
  }();
  return SQL;
}

template <class... Args>
platform::Result<void> run(platform::sqlite::StatementCache& db, const char* sql, const Args&... args) {
  auto statement = db.get(sql);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(args...); !bound) return platform::fail(bound.error().message);
  return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
}

}  // namespace

platform::Result<void> ensure_concern_tables(platform::sqlite::Connection& connection) {
  return to_result(connection.execute(CONCERN_TABLES_SQL));
}

platform::Result<void> mint_file_concern(platform::sqlite::StatementCache& db, std::string_view path_key,
                                         std::int64_t line_count, std::string_view text,
                                         std::string_view prompt_path) {
  VV_TRY(ensure_concern_tables(db.connection()));
  return mint_file_rows(db, path_key, line_count, text, prompt_path);
}

platform::Result<void> unmint_file_concern(platform::sqlite::StatementCache& db, std::string_view path_key) {
  VV_TRY(ensure_concern_tables(db.connection()));
  return unmint_file_rows(db, path_key);
}

platform::Result<void> mint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                      std::int64_t line_count, std::string_view text, std::string_view prompt_path,
                                      DfBatch* batch) {
  VV_TRY(unmint_file_rows(db, path_key, batch));
  for (const auto& specifier : relative_import_specifiers(path_key, text)) {
    VV_TRY(run(db, INSERT_IMPORT_SQL, path_key, specifier));
  }
  auto tokens = document_tokens(path_key, prompt_path, text);
  if (tokens.empty()) return {};
  std::map<std::string_view, std::int64_t> counts;
  for (const auto& token : tokens) ++counts[token];
  VV_TRY(run(db, INSERT_CONCERN_SQL, path_key, static_cast<std::int64_t>(tokens.size()),
             line_count < 0 ? std::int64_t{0} : line_count));
  // Token rows go in many to a statement; each row is the same insert as
  // INSERT_TOKEN_SQL.
  auto it = counts.begin();
  for (std::size_t left = counts.size(); left >= TOKEN_ROWS_PER_INSERT; left -= TOKEN_ROWS_PER_INSERT) {
    auto statement = db.get(multi_row_token_insert().c_str());
    if (!statement) return platform::fail(statement.error().message);
    int parameter = 0;
    for (std::size_t row = 0; row < TOKEN_ROWS_PER_INSERT; ++row, ++it) {
      if (auto bound = (*statement)->bind(++parameter, path_key); !bound) return platform::fail(bound.error().message);
      if (auto bound = (*statement)->bind(++parameter, it->first); !bound) return platform::fail(bound.error().message);
      if (auto bound = (*statement)->bind(++parameter, it->second); !bound) return platform::fail(bound.error().message);
    }
    VV_TRY(to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {})));
  }
  for (; it != counts.end(); ++it) VV_TRY(run(db, INSERT_TOKEN_SQL, path_key, it->first, it->second));
  for (const auto& [token, tf] : counts) {
    if (batch) {
      batch->add(std::string(token), 1);
    } else {
      VV_TRY(run(db, BUMP_DF_SQL, token));
    }
  }
  return {};
}

platform::Result<void> unmint_file_rows(platform::sqlite::StatementCache& db, std::string_view path_key,
                                        DfBatch* batch) {
  std::vector<std::string> tokens;
  {
    auto statement = db.get(SELECT_TOKENS_SQL);
    if (!statement) return platform::fail(statement.error().message);
    if (auto bound = (*statement)->bind_all(path_key); !bound) return platform::fail(bound.error().message);
    VV_TRY(to_result((*statement)->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
      auto token = row.column_text(0);
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
      return {};
    })));
  }
  for (const auto& token : tokens) {
    if (batch) {
      batch->add(token, -1);
      continue;
    }
    VV_TRY(run(db, LOWER_DF_SQL, token));
    VV_TRY(run(db, DROP_DF_SQL, token));
  }
  VV_TRY(run(db, DELETE_TOKENS_SQL, path_key));
  VV_TRY(run(db, DELETE_CONCERN_SQL, path_key));
  VV_TRY(run(db, DELETE_IMPORTS_SQL, path_key));
  return {};
}

platform::Result<void> DfBatch::flush(platform::sqlite::StatementCache& db) {
  for (const auto& [token, delta] : deltas_) {
    if (delta == 0) continue;
    VV_TRY(run(db, APPLY_DF_SQL, token, delta));
    if (delta < 0) VV_TRY(run(db, DROP_DF_SQL, token));
  }
  deltas_.clear();
  return {};
}

}  // namespace code_index::concern
