#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/index_file.hpp"
#include "code_index/store/reindex.hpp"
#include "workspace_files/paths/texts.hpp"
#include "index_fixture.hpp"
#include "support/folder_chain.hpp"
#include "platform/hashes/hashes.hpp"
#include "platform/json.hpp"
#include "platform/sqlite/transaction.hpp"
#include "workspace_files/watcher/running_builds.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace code_index::store;
using code_index_test::Workspace;
using Rows = std::vector<std::vector<std::string>>;
using Paths = std::vector<std::string>;

platform::Result<std::optional<std::string>> index_file(Workspace& ws, const stdfs::path& file) {
  auto connection = ws.open();
  EXPECT_TRUE(ensure_schema(connection));
  platform::sqlite::StatementCache db(connection);
  return index_one_file(db, ws.root, file);
}

TEST(CodeIndexDatabaseIntegration, SchemaStepGivesTheCurrentShape) {
  Workspace ws;
  {
    auto connection = ws.open();
    ASSERT_TRUE(connection.execute("CREATE TABLE workspace_blocks (x); CREATE TABLE workspace_block_search (y);"));
    ASSERT_TRUE(ensure_schema(connection));
    ASSERT_TRUE(ensure_schema(connection));
  }
  EXPECT_EQ(ws.scalar("PRAGMA user_version"), "13");
  EXPECT_EQ(ws.column("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' "
                      "ORDER BY name"),
            (std::vector<std::string>{"workspace_file_changes", "workspace_file_concern", "workspace_file_imports",
                                      "workspace_file_token_lists", "workspace_meta", "workspace_source_files",
                                      "workspace_token_df", "workspace_token_files"}));
  EXPECT_EQ(ws.rows("SELECT key, value_json FROM workspace_meta"),
            (Rows{{"schema", R"({"source":"virelo_desktop_blocks","version":13})"}}));
  EXPECT_EQ(ws.scalar("PRAGMA journal_mode"), "wal");
}

TEST(CodeIndexDatabaseIntegration, ShapeCheckAcceptsOnlyAFinishedIndexOfThisRoot) {
  Workspace ws;
  ASSERT_TRUE(run_full_build(ws.root, ws.database));
  EXPECT_EQ(*workspace_index_shape_current(ws.root, ws.database), true);
  EXPECT_EQ(*workspace_index_shape_current(ws.root.string() + "/", ws.database), true);
  EXPECT_EQ(*workspace_index_shape_current(ws.dir.path() / "other", ws.database), false);
  auto generation = ws.scalar("SELECT value_json FROM workspace_meta WHERE key = 'index_generation'");
  EXPECT_NE(generation.find(R"("indexedFileCount":0,"manifestHash":"c_811c9dc5")"), std::string::npos) << generation;

  struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      {"old version", "PRAGMA user_version = 12"},
      {"missing table", "DROP TABLE workspace_file_imports"},
      {"leftover table", "CREATE TABLE workspace_blocks (x)"},
      {"rows without tokens", "INSERT INTO workspace_source_files (path, content_sha256, indexed_at) VALUES ('/a', '', '')"},
      {"host-absolute keys",
       "INSERT INTO workspace_source_files (path, content_sha256, indexed_at) VALUES ('/home/u/a.ts', '', '');"
       "INSERT INTO workspace_file_concern VALUES ('/home/u/a.ts', 1, 1)"},
      {"no record", "DELETE FROM workspace_meta WHERE key = 'index_generation'"},
      {"float version", "UPDATE workspace_meta SET value_json = json_set(value_json, '$.schemaVersion', 13.0)"},
      {"text version", "UPDATE workspace_meta SET value_json = json_set(value_json, '$.schemaVersion', '13')"},
      {"root with slash", "UPDATE workspace_meta SET value_json = json_set(value_json, '$.rootPath', json_extract(value_json, '$.rootPath') || '/')"},
      {"not ready", "UPDATE workspace_meta SET value_json = json_set(value_json, '$.status', 'building')"},
      // Rows tokenised by an older build: camelCase names lack their whole form.
      {"older tokens", "UPDATE workspace_meta SET value_json = json_remove(value_json, '$.tokenizer')"},
      {"other tokens", "UPDATE workspace_meta SET value_json = json_set(value_json, '$.tokenizer', 1)"},
      // Token rows that name their file by path.
      {"path-keyed token rows", "UPDATE workspace_meta SET value_json = json_remove(value_json, '$.tokenRows')"},
      {"other token rows", "UPDATE workspace_meta SET value_json = json_set(value_json, '$.tokenRows', 1)"},
  };
  for (const auto& c : cases) {
    Workspace fresh;
    ASSERT_TRUE(run_full_build(fresh.root, fresh.database));
    ASSERT_TRUE(fresh.open().execute(c.sql)) << c.what;
    auto current = workspace_index_shape_current(fresh.root, fresh.database);
    ASSERT_TRUE(current) << c.what << ": " << current.error();
    EXPECT_FALSE(*current) << c.what;
  }

  // A file that is no database fails the check, and the removal deletes it.
  Workspace broken;
  stdfs::create_directories(broken.database.parent_path());
  std::ofstream(broken.database) << "not a database, not at all, no tables here either, just text....";
  EXPECT_FALSE(workspace_index_shape_current(broken.root, broken.database));
  EXPECT_TRUE(remove_incompatible_workspace_blocks_cache(broken.root, broken.database));
  EXPECT_FALSE(stdfs::exists(broken.database));
}

// The readers' check is asked on every tool call and remembers what it
// found current; a later change of the file's shape, in place or by another file
// taking its place, is still seen.
TEST(CodeIndexDatabaseIntegration, ShapeCheckSeesAChangeAfterFindingTheIndexCurrent) {
  const char* changes[] = {
      "PRAGMA user_version = 12",
      "DROP TABLE workspace_file_imports",
      "CREATE TABLE workspace_blocks (x)",
      "UPDATE workspace_meta SET value_json = json_set(value_json, '$.status', 'building')",
      "DELETE FROM workspace_meta WHERE key = 'index_generation'",
      "DROP TABLE workspace_meta",
  };
  for (const char* change : changes) {
    Workspace ws;
    ws.write("src/app.ts", "export const fooBar = 1;\n");
    ASSERT_TRUE(run_full_build(ws.root, ws.database));
    ASSERT_TRUE(*workspace_index_shape_current_for_reads(ws.root, ws.database)) << change;
    ASSERT_TRUE(*workspace_index_shape_current_for_reads(ws.root, ws.database)) << change;
    ASSERT_TRUE(ws.open().execute(change)) << change;
    EXPECT_FALSE(*workspace_index_shape_current_for_reads(ws.root, ws.database)) << change;
  }

  // Another file put in its place, holding the same tables but unfinished.
  Workspace ws;
  ASSERT_TRUE(run_full_build(ws.root, ws.database));
  ASSERT_TRUE(*workspace_index_shape_current_for_reads(ws.root, ws.database));
  const stdfs::path other = ws.dir.path() / "other.sqlite";
  stdfs::copy_file(ws.database, other);
  {
    auto connection = code_index::store::open_database(other);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "UPDATE workspace_meta SET value_json = json_set(value_json, '$.status', 'building') "
        "WHERE key = 'index_generation'"));
  }
  // As a build moves its file into place: the old file's log goes first.
  for (const char* suffix : {"-wal", "-shm"}) stdfs::remove(ws.database.string() + suffix);
  stdfs::rename(other, ws.database);
  EXPECT_FALSE(*workspace_index_shape_current_for_reads(ws.root, ws.database));
}

// An index whose token rows name their file by path, as older builds wrote
// it: a write to it does not fail on the old columns but leaves it
// unfinished, and readiness builds it again in the current layout.
TEST(CodeIndexDatabaseIntegration, AnIndexWithPathKeyedTokenRowsIsBuiltAgain) {
  Workspace ws;
  auto file = ws.write("src/app.ts", "export const fooBar = 1;\n");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  ASSERT_TRUE(ws.open().execute(
      "CREATE TABLE workspace_file_tokens (file_path TEXT NOT NULL, token TEXT NOT NULL, tf INTEGER NOT NULL, "
      "PRIMARY KEY (file_path, token)) WITHOUT ROWID;"
      "CREATE INDEX idx_workspace_file_tokens_token ON workspace_file_tokens(token);"
      "INSERT INTO workspace_file_tokens VALUES ('/src/app.ts', 'foo_bar', 1);"
      "UPDATE workspace_meta SET value_json = json_remove(value_json, '$.tokenRows') WHERE key = 'index_generation'"));
  ASSERT_FALSE(*workspace_index_shape_current(ws.root, ws.database));

  ws.write("src/app.ts", "export const fooBar = 2;\n");
  auto written = index_file(ws, file);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(*workspace_index_shape_current(ws.root, ws.database));

  ASSERT_TRUE(ensure_workspace_index_ready(ws.root, ws.database));
  EXPECT_TRUE(*workspace_index_shape_current(ws.root, ws.database));
  EXPECT_EQ(ws.tf_of("/src/app.ts").at("foo_bar"), "1");
  ws.expect_token_invariant();
}

TEST(CodeIndexDatabaseIntegration, RemovingTheCacheTakesItsLogAndCompanionAlong) {
  Workspace ws;
  ASSERT_TRUE(remove_workspace_blocks_cache(ws.database));
  stdfs::create_directories(ws.database.parent_path());
  for (std::string suffix : {"", ".tmp", "-wal", "-shm"}) std::ofstream(ws.database.string() + suffix) << "x";
  ASSERT_TRUE(remove_workspace_blocks_cache(ws.database));
  EXPECT_TRUE(stdfs::is_empty(ws.database.parent_path()));
  EXPECT_EQ(canonical_workspace_root("C:\\work\\proj\\"), canonical_workspace_root("C:/work/proj"));
  EXPECT_EQ(canonical_workspace_root("/"), "");
}

// A file's stored record is the JSON of its fields whatever bytes its name
// holds: quotes, backslashes and control bytes escaped, bytes that are not
// UTF-8 replaced, from a build as from a one-file write.
TEST(CodeIndexFileIntegration, AFileRecordIsTheJsonOfItsFieldsWhateverItsName) {
  const std::string name = "we\"ird\\na\x01me\xff.ts";
  const std::string text = "two\nlines\n";
  const platform::Json expected = {{"edit_surface", "line_chunk"},
                                   {"kind", "virelo_workspace.file_index"},
                                   {"language", "typescript"},
                                   {"line_count", 2},
                                   {"parse_status", "file"},
                                   {"path", "/" + name},
                                   {"source_byte_count", text.size()},
                                   {"source_content_hash", platform::hashes::stable_hash(text)},
                                   {"summary", ""},
                                   {"version", 2}};
  const Rows record{{platform::dump_compact(expected)}};
  Workspace built;
  built.write(name, text);
  ASSERT_TRUE(run_full_build(built.root, built.database));
  EXPECT_EQ(built.rows("SELECT mise_json FROM workspace_source_files"), record);

  Workspace written;
  ASSERT_TRUE(index_file(written, written.write(name, text)));
  EXPECT_EQ(written.rows("SELECT mise_json FROM workspace_source_files"), record);
}

TEST(CodeIndexFileIntegration, RowsOfOneFile) {
  Workspace ws;
  auto empty = ws.write("empty.ts");
  ASSERT_EQ(*index_file(ws, empty), "/empty.ts");
  EXPECT_EQ(ws.rows("SELECT content_sha256, content_fingerprint, parse_status, line_count, byte_count, language, "
                    "summary, mise_json FROM workspace_source_files"),
            (Rows{{"c_811c9dc5", "c_811c9dc5:0", "empty_file", "0", "0", "typescript", "",
                   R"({"edit_surface":"line_chunk","kind":"virelo_workspace.file_index","language":"typescript","line_count":0,"parse_status":"empty_file","path":"/empty.ts","source_byte_count":0,"source_content_hash":"c_811c9dc5","summary":"","version":2})"}}));
  // The path still names the file in the token index.
  EXPECT_EQ(ws.tf_of("/empty.ts"), (std::map<std::string, std::string>{{"empty", "5"}}));

  struct Lines {
    std::string text;
    std::string count;
    std::string status;
  } lines[] = {{"\n\n", "2", "empty_file"}, {"a\nb", "2", "file"}, {"a\nb\n", "2", "file"},
               {"a\r\nb\r\n", "2", "file"}, {"x", "1", "file"}};
  for (const auto& l : lines) {
    ws.write("lines.txt", l.text);
    ASSERT_TRUE(index_file(ws, ws.root / "lines.txt"));
    EXPECT_EQ(ws.rows("SELECT line_count, parse_status FROM workspace_source_files WHERE path = '/lines.txt'"),
              (Rows{{l.count, l.status}}));
  }

  ws.write("bad.txt", std::string("ok\xff", 3));
  ASSERT_TRUE(index_file(ws, ws.root / "bad.txt"));
  EXPECT_EQ(ws.scalar("SELECT byte_count FROM workspace_source_files WHERE path = '/bad.txt'"), "5");

  auto png = ws.write("logo.png", "binary");
  EXPECT_EQ(*index_file(ws, png), std::nullopt);
  EXPECT_TRUE(ws.column("SELECT path FROM workspace_source_files WHERE path = '/logo.png'").empty());

  EXPECT_EQ(index_file(ws, ws.dir.path() / "elsewhere.ts").error(), "prefix not found");
}

TEST(CodeIndexFileIntegration, LargeFilesAreRecordedByNameOnly) {
  Workspace ws;
  ws.write("exact.txt", std::string(2097152, 'a'));
  ws.write("over.txt", std::string(2097153, 'a'));
  ASSERT_TRUE(index_file(ws, ws.root / "exact.txt"));
  ASSERT_TRUE(index_file(ws, ws.root / "over.txt"));
  EXPECT_EQ(ws.rows("SELECT path, content_sha256, content_fingerprint, parse_status, line_count, byte_count FROM "
                    "workspace_source_files ORDER BY path"),
            (Rows{{"/exact.txt", stable_hash(std::string(2097152, 'a')),
                   content_fingerprint_for_bytes(std::string(2097152, 'a')), "file", "1", "2097152"},
                  {"/over.txt", "", "name:2097153", "name_only", "0", "2097153"}}));
  EXPECT_TRUE(ws.tf_of("/over.txt").empty());
  EXPECT_EQ(read_workspace_text_file(ws.root, ws.root / "over.txt").error(),
            (ws.root / "over.txt").string() +
                " is 2097153 bytes. The body is not loaded. The file is on disk; use the terminal to read it.");
}

TEST(CodeIndexFileIntegration, UnchangedFilesAreNotWrittenAgain) {
  Workspace ws;
  auto file = ws.write("src/app.ts", "export const fooBar = 1;\n");
  ASSERT_TRUE(index_file(ws, file));
  ws.audit_writes();
  ASSERT_TRUE(index_file(ws, file));
  EXPECT_TRUE(ws.audited().empty());

  // Without its token rows the file is only re-tokenised.
  ASSERT_TRUE(ws.open().execute(
      "DELETE FROM workspace_file_token_lists; DELETE FROM workspace_token_files; DELETE FROM workspace_token_df;"
      "DELETE FROM workspace_file_concern"));
  ASSERT_TRUE(ws.open().execute("DELETE FROM index_audit"));
  ASSERT_TRUE(index_file(ws, file));
  auto writes = ws.audited();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "INSERT workspace_source_files"), 0);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "INSERT workspace_file_concern"), 1);
  ws.expect_token_invariant();
}

TEST(CodeIndexFileIntegration, LinksOutOfTheWorkspaceAreNeitherReadNorIndexed) {
  Workspace ws;
  support::TempDir outside;
  std::ofstream(outside.path() / "secret.ts") << "const password = 1;";
  stdfs::create_symlink(outside.path() / "secret.ts", ws.root / "secret.ts");
  stdfs::create_directory_symlink(outside.path(), ws.root / "linked");
  EXPECT_EQ(*index_file(ws, ws.root / "secret.ts"), std::nullopt);
  EXPECT_EQ(*index_file(ws, ws.root / "linked" / "secret.ts"), std::nullopt);
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_token_files WHERE token = 'password'"), "0");
}

TEST(CodeIndexFileIntegration, AVanishedFileIsAFileErrorThatABuildCanSkip) {
  Workspace ws;
  auto connection = ws.open();
  ASSERT_TRUE(ensure_schema(connection));
  platform::sqlite::StatementCache db(connection);
  auto root = IndexRoot::resolve(ws.root);
  ASSERT_TRUE(root);
  auto outcome = index_one_file_in(db, *root, ws.root / "gone.ts");
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().file_system);
  EXPECT_EQ(outcome.error().text, "No such file or directory");
}

TEST(CodeIndexFileIntegration, AFileWithManyDistinctTokensKeepsEveryCount) {
  Workspace ws;
  std::string text;
  // More distinct tokens than one insert statement takes, so that a full
  // statement and the rows left over after it both run.
  for (int i = 0; i < 300; ++i) text += "word" + std::to_string(i) + " word" + std::to_string(i % 7) + "\n";
  auto file = ws.write("many.txt", text);
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  auto tf = ws.tf_of("/many.txt");
  EXPECT_EQ(tf.size(), 301u);  // word0..word299 and the stem "many"
  EXPECT_EQ(tf["word3"], "44");
  EXPECT_EQ(tf["word100"], "1");
  ws.expect_token_invariant();
  ws.write("many.txt", "word3");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  EXPECT_EQ(ws.tf_of("/many.txt").size(), 2u);
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_token_df"), "2");
  ws.expect_token_invariant();
}

TEST(CodeIndexFileRules, Languages) {
  struct Case {
    std::string path;
    std::string language;
  } cases[] = {{"util.PY", "text"},        {"notes.MD", "markdown"}, {"Makefile", "text"},
               {"script.sh", "sh"},        {"styles.SCSS", "scss"},  {"app.jsx", "javascriptreact"},
               {"data.jsonc", "json"},     {"main.go", "text"},      {"a.css", "css"},
               {"yarn.lock", "text"},      {"x.yml", "yaml"},        {".gitignore", "text"}};
  for (const auto& c : cases) EXPECT_EQ(indexed_language(c.path), c.language) << c.path;
}

TEST(CodeIndexBuildIntegration, WalksWithNestedIgnoresAndSortsByComponent) {
  Workspace ws;
  ws.write(".gitignore", "build/\n");
  ws.write("build/out.js", "x");
  ws.write("a-b.ts");
  ws.write("a/b.ts");
  ws.write("a/.gitignore", "*.log\n");
  ws.write("a/skip.log");
  ws.write("z/keep.log");
  ws.write("package-lock.json", "{}");
  ws.write("img.png");
  stdfs::create_symlink(ws.root / "a-b.ts", ws.root / "link.ts");
  std::vector<std::string> files;
  ASSERT_TRUE(collect_indexable_files(ws.root, ws.root, files));
  std::vector<std::string> names;
  for (auto& file : files) names.push_back(stdfs::path(file).lexically_relative(ws.root).string());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "a/.gitignore", "a/b.ts", "a-b.ts", "z/keep.log"}));

  std::vector<std::pair<std::size_t, std::size_t>> progress;
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database,
                                    [&](std::size_t current, std::size_t total) { progress.emplace_back(current, total); }));
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  EXPECT_EQ(ws.paths(), (std::vector<std::string>{"/.gitignore", "/a-b.ts", "/a/.gitignore", "/a/b.ts", "/z/keep.log"}));
}

// The index lists what the file tree can show and nothing below a folder
// the tree shows as not read: a file at the bottom of a chain as deep as a
// path may go is indexed, one two levels deeper is not, by the full build
// or by a reindex of its path or of a folder above it.
TEST(CodeIndexBuildIntegration, NothingBelowAFolderPastTheDepthLimitIsIndexed) {
  constexpr std::size_t LIMIT = workspace_files::paths::MAX_FOLDER_DEPTH;
  for (const std::size_t chain : {LIMIT, LIMIT + 2}) {
    SCOPED_TRACE(chain);
    Workspace ws;
    std::string folder;
    for (std::size_t at = 0; at < chain; ++at) folder += "d/";
    ws.write(folder + "leaf.ts", "export const deep = 1;\n");
    ws.write("top.ts", "export const top = 1;\n");
    const std::string leaf = "/" + folder + "leaf.ts";
    const Paths expected = chain <= LIMIT ? Paths{leaf, "/top.ts"} : Paths{"/top.ts"};
    ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
    EXPECT_EQ(ws.paths(), expected);

    auto file = index_workspace_path_inner(ws.root, ws.database, leaf, false);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, chain <= LIMIT ? std::optional<std::string>(leaf) : std::nullopt);
    auto above = index_workspace_path_inner(ws.root, ws.database, "/d/d", false);
    ASSERT_TRUE(above) << above.error();
    EXPECT_EQ(ws.paths(), expected);
  }
}

// A chain thousands of folders deep, as a runaway script can make: the build
// and a reindex of the folder at its top walk it to the depth limit holding a
// few descriptors, not one per level.
TEST(CodeIndexBuildIntegration, AChainThousandsDeepIsWalkedWithFewDescriptors) {
  Workspace ws;
  support::make_folder_chain(ws.root, "d", 5000);
  const support::FolderChainGone chain_gone{ws.root, "d"};
  ws.write("top.ts", "export const top = 1;\n");
  ws.write("d/near.ts", "export const near = 1;\n");

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(support::open_descriptor_count() + 40);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto built = build_workspace_index(ws.root, ws.database);
  auto folder = index_workspace_path_inner(ws.root, ws.database, "/d", false);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(ws.paths(), (Paths{"/d/near.ts", "/top.ts"}));
}

TEST(CodeIndexBuildIntegration, AnUnchangedRebuildWritesNoRowsAndADeletedFileIsPruned) {
  Workspace ws;
  ws.write("src/app.ts", "import { helper } from './helper';\n");
  ws.write("src/helper.ts", "export function helper() {}\n");
  ws.write("README.md", "# Demo\n");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  auto first = ws.scalar("SELECT value_json FROM workspace_meta WHERE key = 'index_generation'");
  ws.audit_writes();
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  EXPECT_TRUE(ws.audited().empty());
  EXPECT_EQ(ws.scalar("SELECT value_json FROM workspace_meta WHERE key = 'index_generation'"), first);

  stdfs::remove(ws.root / "src/helper.ts");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  EXPECT_EQ(ws.paths(), (std::vector<std::string>{"/README.md", "/src/app.ts"}));
  EXPECT_TRUE(ws.tf_of("/src/helper.ts").empty());
  ws.expect_token_invariant();
}

TEST(CodeIndexBuildIntegration, AFailedBuildLeavesThePreviousIndex) {
  Workspace ws;
  ws.write("a.ts", "alpha");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  ASSERT_TRUE(ws.open().execute(
      "CREATE TRIGGER refuse AFTER INSERT ON workspace_source_files WHEN NEW.path = '/b.ts' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  ws.write("a.ts", "changed");
  ws.write("b.ts", "beta");
  auto built = build_workspace_index(ws.root, ws.database);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "disk full");
  EXPECT_EQ(ws.paths(), std::vector<std::string>{"/a.ts"});
  EXPECT_EQ(ws.tf_of("/a.ts").count("alpha"), 1u);
  ws.expect_token_invariant();
}

// Everything a ranking or a re-index reads back, in one comparable list.
Rows index_contents(const Workspace& ws) {
  Rows all;
  for (const char* sql :
       {"SELECT path, content_sha256, content_fingerprint, language, parse_status, line_count, byte_count, summary, "
        "mise_json FROM workspace_source_files ORDER BY path",
        Workspace::TOKEN_ROWS_BY_PATH,
        "SELECT token, df FROM workspace_token_df ORDER BY token",
        "SELECT file_path, token_count, line_count FROM workspace_file_concern ORDER BY file_path",
        "SELECT file_path, specifier FROM workspace_file_imports ORDER BY file_path, specifier"}) {
    all.push_back({sql});
    for (auto& row : ws.rows(sql)) all.push_back(std::move(row));
  }
  return all;
}

// A build into a new index reads and tokenises files ahead on helper threads
// and writes them on one; it must come to the very rows that indexing the
// same files one by one into a used index writes. The tree is larger than
// the number of files prepared ahead, and mixes every kind of file.
TEST(CodeIndexBuildIntegration, AFreshBuildWritesWhatFileByFileIndexingWrites) {
  Workspace ws;
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    ws.write("pkg" + std::to_string(i / 40) + "/unit_" + n + (i % 2 ? ".ts" : ".rs"),
             "import { helper" + n + " } from './unit_" + std::to_string(i + 1) + "';\nexport function unitValue" +
                 n + "() { return sharedName + helper" + n + "(word" + std::to_string(i % 7) + "); }\n");
  }
  ws.write("empty.ts");
  ws.write("blank.md", "\n\n");
  ws.write("latin.txt", std::string("caf\xe9 menu", 9));
  ws.write("data.bin.txt", std::string("head\0tail", 9));  // binary content: left out
  ws.write("huge.log", std::string(MAX_TEXT_BYTES + 1, 'x'));  // by name only
  ws.write("dup\\name.ts", "backslash");  // the key of a name that holds a backslash

  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  const Rows fresh = index_contents(ws);
  ASSERT_GT(fresh.size(), 1000u);
  ws.expect_token_invariant();
  // The large pages take only if set before the file's first table.
  EXPECT_EQ(ws.scalar("PRAGMA page_size"), "16384");
  EXPECT_EQ(ws.scalar("PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(stdfs::exists(workspace_blocks_cache_companion(ws.database)));

  // The same files through the path for an index that already has rows.
  ASSERT_TRUE(remove_workspace_blocks_cache(ws.database));
  auto seed = ws.write("seed.txt", "seeded");
  ASSERT_TRUE(index_file(ws, seed));
  stdfs::remove(seed);
  ASSERT_TRUE(run_full_build(ws.root, ws.database));
  EXPECT_EQ(index_contents(ws), fresh);
  // A used index keeps the pages it was made with.
  EXPECT_EQ(ws.scalar("PRAGMA page_size"), "4096");
  EXPECT_EQ(ws.scalar("PRAGMA integrity_check"), "ok");
}

// A build whose gathered rows outgrow their budget writes its df rows in
// several runs, each adding to those before, and comes to the same rows.
TEST(CodeIndexBuildIntegration, ABuildPastItsGatheringBudgetWritesTheSameDfRows) {
  Workspace counted;
  Workspace budgeted;
  for (Workspace* ws : {&counted, &budgeted}) {
    for (int i = 0; i < 120; ++i) {
      const std::string n = std::to_string(i);
      ws->write("pkg" + std::to_string(i / 30) + "/unit_" + n + ".ts",
                "export function own" + n + "() { return shared + word" + std::to_string(i % 9) + "; }\n");
    }
  }
  ASSERT_TRUE(run_full_build(counted.root, counted.database));
  ASSERT_TRUE(run_full_build(budgeted.root, budgeted.database, {}, 50));
  budgeted.expect_token_invariant();
  EXPECT_EQ(budgeted.rows("SELECT token, df FROM workspace_token_df ORDER BY token"),
            counted.rows("SELECT token, df FROM workspace_token_df ORDER BY token"));
  EXPECT_EQ(budgeted.scalar("SELECT COUNT(*) FROM workspace_token_df"),
            counted.scalar("SELECT COUNT(DISTINCT token) FROM workspace_token_files"));
}

TEST(CodeIndexBuildIntegration, ReadinessRebuildsOnlyWhatIsNotCurrent) {
  Workspace ws;
  ws.write("a.ts", "alpha");
  ASSERT_TRUE(ensure_workspace_index_ready(ws.root, ws.database));
  EXPECT_EQ(ws.paths(), std::vector<std::string>{"/a.ts"});
  ws.write("b.ts", "beta");
  ASSERT_TRUE(ensure_workspace_index_ready(ws.root, ws.database));
  EXPECT_EQ(ws.paths(), std::vector<std::string>{"/a.ts"});  // current: left alone
  ASSERT_TRUE(ws.open().execute("PRAGMA user_version = 12"));
  ASSERT_TRUE(ensure_workspace_index_ready(ws.root, ws.database));
  EXPECT_EQ(ws.paths(), (std::vector<std::string>{"/a.ts", "/b.ts"}));
}

TEST(CodeIndexBuildStop, AStopAskedForMidBuildRollsBackAndTheNextBuildRunsThrough) {
  Workspace ws;
  for (int i = 0; i < 12; ++i) ws.write("src/m" + std::to_string(i) + ".py", "def f" + std::to_string(i) + "(): pass\n");
  // Asks the running build to stop once it has written three files.
  auto stop_after_three = [&](std::size_t current, std::size_t) {
    if (current == 3) workspace_files::watcher::stop_running_build(ws.root);
  };
  const std::string stopped(workspace_files::watcher::INDEX_BUILD_STOPPED_TEXT);

  // A first build leaves no file behind.
  auto first = ensure_workspace_index_ready(ws.root, ws.database, stop_after_three);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), stopped);
  EXPECT_FALSE(stdfs::exists(ws.database));

  // The stop was the stopped build's own: the next one runs through.
  ASSERT_TRUE(ensure_workspace_index_ready(ws.root, ws.database));
  EXPECT_EQ(*indexed_file_count(ws.database), 12u);

  // A rebuild stopped part-way keeps the index that was there.
  ws.write("src/extra.py", "def extra(): pass\n");
  auto rebuild = build_workspace_index(ws.root, ws.database, stop_after_three);
  ASSERT_FALSE(rebuild);
  EXPECT_EQ(rebuild.error(), stopped);
  EXPECT_EQ(*indexed_file_count(ws.database), 12u);
  EXPECT_EQ(*workspace_index_shape_current(ws.root, ws.database), true);
}

}  // namespace

namespace {

// Large texts that differ in one byte (first, middle, last) or in length
// are each hashed as themselves, however often and from however many
// threads they come back.
TEST(StableHash, LargeTextsHashAsThemselvesWhenTheyComeBack) {
  const std::string base(256 * 1024, 'x');
  std::vector<std::string> texts{base, base, base, base + "x", base.substr(1), std::string(40 * 1024, 'y')};
  texts[1].front() = 'a';
  texts[2][texts[2].size() / 2] = 'a';
  texts[3].back() = 'a';
  texts.push_back(texts[2]);  // the same bytes again
  std::vector<std::thread> threads;
  std::vector<std::string> wrong(4);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const std::string& text = texts[(i + t + static_cast<std::size_t>(round)) % texts.size()];
          if (code_index::store::stable_hash(text) != platform::hashes::stable_hash(text) ||
              code_index::store::content_fingerprint_for_bytes(text) != platform::hashes::content_fingerprint(text)) {
            wrong[t] = "text " + std::to_string(i);
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : wrong) EXPECT_EQ(failure, "");
}

}  // namespace
