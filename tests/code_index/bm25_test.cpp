#include "code_index/concern/bm25.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "code_index/concern/import_graph.hpp"
#include "code_index/concern/tables.hpp"
#include "code_index/concern/tokenizer.hpp"
#include "code_index/store/database.hpp"
#include "platform/sqlite/transaction.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace code_index::concern;

// An in-memory index whose token rows are written directly.
struct Index {
  platform::sqlite::Connection connection = std::move(*platform::sqlite::Connection::open_in_memory());
  Index() { EXPECT_TRUE(code_index::store::ensure_schema(connection)); }

  void file(const std::string& path, std::int64_t token_count, std::map<std::string, int> tf, std::int64_t lines = 0,
            bool source_row = true) {
    if (source_row) {
      EXPECT_TRUE(connection.execute("INSERT INTO workspace_source_files (path, content_sha256, line_count, indexed_at) "
                                     "VALUES (?1, '', ?2, '')",
                                     path, lines));
    }
    if (tf.empty()) return;
    EXPECT_TRUE(connection.execute("INSERT INTO workspace_file_concern VALUES (?1, ?2, ?3)", path, token_count, lines));
    for (const auto& [token, count] : tf) {
      EXPECT_TRUE(connection.execute("INSERT INTO workspace_token_files SELECT ?2, rowid, ?3 FROM workspace_file_concern "
                                     "WHERE file_path = ?1",
                                     path, token, count));
      EXPECT_TRUE(connection.execute("INSERT INTO workspace_token_df (token, df) VALUES (?1, 1) "
                                     "ON CONFLICT(token) DO UPDATE SET df = df + 1",
                                     token));
    }
  }

  std::vector<std::string> ranked_paths(const std::string& query) {
    auto ranked = bm25_rank_files(connection, query);
    EXPECT_TRUE(ranked) << ranked.error();
    std::vector<std::string> out;
    for (const auto& file : ranked->ranked) out.push_back(file.path);
    return out;
  }
};

TEST(Bm25, MatchesTheWorkedExample) {
  Index index;
  index.file("/only.ts", 4, {{"parser", 2}}, 10);
  auto ranked = bm25_rank_files(index.connection, "parser parser");
  ASSERT_TRUE(ranked) << ranked.error();
  ASSERT_EQ(ranked->ranked.size(), 1u);
  EXPECT_EQ(ranked->ranked[0].score, 0.39556284962119864);
  EXPECT_EQ(ranked->ranked[0].score, std::log(0.5 / 1.5 + 1) * 4.4 / 3.2);
  EXPECT_EQ(ranked->ranked[0].line_count, 10u);
}

TEST(Bm25, TiesGoByPathBytesAndLongerFilesWeighLess) {
  Index index;
  index.file("/b/x.ts", 10, {{"widget", 1}});
  index.file("/a/x.ts", 10, {{"widget", 1}});
  index.file("/B.ts", 10, {{"widget", 1}});
  index.file("/long.ts", 100, {{"widget", 1}});
  index.file("/other.ts", 10, {{"gadget", 1}});
  EXPECT_EQ(index.ranked_paths("widget"), (std::vector<std::string>{"/B.ts", "/a/x.ts", "/b/x.ts", "/long.ts"}));
  EXPECT_TRUE(index.ranked_paths("the code for this file").empty());
}

TEST(Bm25, PathIdentityHintsPinNamedFiles) {
  Index index;
  index.file("/src/useAuth.ts", 12, {{"auth", 5}}, 40);
  index.file("/x.py", 3, {{"other", 1}});
  index.file("/lib/x.ts", 3, {{"other", 1}});
  index.file("/notes.md", 3, {{"useauth", 1}});
  index.file("/src/Button.tsx", 3, {{"button", 5}});
  index.file("/docs/button.md", 3, {{"docs", 1}});
  index.file("/untokenised/widget.ts", 0, {});
  EXPECT_EQ(index.ranked_paths("useauth"), (std::vector<std::string>{"/src/useAuth.ts", "/notes.md"}));
  EXPECT_EQ(index.ranked_paths("x.py"), (std::vector<std::string>{"/x.py", "/lib/x.ts"}));
  // Directories of a hint are not compared; a BM25 hit keeps its own place.
  EXPECT_EQ(index.ranked_paths("`/src/components/Button.tsx`"),
            (std::vector<std::string>{"/docs/button.md", "/src/Button.tsx"}));
  // Every word is also a hint, so a plain word names a file without tokens.
  EXPECT_EQ(index.ranked_paths("fix the widget please"), std::vector<std::string>{"/untokenised/widget.ts"});

  auto ranked = bm25_rank_files(index.connection, "useauth");
  EXPECT_EQ(ranked->ranked[0].serialize().dump(), R"({"path":"/src/useAuth.ts","lineCount":40,"score":1.7976931348623157e+308})");
  EXPECT_EQ((LikelyRelevantFile{"/a", std::nullopt, 0.5}).serialize().dump(), R"({"path":"/a","lineCount":null,"score":0.5})");
  EXPECT_EQ((LikelyRelevantFile{"/a", 1, NAN}).serialize().dump(), R"({"path":"/a","lineCount":1,"score":null})");
}

// A compound of the query also finds the longer compounds it begins, but
// only where a piece ends: "unit_5" is no beginning of "unit_50".
TEST(Bm25, ACompoundFindsTheCompoundsItBegins) {
  Index index;
  index.file("/a.c", 10, {{"unit_5_alpha", 1}});
  index.file("/b.c", 10, {{"unit_5", 1}, {"unit_5_beta", 2}});
  index.file("/c.c", 10, {{"unit_50", 3}, {"unit_5x", 3}});
  index.file("/d.c", 10, {{"other", 1}});
  EXPECT_EQ(index.ranked_paths("unit_5"), (std::vector<std::string>{"/b.c", "/a.c"}));
  EXPECT_EQ(index.ranked_paths("unit_5_beta"), std::vector<std::string>{"/b.c"});
  EXPECT_EQ(index.ranked_paths("unit_5_alpha_x"), std::vector<std::string>{});
}

// A name asked for in camelCase is its compound and its pieces, and every
// one of them that a file holds adds to its score: the long file that
// defines the name, and holds its rarer pieces many times, comes before a
// short file that only repeats another word of the question.
TEST(Bm25, TheWordsOfAnAskedNameCountBesideItsCompound) {
  Index index;
  index.file("/ext/web/event.js", 5000,
             {{"set_in_passive_listener", 3}, {"passive", 12}, {"listener", 20}, {"set", 40}, {"defined", 1}});
  index.file("/tests/import_not_defined.js", 80, {{"defined", 5}, {"import", 5}});
  for (int i = 0; i < 300; ++i) {
    std::map<std::string, int> tf{{"other", 3}};
    if (i % 3 == 0) tf["set"] = 2;
    if (i % 10 == 0) tf["listener"] = 1;
    if (i % 15 == 0) tf["defined"] = 1;
    index.file("/src/m" + std::to_string(i) + ".ts", 300, tf);
  }
  const std::string question = "Where is setInPassiveListener defined?";
  EXPECT_EQ(index.ranked_paths(question).at(0), "/ext/web/event.js");
  auto kept = bm25_rank_files(index.connection, question, KindKeep{3, 3});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_FALSE(kept->ranked.empty());
  EXPECT_EQ(kept->ranked[0].path, "/ext/web/event.js");
}

TEST(Bm25, WithoutSourceRowsTheConcernFilesAreTheCandidates) {
  Index index;
  index.file("/src/Parser.ts", 3, {{"other", 1}}, 7, false);
  index.file("/src/lexer.ts", 3, {{"other", 1}}, 7, false);
  EXPECT_EQ(index.ranked_paths("parser"), std::vector<std::string>{"/src/Parser.ts"});
  EXPECT_EQ(index.ranked_paths("src/"), std::vector<std::string>{});
  index.file("/other.ts", 3, {{"misc", 1}}, 1);
  // With source rows present, only they are looked at.
  EXPECT_EQ(index.ranked_paths("parser"), std::vector<std::string>{});
  EXPECT_EQ(index.ranked_paths("/OTHER.ts"), (std::vector<std::string>{"/other.ts", "/src/Parser.ts", "/src/lexer.ts"}));
}

TEST(Bm25, HintsAreCleanedLoweredAndCapped) {
  EXPECT_EQ(path_identity_hints("  \"Foo.TS\"  'bar'\u3000`/src/` the x Foo.ts"),
            (std::vector<std::string>{"foo.ts", "bar", "src/"}));
  std::string many;
  for (int i = 0; i < 70; ++i) many += "word" + std::to_string(i) + " ";
  auto hints = path_identity_hints(many);
  ASSERT_EQ(hints.size(), 64u);
  EXPECT_EQ(hints.back(), "word63");
  auto forms = hint_identity_forms({"src/", "src/components/button.tsx"});
  EXPECT_EQ(forms[0].name, "");
  EXPECT_EQ(forms[0].stem, "src");
  EXPECT_EQ(forms[1].name, "button.tsx");
  EXPECT_EQ(forms[1].stem, "button");
}

TEST(Bm25, BumpConnectedKeepsTheBestSeed) {
  ConnectedMap map;
  std::set<std::string> seeds{"/seed.ts"};
  bump_connected(map, "/a.ts", seeds, 3);
  bump_connected(map, "/a.ts", seeds, 5);
  bump_connected(map, "/seed.ts", seeds, 9);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map["/a.ts"].max_seed_score, 5);
  EXPECT_EQ(map["/a.ts"].seed_count, 2u);
  EXPECT_EQ(map["/a.ts"].weight, 1);
}

TEST(ImportGraph, ResolutionTable) {
  struct Case {
    std::string importer;
    std::string specifier;
    KnownPaths known;
    std::optional<std::string> target;
  } cases[] = {
      {"/src/app/main.ts", "./util", {"/src/app/util.ts"}, "/src/app/util.ts"},
      {"/src/app/main.tsx", "./Button", {"/src/app/Button.ts", "/src/app/Button.tsx"}, "/src/app/Button.tsx"},
      {"/src/main.ts", "./components", {"/src/components/index.ts"}, "/src/components/index.ts"},
      {"/src/main.ts", "./components", {"/src/components/index.ts", "/src/components.ts"}, "/src/components.ts"},
      {"/src/lib.rs", "./store", {"/src/store/mod.rs", "/src/store.rs"}, "/src/store.rs"},
      {"/src/lib.rs", "./store", {"/src/store/mod.rs"}, "/src/store/mod.rs"},
      {"/pkg/a.py", "../utils/text", {"/utils/text.py"}, "/utils/text.py"},
      {"/pkg/a.py", "../utils/text", {"/utils/text/__init__.py"}, "/utils/text/__init__.py"},
      {"/a.ts", "../../x", {"/x.js"}, "/x.js"},
      {"/src/a.ts", "./styles.css", {"/src/styles.css"}, "/src/styles.css"},
      {"/src/a.ts", "./Button.styles", {"/src/Button.styles.ts"}, std::nullopt},
      {"/src/a.ts", "./button", {"/src/Button.ts"}, std::nullopt},
      {"/src/a.ts", ".\\b", {"/src/b.ts"}, "/src/b.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_import(c.importer, c.specifier, c.known), c.target) << c.importer << " " << c.specifier;
  }
}

TEST(ImportGraph, LoadsEdgesBothWaysAndWalksBarrels) {
  Index index;
  auto imports = [&](const std::string& file, const std::string& specifier) {
    EXPECT_TRUE(index.connection.execute("INSERT INTO workspace_file_imports VALUES (?1, ?2)", file, specifier));
  };
  imports("/src/components/index.ts", "./Button");
  imports("/src/app.tsx", "./components");
  imports("/src/app.tsx", " ./components/index ");
  imports("/src/self.ts", "./self");
  imports("/src/gone.ts", "./missing");
  KnownPaths known{"/src/components/Button.tsx", "/src/components/index.ts", "/src/app.tsx", "/src/self.ts"};
  auto graph = load_import_graph(index.connection, known);
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_EQ(graph->importers_of, (Adjacency{{"/src/components/Button.tsx", {"/src/components/index.ts"}},
                                            {"/src/components/index.ts", {"/src/app.tsx"}}}));
  EXPECT_EQ(graph->importees_of, (Adjacency{{"/src/app.tsx", {"/src/components/index.ts"}},
                                            {"/src/components/index.ts", {"/src/components/Button.tsx"}}}));

  ConnectedMap connected;
  attach_importers("/src/components/Button.tsx", graph->importers_of, {"/src/components/Button.tsx"}, connected, true, 2.5);
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_EQ(connected["/src/app.tsx"].max_seed_score, 2.5);
  ConnectedMap not_followed;
  attach_importers("/src/components/Button.tsx", graph->importers_of, {}, not_followed, false, 1);
  EXPECT_EQ(not_followed.size(), 1u);
}

}  // namespace

namespace kept_tables {

// Ranking from the tables kept per index file, cut to its best few, must
// give what reading the whole index on the caller's connection gives: the
// same pins (a file named by the query but ranked below the cut is still
// not pinned), the same order, the same scores; and it must see a change
// committed through another connection.
TEST(Bm25Integration, KeptTablesAndACutListRankAsTheWholeIndex) {
  support::TempDir dir{"vv-bm25"};
  const auto database = dir.path() / "index.sqlite";
  auto connection = std::move(*code_index::store::open_database(database));
  ASSERT_TRUE(code_index::store::ensure_schema(connection));
  auto add = [&](const std::string& path, std::int64_t tokens, const std::map<std::string, int>& tf) {
    ASSERT_TRUE(connection.execute(
        "INSERT INTO workspace_source_files (path, content_sha256, line_count, indexed_at) VALUES (?1, '', 3, '')", path));
    ASSERT_TRUE(connection.execute("INSERT INTO workspace_file_concern VALUES (?1, ?2, 3)", path, tokens));
    for (const auto& [token, count] : tf) {
      ASSERT_TRUE(connection.execute(
          "INSERT INTO workspace_token_files SELECT ?2, rowid, ?3 FROM workspace_file_concern WHERE file_path = ?1", path,
          token, count));
      ASSERT_TRUE(connection.execute(
          "INSERT INTO workspace_token_df (token, df) VALUES (?1, 1) ON CONFLICT(token) DO UPDATE SET df = df + 1", token));
    }
  };
  for (int i = 0; i < 40; ++i) {
    add("/src/m" + std::to_string(i) + ".ts", 10 + i % 7, {{"cache", 1 + i % 3}, {"entry", i % 5 == 0 ? 2 : 1}});
  }
  add("/src/ledger.ts", 50, {{"cache", 1}});
  add("/styles/cache.css", 5, {{"cache", 4}});

  const auto whole = [&](const std::string& query) {
    // Inside its own transaction the caller's connection is read whole.
    auto transaction = platform::sqlite::Transaction::begin(connection);
    auto ranked = bm25_rank_files(connection, query);
    EXPECT_TRUE(ranked) << ranked.error();
    return ranked ? ranked->ranked : std::vector<LikelyRelevantFile>{};
  };
  const std::vector<std::string> queries = {"cache entry", "cache ledger", "m3 m17 entry", "nothing here", "ledger"};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& query : queries) {
      const auto expected = whole(query);
      auto kept = bm25_rank_files(connection, query);
      ASSERT_TRUE(kept) << kept.error();
      EXPECT_EQ(kept->ranked, expected) << query;
      for (std::size_t keep : {1u, 3u, 100u}) {
        auto cut = bm25_rank_files(connection, query, keep);
        ASSERT_TRUE(cut) << cut.error();
        const std::size_t pins = static_cast<std::size_t>(std::count_if(
            expected.begin(), expected.end(), [](const LikelyRelevantFile& file) { return file.score == PINNED_SCORE; }));
        const std::vector<LikelyRelevantFile> head(expected.begin(),
                                                   expected.begin() + static_cast<std::ptrdiff_t>(
                                                                          std::min(expected.size(), pins + keep)));
        EXPECT_EQ(cut->ranked, head) << query << " keep " << keep;
      }
    }
    // Written through another connection: the next ranking must see it.
    auto other = std::move(*code_index::store::open_database(database));
    ASSERT_TRUE(other.execute("UPDATE workspace_token_files SET tf = 9 WHERE file_id = "
                              "(SELECT rowid FROM workspace_file_concern WHERE file_path = '/src/m5.ts')"));
    ASSERT_TRUE(other.execute("DELETE FROM workspace_file_concern WHERE file_path = '/src/m6.ts'"));
  }
}

// The postings kept per index state stay within their bound: the word asked
// least recently goes first, and a list larger than the bound is not kept.
TEST(PostingCache, KeepsTheMostRecentlyAskedWithinItsBound) {
  using code_index::concern::PostingCache;
  using code_index::concern::Postings;
  const auto list = [](std::size_t size) { return std::make_shared<const Postings>(size); };
  PostingCache cache;
  const std::size_t half = PostingCache::MAX_POSTINGS / 2;
  cache.keep("alpha", list(half));
  cache.keep("beta", list(half));
  ASSERT_TRUE(cache.find("alpha"));
  cache.keep("gamma", list(half));
  EXPECT_TRUE(cache.find("alpha"));
  EXPECT_FALSE(cache.find("beta"));
  EXPECT_TRUE(cache.find("gamma"));
  cache.keep("huge", list(PostingCache::MAX_POSTINGS + 1));
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_TRUE(cache.find("alpha"));
  EXPECT_TRUE(cache.find("gamma"));
}

}  // namespace kept_tables

// Ranking only the best files of each kind reads a word's rows only where
// they can change which files those are; what it gives must be what the
// whole ranking gives, cut: the same pins, the same best code files and
// style sheets in the same order with the same scores bit for bit, and the
// same score for any file asked about afterwards. Seeded corpora, each with
// a word in every file, words in half, in a few and in one, compounds, and
// twins (files alike in every count, so ties go by path).
TEST(Bm25Integration, KeepingTheBestOfEachKindRanksAsTheWholeIndex) {
  struct Corpus {
    unsigned seed;
    int files;
    int style_every;  // every so many files a style sheet; 0 for none
  };
  const Corpus corpora[] = {{1, 300, 0}, {2, 400, 7}, {3, 250, 40}};
  std::vector<std::string> queries = {
      "every",              // in every file
      "every half",         // and in half
      "ledger every",       // a few files and every file
      "zebra every half",   // one file
      "nothing every",      // a word no file holds
      "nothing",            //
      "twin every",         // ties
      "And unit_7? every",  // a compound, its pieces, its extension
      "unit_7 unit every half",  // a piece that counts only where the compound is
      "UnitUnit_7Unit unit unit every",  // a piece given more often than its compounds give it
      "ledger zebra twin half every unit",
      "unit_12 ledger",  // a file's name: pinned when not ranked
      "__ _every_ half__twin unit_ \xC3\xBC_\xC3\x9F every every every",  // empty pieces, non-ASCII
  };
  // A message pasted whole: many words, most of them in no file.
  std::string pasted;
  for (int i = 0; i < 300; ++i) pasted += (i % 7 == 0 ? "half " : "w" + std::to_string(i) + "_x ");
  queries.push_back(pasted + "every ledger");
  // The last two read a word in nearly every file whole only up to 100 rows.
  const KindKeep keeps[] = {{1, 0}, {3, 3}, {12, 3}, {40, 1}, {0, 2}, {12, 3, 100}, {3, 2, 100}};
  for (const Corpus& corpus : corpora) {
    support::TempDir dir{"vv-bm25-kinds"};
    const auto database = dir.path() / "index.sqlite";
    auto connection = std::move(*code_index::store::open_database(database));
    ASSERT_TRUE(code_index::store::ensure_schema(connection));
    std::mt19937 random(corpus.seed);
    std::map<std::string, std::set<std::string>> held;  // by path
    std::map<std::string, int> df;
    {
      auto transaction = platform::sqlite::Transaction::begin(connection);
      for (int i = 0; i < corpus.files; ++i) {
        const bool style = corpus.style_every > 0 && i % corpus.style_every == 0;
        const bool twin = i % 37 == 5;
        const std::string path = style ? "/styles/s" + std::to_string(i) + ".css"
                                       : "/pkg" + std::to_string(i / 50) + "/unit_" + std::to_string(i) + ".ts";
        std::map<std::string, int> tf;
        tf["every"] = twin ? 2 : 1 + static_cast<int>(random() % 4);
        tf["unit"] = 1;
        if (random() % 2 == 0 || twin) tf["half"] = twin ? 1 : 1 + static_cast<int>(random() % 3);
        if (random() % 40 == 0) tf["ledger"] = 1 + static_cast<int>(random() % 5);
        if (i == corpus.files / 2) tf["zebra"] = 3;
        if (twin) tf["twin"] = 1;
        if (!style) tf["unit_" + std::to_string(i)] = 1;
        if (i % 9 == 7) tf["7"] = 1;
        if (i % 50 == 3) tf["unit_7_alpha"] = 1 + static_cast<int>(random() % 2);
        const std::int64_t tokens = twin ? 40 : 10 + static_cast<std::int64_t>(random() % 400);
        ASSERT_TRUE(connection.execute(
            "INSERT INTO workspace_source_files (path, content_sha256, line_count, indexed_at) VALUES (?1, '', 3, '')",
            path));
        ASSERT_TRUE(connection.execute("INSERT INTO workspace_file_concern VALUES (?1, ?2, 3)", path, tokens));
        for (const auto& [token, count] : tf) {
          held[path].insert(token);
          ++df[token];
          ASSERT_TRUE(connection.execute("INSERT INTO workspace_token_files SELECT ?2, rowid, ?3 FROM "
                                         "workspace_file_concern WHERE file_path = ?1",
                                         path, token, count));
          ASSERT_TRUE(connection.execute("INSERT INTO workspace_token_df (token, df) VALUES (?1, 1) "
                                         "ON CONFLICT(token) DO UPDATE SET df = df + 1",
                                         token));
        }
      }
      ASSERT_TRUE(transaction->commit());
    }
    // Twice: the second time the words' rows are kept from the first.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& query : queries) {
        std::vector<LikelyRelevantFile> whole;
        {
          auto transaction = platform::sqlite::Transaction::begin(connection);
          auto ranked = bm25_rank_files(connection, query);
          ASSERT_TRUE(ranked) << ranked.error();
          whole = ranked->ranked;
        }
        std::map<std::string, double> whole_score;
        for (const auto& file : whole) {
          if (file.score != PINNED_SCORE) whole_score[file.path] = file.score;
        }
        // Words in nearly every file ("every", "unit") bring in no file:
        // a code file is kept only for another word it holds or a longer
        // compound it spells, and the style sheets, all summed, only when
        // the query has another word.
        const std::vector<std::string> words = tokenize(query);
        for (const KindKeep& keep : keeps) {
        const auto common = [&](const std::string& word) {
          return df[word] > COMMON_TERM_SHARE * corpus.files && df[word] > static_cast<int>(keep.common_rows);
        };
        const bool all_common = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
          return common(word) && !is_compound_token(word);
        });
        const auto brought_in = [&](const std::string& path) {
          if (is_style_path(path)) return !all_common;
          const auto& tokens = held[path];
          return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
            if (!common(word) && tokens.contains(word)) return true;
            auto longer = tokens.lower_bound(word + "_");
            return is_compound_token(word) && longer != tokens.end() && longer->starts_with(word + "_");
          });
        };
          const std::string label = "seed " + std::to_string(corpus.seed) + " pass " + std::to_string(pass) + " \"" +
                                    query + "\" keep " + std::to_string(keep.code) + "/" + std::to_string(keep.style) + "/" +
                                    std::to_string(keep.common_rows);
          std::vector<LikelyRelevantFile> expected;
          std::size_t code = 0;
          std::size_t style = 0;
          for (const auto& file : whole) {
            if (file.score == PINNED_SCORE) {
              expected.push_back(file);
            } else if (!brought_in(file.path)) {
              continue;
            } else if (is_style_path(file.path) ? style++ < keep.style : code++ < keep.code) {
              expected.push_back(file);
            }
          }
          auto kept = bm25_rank_files(connection, query, keep);
          ASSERT_TRUE(kept) << kept.error();
          EXPECT_EQ(kept->ranked, expected) << label;
          for (const auto& file : kept->concern_files()) {
            auto score = bm25_file_score(connection, *kept, file.path);
            ASSERT_TRUE(score) << score.error();
            const auto found = whole_score.find(file.path);
            EXPECT_EQ(*score, found == whole_score.end() ? 0.0 : found->second) << label << " " << file.path;
          }
        }
      }
    }
  }
}

// A word in every file is not read whole when rarer words already settle
// the best files: the rows are then looked up for the few files those bring in.
TEST(Bm25Integration, AWordInEveryFileIsLeftUnreadWhenRarerWordsSettleTheBest) {
  Index index;
  for (int i = 0; i < 200; ++i) {
    std::map<std::string, int> tf{{"every", 1 + i % 3}};
    if (i % 50 == 0) tf["ledger"] = 2;
    index.file("/src/f" + std::to_string(i) + ".ts", 30 + i % 11, tf);
  }
  auto kept = bm25_rank_files(index.connection, "ledger every", KindKeep{3, 3});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->ranked.size(), 3u);
  ASSERT_EQ(kept->unread.size(), 1u);
  EXPECT_EQ(kept->unread[0].token, "every");
  // Five files wanted, four hold the rare word: the common one decides the fifth.
  auto fifth = bm25_rank_files(index.connection, "ledger every", KindKeep{5, 3});
  ASSERT_TRUE(fifth) << fifth.error();
  EXPECT_TRUE(fifth->unread.empty());
  EXPECT_EQ(fifth->ranked.size(), 5u);
  // Unless its rows are more than a ranking reads whole for a word in nearly
  // every file: it brings in no fifth file then, and the four are the whole
  // ranking's first four, with its scores.
  auto more = bm25_rank_files(index.connection, "ledger every", KindKeep{5, 3, 100});
  ASSERT_TRUE(more) << more.error();
  ASSERT_EQ(more->unread.size(), 1u);
  EXPECT_EQ(more->unread[0].token, "every");
  auto whole = bm25_rank_files(index.connection, "ledger every");
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_GE(whole->ranked.size(), 5u);
  EXPECT_EQ(more->ranked, std::vector<LikelyRelevantFile>(whole->ranked.begin(), whole->ranked.begin() + 4));
}

// A message of words in nearly every file ranks no file from their rows:
// none is read whole, and any file's score is still the whole ranking's.
TEST(Bm25Integration, AMessageOfOnlyWordsInNearlyEveryFileReadsNoneOfThemWhole) {
  Index index;
  for (int i = 0; i < 200; ++i) {
    std::map<std::string, int> tf{{"every", 1 + i % 3}};
    if (i % 20 != 0) tf["most"] = 1 + i % 2;  // in 190 of 200 files
    index.file("/src/f" + std::to_string(i) + ".ts", 30 + i % 11, tf);
  }
  index.file("/styles/every.css", 8, {{"every", 2}});
  auto kept = bm25_rank_files(index.connection, "every most", KindKeep{5, 3, 100});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->ranked.empty());
  ASSERT_EQ(kept->unread.size(), 2u);
  auto whole = bm25_rank_files(index.connection, "every most");
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->ranked.size(), 201u);
  for (const auto& file : whole->ranked) {
    auto score = bm25_file_score(index.connection, *kept, file.path);
    ASSERT_TRUE(score) << score.error();
    EXPECT_EQ(*score, file.score) << file.path;
  }
}
