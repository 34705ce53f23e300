/*
 * Tests ranking at the library level: excerpts, the largest code files, files ranked for a
 * question, the shortlist and the order of the map. Most index tests write files, build the index
 * and then ask, in that order, because the queries read the stored index and answer empty when
 * there is none. A ranked query can still add to the index: files on disk that the question names
 * are listed and indexed by it. The last tests judge result quality on generated trees, by where
 * the defining file of an identifier lands.
 */
#include <gtest/gtest.h>

#include <random>

#include "code_index/ranking/largest_files.hpp"
#include "code_index/ranking/ranked_files.hpp"
#include "code_index/ranking/shortlist.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/reindex.hpp"
#include "index_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace code_index::ranking;
using code_index_test::Workspace;
using Paths = std::vector<std::string>;

Paths paths_of(const std::vector<LikelyRelevantFile>& files) {
  Paths out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

TEST(TriageExcerpt, CutsLongTextOnCharacterBoundaries) {
  EXPECT_EQ(triage_excerpt(std::string(1500, 'a')), std::string(1500, 'a'));
  // At 1501 bytes the text is cut: the first 750 and the last 750 bytes stay, joined by a line
  // break, and the one byte between them goes.
  auto cut = triage_excerpt(std::string(751, 'h') + std::string(750, 't'));
  EXPECT_EQ(cut, std::string(750, 'h') + "\n" + std::string(750, 't'));
  // "é" is two bytes: one straddling byte 750 leaves the head, one straddling
  // the tail's start leaves the tail.
  std::string text = std::string(749, 'h') + "é" + std::string(500, 'm') + "é" + std::string(749, 't');
  // The text is 2002 bytes. The first é fills bytes 749 and 750, so a 750-byte head would end
  // inside it; the tail would start at byte 1252, the second half of the other é. Both sides
  // shrink to 749 bytes rather than keep half a character.
  ASSERT_GT(text.size(), 1500u);
  auto excerpt = triage_excerpt(text);
  EXPECT_EQ(excerpt, std::string(749, 'h') + "\n" + std::string(749, 't'));
}

// The rule looks at the path alone; none of these files exist. A script under /public/assets with
// an eight-character suffix is left out, but the same name under /src, a four-character suffix or
// a .ts ending keeps it in. Fixtures and .RS show that case is ignored, and a leading dot on a
// folder or file excludes it.
TEST(LargestCodeFiles, PathRule) {
  struct Case {
    std::string path;
    bool listed;
  } cases[] = {
      {"/src/.cache/big.ts", false},      {"/.eslintrc.js", false},          {"/src/.hidden.ts", false},
      {"/tests/Fixtures/data.ts", false}, {"/public/assets/index-a1b2c3d4.js", false},
      {"/public/assets/index-a1b2.js", true}, {"/src/index-a1b2c3d4.js", true},
      {"/public/assets/vendor-a1b2c3d4.ts", true}, {"/Makefile", false}, {"/README.md", false},
      {"/styles.css", false},             {"/package.json", false},          {"/yarn.lock", false},
      {"/main.RS", true},                 {"/src/", false},                  {"/x.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_largest_code_file_path(c.path), c.listed) << c.path;
}

TEST(CodeIndexRankingIntegration, LargestFilesComeFromTheIndex) {
  Workspace ws;
  EXPECT_TRUE(largest_code_files_from_index(ws.root, ws.database, 5)->empty());
  ws.write("b.ts", "1\n2\n3\n");
  ws.write("a.ts", "1\n2\n3\n");
  ws.write("big.py", "1\n2\n3\n4\n");
  ws.write("notes.md", "1\n2\n3\n4\n5\n");
  ws.write("fixtures/huge.ts", "1\n2\n3\n4\n5\n6\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  auto files = largest_code_files_from_index(ws.root, ws.database, 10);
  ASSERT_TRUE(files) << files.error();
  Paths paths;
  for (const auto& file : *files) paths.push_back(file.path);
  // Line count decides and the path breaks the tie, so a.ts comes before b.ts although it was
  // written later. notes.md and fixtures/huge.ts have more lines but fail the path rule.
  EXPECT_EQ(paths, (Paths{"/big.py", "/a.ts", "/b.ts"}));
  EXPECT_EQ((*files)[0].line_count, 4u);
  EXPECT_EQ((*files)[0].size, 8u);
  // A limit of 0 is raised to 1 here, unlike in ranked_files_from_index, where 0 gives the default
  // of 15.
  EXPECT_EQ(largest_code_files_from_index(ws.root, ws.database, 0)->size(), 1u);
}

// Each test gets a new fixture object and so its own workspace, without an index until build()
// runs. Files written after that call are on disk but not yet in the index.
struct RankingFixture : ::testing::Test {
  Workspace ws;
  void build() { ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database)); }
};

TEST_F(RankingFixture, MissingIndexGivesEmptyAnswers) {
  ws.write("src/app.ts", "x");
  // src/app.ts exists and is named in the question, but without an index the disk lookup adds
  // nothing, so the answer stays empty.
  EXPECT_EQ(ranked_files_from_index(ws.root, ws.database, "src/app.ts", 15)->serialize().dump(),
            R"({"core":[],"styles":[],"peripheryCount":0})");
  EXPECT_TRUE(likely_relevant_from_index(ws.root, ws.database, "app", 15)->core.empty());
  auto query = query_files_from_concern_index(ws.root, ws.database, "app", 15);
  EXPECT_TRUE(query->matches.empty());
  EXPECT_EQ(query->searched_file_count, 0u);
  EXPECT_FALSE(stdfs::exists(ws.database));
}

TEST_F(RankingFixture, RankedFilesCutToTheLimitAndPutDiskNamedFilesFirst) {
  for (int i = 0; i < 45; ++i) ws.write("src/widget" + std::to_string(i) + ".ts", "const widget = 1;\n");
  build();
  // 0 stands for the default of 15, and 40 is the ceiling, so 41 still gives 40 of the 45 matching
  // files.
  struct Case {
    std::size_t limit;
    std::size_t size;
  } cases[] = {{0, 15}, {3, 3}, {41, 40}};
  for (const auto& c : cases) {
    EXPECT_EQ(ranked_files_from_index(ws.root, ws.database, "widget", c.limit)->core.size(), c.size) << c.limit;
  }

  // Named on disk but never indexed: listed first, then indexed.
  ws.write("src/app.ts", "export {}\n");
  ws.write("src/app.tsx", "export {}\n");
  ws.write("readme.md", "hello\n");
  // The limit of 1 holds only for the index hit: the three files named on disk come on top of it,
  // making four entries. A name without an extension finds the files with that stem, so src/app
  // gives both the .ts and the .tsx file.
  auto ranked = ranked_files_from_index(ws.root, ws.database, "widget in src/app and /readme", 1);
  ASSERT_TRUE(ranked) << ranked.error();
  EXPECT_EQ(paths_of(ranked->core), (Paths{"/src/app.ts", "/src/app.tsx", "/readme.md", "/src/widget0.ts"}));
  EXPECT_EQ(ranked->core[0].score, code_index::concern::PINNED_SCORE);
  EXPECT_EQ(ranked->core[0].line_count, std::nullopt);
  EXPECT_EQ(ws.column("SELECT path FROM workspace_source_files WHERE path LIKE '/src/app%' ORDER BY path"),
            (Paths{"/src/app.ts", "/src/app.tsx"}));

  // The limit of 2 cuts the matches only. The searched count covers the whole index: 45 widgets
  // and the three files the previous query added.
  auto query = query_files_from_concern_index(ws.root, ws.database, "widget", 2);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->matches.size(), 2u);
  EXPECT_EQ(query->searched_file_count, 48u);
}

TEST_F(RankingFixture, DiskNamesNeverLeaveTheWorkspace) {
  support::TempDir outside;
  std::ofstream(outside.path() / "secret.ts") << "x";
  stdfs::create_symlink(outside.path() / "secret.ts", ws.root / "alias.ts");
  ws.write("inner/x.ts");
  build();
  // The names try three routes: climbing out of the root, a link inside the root to a file
  // outside, and a path that climbs but ends inside. The link was made before the build, so the
  // check on ws.paths() covers the build as well as the query.
  auto text = "../" + outside.path().filename().string() + "/secret.ts alias.ts inner/../inner/x.ts";
  auto ranked = ranked_files_from_index(ws.root, ws.database, text, 5);
  ASSERT_TRUE(ranked);
  // Only the BM25 hit on "inner": the climbing name and the link are not
  // looked up, listed or indexed.
  EXPECT_EQ(paths_of(ranked->core), Paths{"/inner/x.ts"});
  EXPECT_EQ(ws.paths(), Paths{"/inner/x.ts"});
}

// A file with a NUL byte in its first block is binary whatever its name:
// it is not indexed as text, and neither its words nor its name being in the
// question put it among the likely relevant files.
TEST_F(RankingFixture, BinaryContentIsNeitherIndexedNorListed) {
  // The NUL sits at byte 23 and is added as a counted string, because a plain literal would end at
  // it. In late.txt it sits at byte 8000, past the part that is checked, so that file is indexed
  // as text.
  const std::string firmware = "ledger ledger reconcile" + std::string(1, '\0') + "\x01\x02ledger" + std::string(9000, 'z');
  const std::string late_nul = std::string(8000, 'a') + std::string("\0tail", 5);
  ws.write("firmware.txt", firmware);
  ws.write("notes.py", std::string("ledger = 1\0\n", 12));
  ws.write("late.txt", late_nul);
  ws.write("src/ledger.ts", "export function reconcileLedger() {}\n");
  build();
  EXPECT_EQ(ws.paths(), (Paths{"/late.txt", "/src/ledger.ts"}));

  const std::string question = "reconcile the ledger in firmware.txt and notes.py";
  auto shortlist = likely_relevant_from_index(ws.root, ws.database, question, 15);
  ASSERT_TRUE(shortlist) << shortlist.error();
  EXPECT_EQ(paths_of(shortlist->core), Paths{"/src/ledger.ts"});
  auto ranked = ranked_files_from_index(ws.root, ws.database, question, 15);
  ASSERT_TRUE(ranked) << ranked.error();
  EXPECT_EQ(paths_of(ranked->core), Paths{"/src/ledger.ts"});

  // A text file that turns binary leaves the index on its next re-index.
  ws.write("src/ledger.ts", std::string("\0", 1));
  // The true flag gets an ignored file indexed, as reindex_test.cpp shows, but it does not
  // override the binary check: the call succeeds with no key and the old row is dropped.
  EXPECT_EQ(*code_index::store::index_workspace_path_inner(ws.root, ws.database, "src/ledger.ts", true), std::nullopt);
  EXPECT_EQ(ws.paths(), Paths{"/late.txt"});
}

TEST_F(RankingFixture, ShortlistKeepsPlacesForImportsAndAStyleLane) {
  ws.write("src/checkout/cart.ts", "import { price } from './price';\nexport const cartTotal = price;\n");
  ws.write("src/checkout/price.ts", "export const price = 1;\n");
  ws.write("src/checkout/page.tsx", "import { cartTotal } from './cart';\nimport './cart.css';\n");
  ws.write("src/checkout/cart.css", ".cart { color: red }\n");
  ws.write("src/checkout/cart.module.css", ".cart-item {}\n");
  ws.write("src/other/unrelated.css", ".x {}\n");
  // Twelve files that repeat the word cart compete for the five places, so text matches alone
  // could fill the list. price.ts has none of the question's words and gets in only because
  // cart.ts imports it.
  for (int i = 0; i < 12; ++i) {
    ws.write("src/lib/cart_helper" + std::to_string(i) + ".ts", "// cart cart cart\n");
  }
  build();
  auto shortlist = likely_relevant_from_index(ws.root, ws.database, "cartTotal cart", 5);
  ASSERT_TRUE(shortlist) << shortlist.error();
  ASSERT_EQ(shortlist->core.size(), 5u);
  // Three places from BM25, then the import-connected files, import of a seed
  // (weight 2) first.
  Paths core = paths_of(shortlist->core);
  EXPECT_NE(std::find(core.begin(), core.end(), "/src/checkout/cart.ts"), core.end());
  EXPECT_NE(std::find(core.begin(), core.end(), "/src/checkout/price.ts"), core.end());
  EXPECT_NE(std::find(core.begin(), core.end(), "/src/checkout/page.tsx"), core.end());
  // Style sheets go to their own list and take none of the five core places. cart.module.css is
  // listed although no file imports it; unrelated.css, which shares no word with the question, is
  // not.
  EXPECT_EQ(paths_of(shortlist->styles), (Paths{"/src/checkout/cart.css", "/src/checkout/cart.module.css"}));
  EXPECT_EQ(shortlist->periphery_count, 0u);

  // Both spellings name one file, so it appears once, and first. Its imports follow, then theirs:
  // page.tsx brings in cart.css and cart.ts, and cart.ts brings in price.ts.
  auto closed = close_inspect_imports(ws.root, ws.database, {"src/checkout/page.tsx", "/src/checkout/page.tsx"});
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, (Paths{"/src/checkout/page.tsx", "/src/checkout/cart.css", "/src/checkout/cart.ts",
                            "/src/checkout/price.ts"}));
}

}  // namespace

#include "code_index/ranking/map_order.hpp"
#include "platform/text/text.hpp"

namespace {

// The map's folder lines and an expanded folder's files, ordered as the map
// orders them: folders by their normalised paths, files by their keys.
TEST(MapOrder, FoldersRootFirstThenCaseInsensitive) {
  using namespace code_index::ranking;
  std::vector<std::string> folders = {"/src", "/Docs", "/", "/src/", "\\a\\b"};
  // Normalising turns \a\b into a path that starts with a slash; as raw bytes the backslash would
  // sort after the other entries. The stable sort keeps the input order where two paths compare
  // equal.
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return compare_dir_paths(normalize_dir_path(a), normalize_dir_path(b)) < 0;
  });
  EXPECT_EQ(folders, (std::vector<std::string>{"/", "\\a\\b", "/Docs", "/src", "/src/"}));
  std::vector<std::string> files = {"README.md", "app.ts", "/app", " /B.ts"};
  // app.ts lands between /app and /B.ts, so the keys treat a name the same with or without its
  // leading slash. In plain byte order capitals would come before small letters.
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return platform::text::compare_ascii_lower(format_path_key(a), format_path_key(b)) < 0;
  });
  EXPECT_EQ(files, (std::vector<std::string>{"/app", "app.ts", " /B.ts", "README.md"}));
  EXPECT_EQ(code_index::ranking::format_path_key(" \\x\\y "), "/x/y");
  EXPECT_EQ(code_index::ranking::format_path_key("//"), "");
}

}  // namespace

namespace quality {

// A generated tree of 240 files in three languages. Each file defines one
// identifier made of three words and calls the identifiers of three other
// files; every file also carries the same common filler. Half the files are
// named after what they define, half are not. Asked for an identifier in the
// forms people type it, the ranking must put the defining file in its top 5.
TEST(CodeIndexRankingIntegration, DefiningFileOfAnIdentifierRanksInTheTopFive) {
  const std::vector<std::string> verbs = {"parse", "render", "flush", "resolve", "encode", "scan", "merge", "spawn"};
  const std::vector<std::string> nouns = {"header", "cursor", "ledger", "socket", "glyph", "bucket"};
  const std::vector<std::string> kinds = {"block", "frame", "table", "queue", "token"};
  struct Unit {
    std::string camel, snake, words, path;
  };
  std::vector<Unit> units;
  for (const auto& verb : verbs) {
    for (const auto& noun : nouns) {
      for (const auto& kind : kinds) {
        auto cap = [](std::string word) {
          word[0] = static_cast<char>(word[0] - 'a' + 'A');
          return word;
        };
        // The position picks language and file name. Unit 0 is parseHeaderBlock in
        // src/header/parse_header_block.c; unit 1 is parseHeaderFrame in src/header/part1.rs,
        // where the path helps only with the noun.
        const std::size_t i = units.size();
        const char* ext = i % 3 == 0 ? ".c" : i % 3 == 1 ? ".rs" : ".ts";
        const std::string snake = verb + "_" + noun + "_" + kind;
        units.push_back({verb + cap(noun) + cap(kind), snake, verb + " " + noun + " " + kind,
                         "src/" + noun + "/" + (i % 2 == 0 ? snake : "part" + std::to_string(i)) + ext});
      }
    }
  }
  Workspace ws;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& unit = units[i];
    std::string text = "// " + unit.words + " for the runtime\n";
    const bool c_style = unit.path.ends_with(".c");
    text += (c_style ? "int " : unit.path.ends_with(".rs") ? "pub fn " : "export function ") + unit.camel + "() {\n";
    // Unit 0 calls units 31, 62 and 93. With these factors no unit calls itself and each
    // identifier is called from exactly three other files, so every name asked for also occurs
    // outside its definition.
    for (std::size_t k = 1; k <= 3; ++k) text += "  " + units[(i * 7 + k * 31) % units.size()].camel + "();\n";
    text += "  let value = state.buffer.length + options.count;\n  return value;\n}\n";
    text += "const " + unit.snake + " = 1;\n";
    ws.write(unit.path, text);
  }
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));

  const auto forms = [](const Unit& unit) {
    return std::vector<std::string>{unit.camel, unit.snake, unit.words, "where is " + unit.camel + " defined?",
                                    "fix the bug in " + unit.words};
  };
  std::size_t asked = 0;
  // Steps of 7 visit 35 units, 0 to 238, and cross both naming schemes and all three languages
  // because 7 shares no factor with 2 or 3. With five forms each that makes 175 questions.
  for (std::size_t i = 0; i < units.size(); i += 7) {
    for (const auto& query : forms(units[i])) {
      auto ranked = ranked_files_from_index(ws.root, ws.database, query, 5);
      ASSERT_TRUE(ranked) << ranked.error();
      const Paths top = paths_of(ranked->core);
      const std::string wanted = "/" + units[i].path;
      // Only the first five places count, as the list can outgrow its limit when a question names
      // files on disk. The min keeps the range inside a shorter list.
      EXPECT_NE(std::find(top.begin(), top.begin() + std::min<std::size_t>(5, top.size()), wanted),
                top.begin() + std::min<std::size_t>(5, top.size()))
          << query << " should find " << wanted;
      ++asked;
    }
  }
  EXPECT_GT(asked, 100u);
}

// A small tree where each asked name is defined in one file and the words of
// the name, or the name itself, crowd other files: short files that repeat
// the words, callers that repeat the name, and names that only share its
// leading bytes, and a name asked in another case convention than the one
// it is written in. Asked through the workspace query, the defining file
// must come first.
TEST(CodeIndexRankingIntegration, IdentifierQueriesFindTheDefiningFile) {
  Workspace ws;
  ws.write("ext/fetch/main.ts",
           "/** Follows one redirect hop. */\n"
           "export async function httpRedirectFetch(request, response) {\n"
           "  const location = response.headers.get(\"location\");\n"
           "  if (!location) return response;\n"
           "  return await httpRedirectFetch(followLocation(request, location), response);\n"
           "}\n");
  // These files repeat the three words of the name but never hold the name itself, so counting
  // words could favour them over main.ts.
  for (int i = 0; i < 12; ++i) {
    ws.write("ext/net/words" + std::to_string(i) + ".ts",
             "// http fetch redirect\nconst http = fetch(redirect);\nhttp.fetch(redirect, http);\n");
  }
  ws.write("ext/fetch/caller.ts",
           "export const next = (request, response) => fetchApi.httpRedirectFetch(request, response);\n"
           "const unrelated = [first, second, third, fourth, fifth, sixth, seventh];\n");

  ws.write("usage.c", "void NORETURN die_errno(const char *fmt, ...)\n{\n  report_errno(fmt);\n}\n");
  for (int i = 0; i < 8; ++i) {
    ws.write("builtin/cmd" + std::to_string(i) + ".c", "if (errno) die(\"errno %d\", errno);\nerrno = 0; die(msg);\n");
  }

  // No macro is called just PARSON_VERSION: the name asked for is the leading part of three.
  // CMakeLists.txt has the same two words side by side, but not as one identifier.
  ws.write("parson.h", "#define PARSON_VERSION_MAJOR 1\n#define PARSON_VERSION_MINOR 41\n"
                       "#define PARSON_VERSION_STRING \"1.41\"\ntypedef struct json_value_t JSON_Value;\n");
  ws.write("CMakeLists.txt", "project(parson VERSION 1.41 LANGUAGES C)\nadd_library(parson parson.c)\n");
  ws.write("parson.c", "#include \"parson.h\"\nstatic JSON_Value *parse_value(const char **string);\n");

  ws.write("src/settings.rs", "pub fn parse_config_file(path: &Path) -> Config {\n  read(path)\n}\n");
  for (int i = 0; i < 6; ++i) {
    ws.write("src/words" + std::to_string(i) + ".rs", "// parse the config\nlet config = parse(config);\n");
  }

  // unit_5 has to match whole parts of a name. unit_5_alpha begins with the parts unit and 5,
  // while unit_50_alpha, unit_55_alpha and unit_5x only share its first bytes.
  ws.write("gen/first.c", "int unit_5_alpha(void) { return 5; }\n");
  ws.write("gen/second.c", "int unit_50_alpha(void) { return unit_50_alpha_inner(); }\nint unit_5x(void);\n");
  ws.write("gen/third.c", "int unit_6_alpha(void) { return unit_6_beta(); }\nint unit_55_alpha(void);\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));

  struct Case {
    std::string query;
    std::string defining;
  } cases[] = {
      {"httpRedirectFetch", "/ext/fetch/main.ts"},
      {"http_redirect_fetch", "/ext/fetch/main.ts"},
      {"where is httpRedirect defined", "/ext/fetch/main.ts"},
      {"die_errno", "/usage.c"},
      {"parseConfigFile", "/src/settings.rs"},
      {"PARSON_VERSION", "/parson.h"},
      {"unit_5", "/gen/first.c"},
  };
  for (const auto& c : cases) {
    auto found = query_files_from_concern_index(ws.root, ws.database, c.query, 40);
    ASSERT_TRUE(found) << found.error();
    Paths top;
    for (const auto& match : found->matches) top.push_back(match.path);
    // front() needs a non-empty list; recording the failure and going on lets the remaining names
    // still be checked.
    if (top.empty()) {
      ADD_FAILURE() << c.query << " found nothing";
      continue;
    }
    EXPECT_EQ(top.front(), c.defining) << c.query << "; got " << testing::PrintToString(top);
  }
}

// Text no person writes: bytes of every value, a name as long as a file may
// be, a camelCase run of a hundred thousand changes, nothing but "_". The
// build and every query answer, and the ordinary file is still found.
TEST(CodeIndexRankingIntegration, HostileTextIsIndexedAndQueried) {
  Workspace ws;
  // A fixed seed gives the same bytes on each run. Their first 4096 also serve as a question
  // below, so query parsing meets broken UTF-8 as well.
  std::mt19937 random(20261219);
  std::string bytes(256 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  ws.write("noise.ts", bytes);
  ws.write("long_name.ts", "const " + std::string(1'900'000, 'a') + "_tail = 1;\n");
  std::string humps;
  for (int i = 0; i < 100'000; ++i) humps += "aB";
  ws.write("humps.ts", humps + "\n");
  ws.write("underscores.ts", std::string(500'000, '_') + "\n");
  ws.write("plain.ts", "export function plainHelper() { return 1; }\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));

  const std::vector<std::string> queries = {bytes.substr(0, 4096), std::string(100'000, 'a') + "_", humps.substr(0, 20'000),
                                            std::string(10'000, '_'), "plainHelper"};
  for (const std::string& query : queries) {
    auto found = query_files_from_concern_index(ws.root, ws.database, query, 40);
    ASSERT_TRUE(found) << found.error();
  }
  auto plain = query_files_from_concern_index(ws.root, ws.database, "plainHelper", 40);
  ASSERT_TRUE(plain && !plain->matches.empty());
  EXPECT_EQ(plain->matches.front().path, "/plain.ts");
}

}  // namespace quality
