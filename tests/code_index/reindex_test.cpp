/*
 * Tests how the index store follows single changes. An input path is first resolved to a key, a
 * path from the workspace root with a leading slash, or refused; the key then selects the row to
 * rewrite or remove, or the whole folder under it. Only a full build creates the database, so
 * tests build first and then apply single changes. Afterwards they compare the stored paths, and
 * check that the token tables still agree with one another and with what a fresh build writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "code_index/store/build.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/input_paths.hpp"
#include "code_index/store/records.hpp"
#include "code_index/store/reindex.hpp"
#include "index_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace code_index::store;
using code_index_test::Workspace;
using Paths = std::vector<std::string>;

TEST(InputPaths, ResolveToKeysOrRefuse) {
  // Nothing is created at this root, so the results rest on the path text. Dot segments are
  // resolved before the check against the root: src/./lib/../a.ts stays inside, while
  // /home/u/proj/../other/a.ts starts with the root and still leaves it.
  const stdfs::path root = "/home/u/proj";
  struct Case {
    std::string input;
    std::optional<std::string> key;
  } cases[] = {
      {"/home/u/proj", "/"},
      {"/home/u/proj/", "/"},
      {"/home/u/proj/src/a.ts", "/src/a.ts"},
      {"src\\a.ts", "/src/a.ts"},
      {"  /src/a.ts ", "/src/a.ts"},
      {"src/./lib/../a.ts", "/src/a.ts"},
      {"/home/u/proj/src/../a.ts", "/a.ts"},
      {"src//a.ts", "/src/a.ts"},
      {"../secret", std::nullopt},
      {"src/../../secret", std::nullopt},
      {"/home/u/proj/../other/a.ts", std::nullopt},
      {"/home/u/other/a.ts", std::nullopt},
      {"C:\\x\\a.ts", std::nullopt},
  };
  for (const auto& c : cases) {
    auto key = normalize_workspace_input_path(root, c.input);
    if (c.key) {
      ASSERT_TRUE(key) << c.input << ": " << key.error();
      EXPECT_EQ(*key, *c.key) << c.input;
    } else {
      ASSERT_FALSE(key) << c.input << " gave " << *key;
    }
  }
  EXPECT_EQ(normalize_workspace_input_path(root.string() + "/", "/home/u/other/a.ts").error(),
            "Path is outside the open workspace (/home/u/proj): /home/u/other/a.ts");
  // An underscore, a percent sign and the backslash itself each get a backslash, so that a LIKE
  // pattern made from a path can match those characters literally.
  EXPECT_EQ(escape_like(R"(/a_b%c\d)"), R"(/a\_b\%c\\d)");
}

TEST(InspectUnits, OneUnitForTheWholeFile) {
  auto two = code_index::store::inspect_units_from_content("/a.ts", "a\nb\n");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].text, "a\nb");
  EXPECT_EQ(two[0].signature_or_header, "L1-2");
  EXPECT_EQ(two[0].end_line, 2);
  EXPECT_EQ(two[0].end_byte, 3u);
  // The text has its line breaks turned into \n, but end_byte counts the source bytes: a, \r, \n
  // and b make 4.
  auto crlf = code_index::store::inspect_units_from_content("/a.ts", "a\r\nb");
  EXPECT_EQ(crlf[0].text, "a\nb");
  EXPECT_EQ(crlf[0].end_byte, 4u);
  auto empty = code_index::store::inspect_units_from_content("/a.ts", "");
  EXPECT_EQ(empty[0].name, "empty file");
  EXPECT_EQ(empty[0].end_line, 1);
  EXPECT_EQ(empty[0].total_lines, 0);
  EXPECT_TRUE(code_index::store::inspect_units_from_content("  ", "x").empty());
}

// Lines counted sixteen bytes at a time agree with a plain count: texts of
// every length around the lane width, runs of breaks long enough to fill a
// lane's count (255) and go past it, and a last line with or without its
// break.
TEST(CountLines, AgreesWithAPlainCountOfBreaks) {
  // The reference rule: text after the last break counts as a line, so both a\nb and a\nb\n have
  // two lines, and empty text has none.
  const auto plain = [](const std::string& text) -> std::uint64_t {
    if (text.empty()) return 0;
    const auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? breaks : breaks + 1;
  };
  std::vector<std::string> texts;
  // Sixteen lanes of up to 255 breaks hold 16 * 255 = 4080, so the lengths around 4080 and 8160
  // test the point where a lane's count is full.
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 4079, 4080, 4081, 8160, 8175, 65536 + 3}) {
    texts.emplace_back(length, '\n');
    texts.push_back(std::string(length, '\n') + "x");
  }
  std::mt19937 random(1228);
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 9000, 'a');
    const unsigned density = 1 + random() % 40;
    for (char& c : text) {
      const unsigned roll = random() % density;
      // 0x8A is the line break 0x0A with its top bit set, which a comparison that dropped that bit
      // would count. A density of 1 makes the whole text breaks; 40 gives about one in forty.
      c = roll == 0 ? '\n' : roll == 1 ? static_cast<char>(0x8A) : roll == 2 ? '\r' : 'a';
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(count_lines(text), plain(text)) << "length " << text.size();
    // At an offset, so that the sixteen-byte reads start unaligned.
    if (text.size() > 3) ASSERT_EQ(count_lines(std::string_view(text).substr(3)), plain(text.substr(3)));
  }
}

TEST(CodeIndexReindexIntegration, OnePathUpToDate) {
  Workspace ws;
  ws.write(".gitignore", "dist/\n*.log\n");
  ws.write("src/a.ts", "alpha");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  // Auditing starts after the build, so the build's own writes do not show. Re-indexing unchanged
  // content then returns its key without a write.
  ws.audit_writes();

  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "src/a.ts", false), "/src/a.ts");
  EXPECT_TRUE(ws.audited().empty());

  ws.write("dist/out.ts", "bundle");
  ws.write("debug.log", "log");
  // With true an ignored file is indexed; with false it is not, and its earlier row goes. Passing
  // the folder dist with false does the same for dist/out.ts.
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "debug.log", true), "/debug.log");
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "debug.log", false), std::nullopt);
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "dist/out.ts", true), "/dist/out.ts");
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "dist", false), std::nullopt);
  EXPECT_EQ(ws.paths(), (Paths{"/.gitignore", "/src/a.ts"}));

  ws.write("src/deep/b.ts", "beta");
  ws.write("src/deep/c.ts", "gamma");
  // A folder returns no key even though its files are indexed or, once it is gone, removed. An
  // empty result therefore does not mean that nothing changed.
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "/src", false), std::nullopt);
  EXPECT_EQ(ws.paths(), (Paths{"/.gitignore", "/src/a.ts", "/src/deep/b.ts", "/src/deep/c.ts"}));
  stdfs::remove_all(ws.root / "src/deep");
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "src/deep", false), std::nullopt);
  EXPECT_EQ(ws.paths(), (Paths{"/.gitignore", "/src/a.ts"}));

  ws.write("package-lock.json", "{}");
  ws.write("img.png", "x");
  // These rows are planted by hand to show that refused files are also cleared from the index. The
  // true flag that lets ignored files in does not help them.
  ASSERT_TRUE(ws.open().execute("INSERT INTO workspace_source_files (path, content_sha256, indexed_at) VALUES "
                                "('/package-lock.json', '', ''), ('/img.png', '', '')"));
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "package-lock.json", true), std::nullopt);
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "img.png", true), std::nullopt);
  EXPECT_EQ(ws.paths(), (Paths{"/.gitignore", "/src/a.ts"}));
  ws.expect_token_invariant();
  // Single changes never touch the build's record, so the index stays current.
  EXPECT_TRUE(*workspace_index_shape_current(ws.root, ws.database));
}

TEST(CodeIndexReindexIntegration, RemovalMatchesKeysExactly) {
  Workspace ws;
  // The names have near twins that a loose match would take along: src and src2 share a prefix,
  // the underscore in src_a and the percent sign in 50% are LIKE wildcards that would fit srcXa
  // and 50x, and Foo and foo differ in case.
  for (std::string path : {"src/a.ts", "src2/b.ts", "srcX.ts", "src_a/x.ts", "srcXa/y.ts", "50%/z.ts", "50x/q.ts",
                           "Foo/a.ts", "foo/b.ts"}) {
    ws.write(path, "x");
  }
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  // A row stored under the folder's absolute host path has to go together with the key /src_a; the
  // expected list below does not contain it.
  const std::string host = canonical_workspace_root(ws.root) + "/src_a";
  ASSERT_TRUE(ws.open().execute("INSERT INTO workspace_source_files (path, content_sha256, indexed_at) VALUES ('" +
                                host + "', '', '')"));

  ASSERT_TRUE(remove_workspace_path(ws.root, ws.database, "/src"));
  ASSERT_TRUE(remove_workspace_path(ws.root, ws.database, "src_a"));
  ASSERT_TRUE(remove_workspace_path(ws.root, ws.database, "50%"));
  ASSERT_TRUE(remove_workspace_path(ws.root, ws.database, "/Foo"));
  EXPECT_EQ(ws.paths(), (Paths{"/50x/q.ts", "/foo/b.ts", "/src2/b.ts", "/srcX.ts", "/srcXa/y.ts"}));
  ws.expect_token_invariant();
  ASSERT_TRUE(remove_workspace_path(ws.root, ws.database, "/"));
  EXPECT_EQ(ws.paths(), Paths{});
  ws.expect_token_invariant();
}

TEST(CodeIndexReindexIntegration, OutsidePathsAreRefusedBeforeTheDatabaseIsOpened) {
  Workspace ws;
  support::TempDir outside;
  std::ofstream(outside.path() / "x.ts") << "x";
  auto refused = index_workspace_path_inner(ws.root, ws.database, (outside.path() / "x.ts").string(), true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Path is outside the open workspace ("), std::string::npos);
  EXPECT_FALSE(index_workspace_path_inner(ws.root, ws.database, "../x.ts", true));
  EXPECT_FALSE(remove_workspace_path(ws.root, ws.database, "a/../../x.ts"));
  EXPECT_FALSE(stdfs::exists(ws.database));

  // A link to a folder outside is neither walked nor kept.
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  stdfs::create_directory_symlink(outside.path(), ws.root / "out");
  // A path that leaves the root by its text is an error, as above; one that leaves through a link
  // succeeds with no key and stores nothing, even with true.
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "out", true), std::nullopt);
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "out/x.ts", true), std::nullopt);
  EXPECT_EQ(ws.paths(), Paths{});
}

// Single changes keep an index up to date but never start one: an index
// holding only the files written so far would pass for the whole workspace.
TEST(CodeIndexReindexIntegration, SingleChangesLeaveAMissingIndexToTheFullBuild) {
  Workspace ws;
  ws.write("src/a.ts", "alpha");
  ws.write("src/b.ts", "beta");
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "src/a.ts", true), std::nullopt);
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "src", false), std::nullopt);
  EXPECT_TRUE(remove_workspace_path(ws.root, ws.database, "src/b.ts"));
  EXPECT_FALSE(stdfs::exists(ws.database));

  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  ws.write("src/c.ts", "gamma");
  EXPECT_EQ(*index_workspace_path_inner(ws.root, ws.database, "src/c.ts", true), "/src/c.ts");
  EXPECT_EQ(ws.paths(), (Paths{"/src/a.ts", "/src/b.ts", "/src/c.ts"}));
  EXPECT_EQ(workspace_index_shape_current(ws.root, ws.database), true);
}

TEST(CodeIndexReindexIntegration, RecordsAndFingerprints) {
  Workspace ws;
  ws.write("a.ts", "hello\n");
  EXPECT_EQ(*load_file_mise_en_place(ws.root, ws.database, "a.ts"), std::nullopt);
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  auto record = load_file_mise_en_place(ws.root, ws.database, (ws.root / "a.ts").string());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((**record)["contentFingerprint"], content_fingerprint_for_bytes("hello\n"));
  EXPECT_EQ((**record)["mise"]["edit_surface"], "line_chunk");
  EXPECT_EQ((**record)["units"], platform::Json::array());
  // A path that climbs out of the root reads as no record here, not as an error.
  EXPECT_EQ(*load_file_mise_en_place(ws.root, ws.database, "/elsewhere/../../a.ts"), std::nullopt);
  auto live = live_content_fingerprint(ws.root, "/a.ts");
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((**live)["contentFingerprint"], (**record)["contentFingerprint"]);

  auto connection = ws.open();
  // The build stored line_chunk. With JSON that cannot be parsed the row is still returned, with
  // semantic as its edit surface.
  ASSERT_TRUE(connection.execute("UPDATE workspace_source_files SET mise_json = 'not json' WHERE path = '/a.ts'"));
  auto statement = connection.query(
      "SELECT path, language, mise_json, content_fingerprint FROM workspace_source_files WHERE path = ?1", "/a.ts");
  auto row = read_mise_row(*statement);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->edit_surface, "semantic");
}

// Random writes, edits, deletes and re-indexes keep the token tables in
// agreement with each other, and a full build afterwards agrees with them.
TEST(CodeIndexReindexIntegration, TokenTablesStayConsistentUnderRandomEdits) {
  Workspace ws;
  std::mt19937 random(20261217);
  const std::vector<std::string> words = {"alpha", "beta", "gammaRay", "delta_x", "epsilon", "zetaFn", "eta", "theta"};
  const std::vector<std::string> names = {"a.ts", "b/c.ts", "b/d.py", "e/f/g.rs", "h.md", "b/i.css"};
  auto random_text = [&] {
    std::string text;
    for (int i = random() % 12; i > 0; --i) text += words[random() % words.size()] + " ";
    return text;
  };
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
#ifdef VV_SANITIZER_BUILD
  const int rounds = 30;
#else
  const int rounds = 150;
#endif
  for (int round = 0; round < rounds; ++round) {
    const std::string& name = names[random() % names.size()];
    // On average half the rounds write a file, a quarter delete one and a quarter remove the
    // folder b with its files. A deletion can hit a file that is already gone, which remove()
    // accepts, so re-indexing an absent path is covered too.
    switch (random() % 4) {
      case 0:
      case 1:
        ws.write(name, random_text());
        ASSERT_TRUE(index_workspace_path_inner(ws.root, ws.database, name, false));
        break;
      case 2:
        stdfs::remove(ws.root / name);
        ASSERT_TRUE(index_workspace_path_inner(ws.root, ws.database, name, false));
        break;
      default:
        stdfs::remove_all(ws.root / "b");
        ASSERT_TRUE(remove_workspace_path(ws.root, ws.database, "b"));
        break;
    }
    ws.expect_token_invariant();
    // Stopping at the first bad round names the change that broke the tables, instead of repeating
    // its effects in later rounds.
    if (::testing::Test::HasFailure()) FAIL() << "after round " << round;
  }
  // Read before the rebuild, so the counts kept by single changes are compared with those of a
  // full build.
  auto before = ws.rows("SELECT token, df FROM workspace_token_df ORDER BY token");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  EXPECT_EQ(ws.rows("SELECT token, df FROM workspace_token_df ORDER BY token"), before);

  // Row for row what a first build of the same tree writes.
  const char* tables[] = {"SELECT token, df FROM workspace_token_df ORDER BY token",
                          Workspace::TOKEN_ROWS_BY_PATH,
                          "SELECT file_path, token_count, line_count FROM workspace_file_concern ORDER BY file_path",
                          "SELECT file_path, specifier FROM workspace_file_imports ORDER BY file_path, specifier"};
  // fresh reads the same tree but keeps its own database, so its build has no earlier rows to
  // start from.
  Workspace fresh;
  fresh.root = ws.root;
  ASSERT_TRUE(build_workspace_index(fresh.root, fresh.database));
  for (const char* sql : tables) EXPECT_EQ(ws.rows(sql), fresh.rows(sql)) << sql;
}

}  // namespace
