#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_index/concern/bm25.hpp"
#include "code_index/concern/tables.hpp"
#include "code_index/concern/token_postings.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/index_file.hpp"
#include "index_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using code_index_test::Workspace;
using Rows = std::vector<std::vector<std::string>>;

// The copy in token order with each file named by its path, which a build
// with other file ids still gives alike.
constexpr const char* COPY_BY_PATH =
    "SELECT t.token, c.file_path, t.tf FROM workspace_token_files t JOIN workspace_file_concern c "
    "ON c.rowid = t.file_id ORDER BY t.token, c.file_path";

// Files that share common words and hold a few of their own each.
void write_tree(const Workspace& ws) {
  for (int i = 0; i < 90; ++i) {
    const std::string n = std::to_string(i);
    ws.write("pkg" + std::to_string(i / 30) + "/unit_" + n + ".ts",
             "export function own" + n + "() { return shared + word" + std::to_string(i % 7) + " + word" +
                 std::to_string(i % 11) + "; }\n");
  }
}

std::vector<code_index::concern::LikelyRelevantFile> ranked(const Workspace& ws, const std::string& query) {
  auto connection = ws.open();
  auto files = code_index::concern::bm25_rank_files(connection, query);
  EXPECT_TRUE(files) << (files ? "" : files.error());
  return files ? files->ranked : std::vector<code_index::concern::LikelyRelevantFile>{};
}

// A build whose gathered rows pass their budget writes them out in several
// runs, each between the rows of the runs before; the copy comes out the same
// as from one run, and stays in step with later writes.
TEST(CodeIndexTokenCopy, ABuildPastItsGatheringBudgetWritesTheSameCopy) {
  Workspace whole;
  write_tree(whole);
  ASSERT_TRUE(code_index::store::run_full_build(whole.root, whole.database));
  const Rows expected = whole.rows(COPY_BY_PATH);
  ASSERT_GT(expected.size(), 400u);

  struct Case {
    const char* name;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"a run per file", 1}, Case{"a run every few files", 600}}) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    write_tree(ws);
    ASSERT_TRUE(code_index::store::run_full_build(ws.root, ws.database, {}, c.bytes));
    EXPECT_EQ(ws.rows(COPY_BY_PATH), expected);
    ws.expect_token_invariant();
    EXPECT_EQ(ranked(ws, "shared word3 own17"), ranked(whole, "shared word3 own17"));

    // A later write keeps the token rows in step with its file's list.
    const stdfs::path changed = ws.write("pkg0/unit_4.ts", "export const fresh = word3 + other;\n");
    auto connection = ws.open();
    platform::sqlite::StatementCache db(connection);
    ASSERT_TRUE(code_index::store::index_one_file(db, ws.root, changed));
    ws.expect_token_invariant();
    EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_token_files WHERE token = 'fresh'"), "1");
    EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_token_files WHERE token = 'own4'"), "0");
  }
}

// Rows gathered in memory come back as the files' lists have them: a word in
// every file many times over (a long list, counts of two bytes), one in
// every hundredth file (wide steps), one file's own word, in one run and in
// runs of a few files.
TEST(CodeIndexTokenCopy, LongSparseAndSingleTokenRowsComeBackAsListed) {
  const auto write_files = [](const Workspace& ws) {
    for (int i = 0; i < 900; ++i) {
      std::string text = "const own" + std::to_string(i) + " = 1;\n";
      for (int n = 0; n < 1 + i * 37 % 300; ++n) text += "zorblat ";
      if (i % 100 == 7) text += "quillet";
      ws.write("f" + std::to_string(i / 100) + "/n_" + std::to_string(i) + ".ts", text + "\n");
    }
  };
  for (const std::size_t bytes : {code_index::concern::TokenPostingRuns::BYTES, std::size_t{4096}}) {
    SCOPED_TRACE(bytes);
    Workspace ws;
    write_files(ws);
    ASSERT_TRUE(code_index::store::run_full_build(ws.root, ws.database, {}, bytes));
    ws.expect_token_invariant();
    EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_token_files WHERE token = 'zorblat'"), "900");
    EXPECT_EQ(ws.scalar("SELECT t.tf FROM workspace_token_files t JOIN workspace_file_concern c ON c.rowid = t.file_id "
                        "WHERE t.token = 'zorblat' AND c.file_path GLOB '*f4/n_450.ts'"),
              std::to_string(1 + 450 * 37 % 300));
    EXPECT_EQ(ws.scalar("SELECT df FROM workspace_token_df WHERE token = 'quillet'"), "9");
    EXPECT_EQ(ws.scalar("SELECT df FROM workspace_token_df WHERE token = 'own450'"), "1");
  }
}

// A build whose gathered rows no longer hold (a file written over one
// already written, or pruned) makes its token rows again from the files'
// token lists: the same rows, and df rows counted from them.
TEST(CodeIndexTokenCopy, TheTokenRowsMadeAgainFromTheListsAreTheSame) {
  Workspace ws;
  write_tree(ws);
  ASSERT_TRUE(code_index::store::run_full_build(ws.root, ws.database));
  const Rows rows = ws.rows("SELECT token, file_id, tf FROM workspace_token_files ORDER BY token, file_id");
  const Rows df = ws.rows("SELECT token, df FROM workspace_token_df ORDER BY token");
  ASSERT_GT(rows.size(), 400u);
  auto connection = ws.open();
  ASSERT_TRUE(connection.execute("DELETE FROM workspace_token_df; UPDATE workspace_token_files SET tf = tf + 1"));
  ASSERT_TRUE(code_index::concern::copy_token_rows_in_token_order(connection));
  ASSERT_TRUE(code_index::concern::count_df_from_token_rows(connection));
  EXPECT_EQ(ws.rows("SELECT token, file_id, tf FROM workspace_token_files ORDER BY token, file_id"), rows);
  EXPECT_EQ(ws.rows("SELECT token, df FROM workspace_token_df ORDER BY token"), df);
  ws.expect_token_invariant();
}

// An index of the layout before the token lists (a row per token of each
// file in file order, kept in step with the token-ordered rows by triggers)
// is built again on its next readiness check, and ranks as before.
TEST(CodeIndexTokenCopy, AnIndexWithARowPerTokenInFileOrderIsBuiltAgain) {
  Workspace ws;
  write_tree(ws);
  ASSERT_TRUE(code_index::store::run_full_build(ws.root, ws.database));
  const auto before = ranked(ws, "shared word5 own40");
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(ws.open().execute(
      "CREATE TABLE workspace_file_tokens (file_id INTEGER NOT NULL, token TEXT NOT NULL, tf INTEGER NOT NULL, "
      "PRIMARY KEY (file_id, token)) WITHOUT ROWID;"
      "INSERT INTO workspace_file_tokens SELECT file_id, token, tf FROM workspace_token_files;"
      "CREATE TRIGGER workspace_file_tokens_copy_delete AFTER DELETE ON workspace_file_tokens BEGIN "
      "DELETE FROM workspace_token_files WHERE token = old.token AND file_id = old.file_id; END;"
      "DROP TABLE workspace_file_token_lists;"
      "UPDATE workspace_meta SET value_json = json_set(value_json, '$.tokenRows', 3) WHERE key = 'index_generation'"));
  ASSERT_FALSE(*code_index::store::workspace_index_shape_current(ws.root, ws.database));

  ASSERT_TRUE(code_index::store::ensure_workspace_index_ready(ws.root, ws.database));
  EXPECT_TRUE(*code_index::store::workspace_index_shape_current(ws.root, ws.database));
  EXPECT_EQ(ranked(ws, "shared word5 own40"), before);
  ws.expect_token_invariant();
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'workspace_file_tokens%'"), "0");
}

}  // namespace
