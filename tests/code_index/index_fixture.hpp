#pragma once

// A workspace folder with its index file beside it, and readers of what the
// index holds, for the code index tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "code_index/concern/file_token_blob.hpp"
#include "code_index/store/database.hpp"
#include "platform/sqlite/connection.hpp"
#include "support/temp_home.hpp"

namespace code_index_test {

struct Workspace {
  support::TempDir dir{"vv-code-index"};
  std::filesystem::path root = dir.path() / "ws";
  std::filesystem::path database = dir.path() / "cache" / "workspace-blocks.sqlite";

  Workspace() { std::filesystem::create_directories(root); }

  std::filesystem::path write(const std::string& relative, const std::string& content = "") const {
    auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  platform::sqlite::Connection open() const {
    auto connection = code_index::store::open_database(database);
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
  }

  // Each row of a query, its columns as text (NULL as "NULL").
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    auto connection = open();
    std::vector<std::vector<std::string>> out;
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << sql;
    if (!statement) return out;
    (void)statement->for_each_row([&](const platform::sqlite::Statement& row) {
      std::vector<std::string> values;
      for (int i = 0; i < row.column_count(); ++i) {
        auto integer = row.column_int64(i);
        if (integer) {
          values.push_back(std::to_string(*integer));
          continue;
        }
        auto text = row.column_optional_text(i);
        values.push_back(text && *text ? **text : "NULL");
      }
      out.push_back(std::move(values));
    });
    return out;
  }

  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> out;
    for (auto& row : rows(sql)) out.push_back(row.at(0));
    return out;
  }

  std::string scalar(const std::string& sql) const {
    auto values = column(sql);
    return values.empty() ? "" : values.front();
  }

  std::vector<std::string> paths() const { return column("SELECT path FROM workspace_source_files ORDER BY path"); }

  // Every token row with its file's path in place of the rowid that names
  // it, as "path token tf" rows in that order.
  static constexpr const char* TOKEN_ROWS_BY_PATH =
      "SELECT c.file_path, t.token, t.tf FROM workspace_token_files t JOIN workspace_file_concern c "
      "ON c.rowid = t.file_id ORDER BY c.file_path, t.token";

  std::map<std::string, std::string> tf_of(const std::string& path) const {
    std::map<std::string, std::string> out;
    for (auto& row : rows("SELECT token, tf FROM workspace_token_files t JOIN workspace_file_concern c "
                          "ON c.rowid = t.file_id WHERE c.file_path = '" + path + "'")) {
      out[row[0]] = row[1];
    }
    return out;
  }

  // Every file's token list read back, as "token file_id tf" rows in token
  // order, as the token rows are kept.
  std::vector<std::vector<std::string>> listed_token_rows() const {
    auto connection = open();
    std::vector<std::vector<std::string>> out;
    auto statement = connection.prepare("SELECT file_id, tokens FROM workspace_file_token_lists");
    EXPECT_TRUE(statement);
    if (!statement) return out;
    (void)statement->for_each_row([&](const platform::sqlite::Statement& row) {
      const std::string file_id = std::to_string(*row.column_int64(0));
      auto listed = code_index::concern::decode_file_tokens(*row.column_blob(1));
      EXPECT_TRUE(listed) << (listed ? "" : listed.error());
      if (!listed) return;
      EXPECT_FALSE(listed->empty()) << "file " << file_id << " has an empty token list";
      for (std::size_t i = 1; i < listed->size(); ++i) {
        EXPECT_LT((*listed)[i - 1].token, (*listed)[i].token) << "file " << file_id;
      }
      for (const auto& entry : *listed) out.push_back({entry.token, file_id, std::to_string(entry.tf)});
    });
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a[0] != b[0] ? a[0] < b[0] : std::stoll(a[1]) < std::stoll(b[1]);
    });
    return out;
  }

  // The token tables agree with each other: every df counts the files that
  // hold the token, none is 0, a file has a concern row exactly when it has
  // token rows and a token list (which name it by the concern row's rowid),
  // and the token rows are those the lists hold and no others.
  void expect_token_invariant() const {
    EXPECT_EQ(rows("SELECT token, file_id, tf FROM workspace_token_files ORDER BY token, file_id"),
              listed_token_rows());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT token, COUNT(*) AS n FROM workspace_token_files GROUP BY token) t "
                     "LEFT JOIN workspace_token_df d USING (token) WHERE d.df IS NULL OR d.df != t.n"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_token_df d WHERE df <= 0 OR NOT EXISTS "
                     "(SELECT 1 FROM workspace_token_files t WHERE t.token = d.token)"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_file_concern c WHERE NOT EXISTS "
                     "(SELECT 1 FROM workspace_file_token_lists l WHERE l.file_id = c.rowid)"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_file_token_lists l WHERE NOT EXISTS "
                     "(SELECT 1 FROM workspace_file_concern c WHERE c.rowid = l.file_id)"),
              "0");
  }

  // Every row the index holds for its files, each table's in one order, as
  // text: what two builds of the same folder hold alike (the times of
  // writing, and rowids, left out).
  std::vector<std::string> all_rows() const {
    std::vector<std::string> out;
    const auto take = [&](const std::string& table, const std::string& sql) {
      for (const auto& row : rows(sql)) {
        std::string line = table;
        for (const auto& value : row) line += " | " + value;
        out.push_back(std::move(line));
      }
    };
    take("file", "SELECT path, content_sha256, content_fingerprint, language, parse_status, line_count, byte_count, "
                 "summary, mise_json FROM workspace_source_files ORDER BY path");
    take("concern", "SELECT file_path, token_count, line_count FROM workspace_file_concern ORDER BY file_path");
    take("token", TOKEN_ROWS_BY_PATH);
    take("df", "SELECT token, df FROM workspace_token_df ORDER BY token");
    take("import", "SELECT file_path, specifier FROM workspace_file_imports ORDER BY file_path, specifier");
    take("meta", "SELECT key, value_json FROM workspace_meta WHERE key = 'folders_not_read'");
    return out;
  }

  // Counts every later row change of the index tables in `index_audit`.
  void audit_writes() const {
    auto connection = open();
    std::string sql = "CREATE TABLE IF NOT EXISTS index_audit (what TEXT);";
    for (std::string table : {"workspace_source_files", "workspace_file_token_lists", "workspace_token_files",
                              "workspace_token_df",
                              "workspace_file_concern", "workspace_file_imports"}) {
      for (std::string event : {"INSERT", "UPDATE", "DELETE"}) {
        sql += "CREATE TRIGGER audit_" + table + "_" + event + " AFTER " + event + " ON " + table +
               " BEGIN INSERT INTO index_audit VALUES ('" + event + " " + table + "'); END;";
      }
    }
    ASSERT_TRUE(connection.execute(sql));
  }
  std::vector<std::string> audited() const { return column("SELECT what FROM index_audit"); }
};

}  // namespace code_index_test
