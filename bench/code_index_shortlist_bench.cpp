// The likely-relevant shortlist a chat's message is ranked into (the
// workspace map of each turn), on a generated tree of 100,000 files
// (generated_code_tree.hpp) and on
// real trees (VV_RANKING_TREES, folders separated by ":", each read in place
// and indexed into a temporary folder), with messages whose words the tree
// holds, as a person writes them:
//  - common: the words in the most files (in every file of the generated
//    tree);
//  - rare: words in two to ten files;
//  - absent: words no file holds;
//  - rare and common: one of each, as "And unit_7? ..." asks;
// each message's words drawn from the index's own table of words, a new set
// per message, so no message finds its words' rows read by the one before
// (p50 and p90 of 30 messages each).
//
// And the ranking itself: for names defined in exactly one file (a C, Rust,
// TypeScript or JavaScript definition line), "Where is NAME defined?" alone
// and with two of the tree's common words, the share of names whose defining
// file is among the shortlist's first five, against SQLite FTS5 over the same
// files (bm25(), its connection kept, the message's words OR'ed) on the same
// names.
// Ratios matter, not absolute times: the machine is shared.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "code_index/concern/tokenizer.hpp"
#include "code_index/map/mint.hpp"
#include "code_index/ranking/shortlist.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"
#include "generated_code_tree.hpp"
#include "temp_folder.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t GENERATED_FILES = 100000;
constexpr std::size_t MESSAGES = 30;
constexpr std::size_t NAMES = 200;
constexpr std::size_t TOP = 5;
constexpr std::size_t COMMON_WORDS = 8;

struct Tree {
  bench::TempFolder folder{"vv-shortlist-bench"};
  stdfs::path root;
  stdfs::path ours = folder.path() / "ours.sqlite";
  stdfs::path fts = folder.path() / "fts.sqlite";
  std::string label;
  std::vector<std::string> common, rare;
  // Name to the defining file's relative path.
  std::vector<std::pair<std::string, std::string>> defined;
};

void build_fts(const Tree& tree) {
  std::vector<std::string> files;
  (void)code_index::store::collect_indexable_files(tree.root, tree.root, files);
  auto connection = std::move(*platform::sqlite::Connection::open(tree.fts));
  (void)connection.execute("PRAGMA journal_mode=WAL");
  (void)connection.execute("CREATE VIRTUAL TABLE docs USING fts5(path, body)");
  auto tx = platform::sqlite::Transaction::begin(connection);
  auto insert = connection.prepare("INSERT INTO docs (path, body) VALUES (?1, ?2)");
  for (const auto& file : files) {
    auto text = code_index::store::read_workspace_text_file(tree.root, file);
    if (!text || !*text) continue;
    insert->reset();
    (void)insert->bind_all(stdfs::path(file).lexically_relative(tree.root).string(), **text);
    (void)insert->step();
  }
  if (tx) (void)tx->commit();
}

// Names whose definition line is in exactly one file.
void find_definitions(Tree& tree) {
  static const std::regex DEFINITION(
      R"(^\s*(?:export\s+)?(?:pub(?:\([a-z]+\))?\s+)?(?:async\s+)?(?:function|fn|class|struct|interface)\s+([A-Za-z_][A-Za-z0-9_]{3,}))"
      R"(|^(?:static\s+)?(?:int|void|char|size_t|unsigned|const char)\s*\*?\s*([a-z_][a-z0-9_]{3,})\()");
  std::map<std::string, std::set<std::string>> where;
  std::vector<std::string> files;
  (void)code_index::store::collect_indexable_files(tree.root, tree.root, files);
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    const std::string relative = stdfs::path(file).lexically_relative(tree.root).string();
    while (std::getline(in, line)) {
      std::smatch match;
      if (line.size() < 400 && std::regex_search(line, match, DEFINITION)) {
        where[match[1].matched ? match[1].str() : match[2].str()].insert(relative);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> unique;
  for (const auto& [name, paths] : where) {
    if (paths.size() == 1) unique.emplace_back(name, *paths.begin());
  }
  std::mt19937 random(11);
  std::shuffle(unique.begin(), unique.end(), random);
  if (unique.size() > NAMES) unique.resize(NAMES);
  tree.defined = std::move(unique);
}

// The tree's words by df, from our index: the eight in the most files (in
// every file of the generated tree), and those in two to ten.
void find_words(Tree& tree) {
  auto connection = std::move(*platform::sqlite::Connection::open(tree.ours));
  auto files = connection.prepare("SELECT count(*) FROM workspace_file_concern");
  (void)files->step();
  const std::int64_t n = *files->column_int64(0);
  std::vector<std::pair<std::int64_t, std::string>> by_df;
  auto rows = connection.prepare("SELECT token, df FROM workspace_token_df ORDER BY token");
  (void)rows->for_each_row([&](const platform::sqlite::Statement& row) {
    const std::string token = *row.column_text(0);
    const std::int64_t df = *row.column_int64(1);
    if (token.size() < 3 || code_index::concern::is_stopword(token)) return;
    by_df.emplace_back(df, token);
    if (df >= 2 && df <= 10) tree.rare.push_back(token);
  });
  std::sort(by_df.begin(), by_df.end(), std::greater<>());
  for (std::size_t i = 0; i < std::min<std::size_t>(COMMON_WORDS, by_df.size()); ++i) {
    tree.common.push_back(by_df[i].second);
  }
  std::fprintf(stderr, "%s: common words in %lld to %lld of %lld files\n", tree.root.filename().c_str(),
               by_df.empty() ? 0LL : static_cast<long long>(by_df[std::min<std::size_t>(COMMON_WORDS, by_df.size()) - 1].first),
               by_df.empty() ? 0LL : static_cast<long long>(by_df[0].first), static_cast<long long>(n));
  std::mt19937 random(5);
  std::shuffle(tree.rare.begin(), tree.rare.end(), random);
}

std::unique_ptr<Tree> make_tree(const std::string& source) {
  auto tree = std::make_unique<Tree>();
  if (source.empty()) {
    tree->root = tree->folder.path() / "tree";
    tree->label = std::to_string(GENERATED_FILES) + " generated";
    bench::write_generated_tree(tree->root, GENERATED_FILES);
  } else {
    tree->root = source;
    tree->label = stdfs::path(source).filename().string();
  }
  if (auto built = code_index::store::build_workspace_index(tree->root, tree->ours); !built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return nullptr;
  }
  build_fts(*tree);
  find_words(*tree);
  find_definitions(*tree);
  std::fprintf(stderr, "%s: %zu common words, %zu rare, %zu names defined once\n", tree->label.c_str(),
               tree->common.size(), tree->rare.size(), tree->defined.size());
  return tree;
}

// 0: the generated tree; 1 on: the real trees in order.
Tree* tree_for(std::int64_t arg) {
  static std::map<std::int64_t, std::unique_ptr<Tree>> made;
  auto& slot = made[arg];
  if (slot) return slot.get();
  std::string source;
  if (arg > 0) {
    const char* list = std::getenv("VV_RANKING_TREES");
    if (list == nullptr) return nullptr;
    std::stringstream folders(list);
    for (std::int64_t i = 0; i < arg && std::getline(folders, source, ':');) ++i;
    if (source.empty() || !stdfs::is_directory(source)) return nullptr;
  }
  slot = make_tree(source);
  return slot.get();
}

std::string absent_word(std::size_t i) { return "qvzx" + std::to_string(i * 7919 + 13) + "wq"; }

std::string message(const Tree& tree, int kind, std::size_t i) {
  const auto pick = [&](const std::vector<std::string>& words, std::size_t at) {
    return words.empty() ? absent_word(at) : words[at % words.size()];
  };
  switch (kind) {
    case 0:
      return "How does " + pick(tree.common, 2 * i) + " get its " + pick(tree.common, 2 * i + 1) + "?";
    case 1:
      return "Where is " + pick(tree.rare, 2 * i) + " set from " + pick(tree.rare, 2 * i + 1) + "?";
    case 3:
      return "And " + pick(tree.rare, 2 * i) + "? Where does it get its " + pick(tree.common, i) + "?";
    default:
      return "Why does " + absent_word(2 * i) + " call " + absent_word(2 * i + 1) + "?";
  }
}

const char* KIND_NAMES[] = {"common", "rare", "absent", "rare and common"};

void BM_ShortlistOfAMessage(benchmark::State& state) {
  Tree* tree = tree_for(state.range(0));
  if (tree == nullptr) {
    state.SkipWithError("no such tree (VV_RANKING_TREES)");
    return;
  }
  const int kind = static_cast<int>(state.range(1));
  state.SetLabel(tree->label + ", " + KIND_NAMES[kind] + " words");
  // A message first, as a chat's first turn ranks one before the next.
  (void)code_index::ranking::likely_relevant_from_index(tree->root, tree->ours, "Hello there",
                                                        code_index::map::MERGED_CODE_LIMIT);
  std::vector<double> samples;
  for (auto _ : state) {
    for (std::size_t i = 0; i < MESSAGES; ++i) {
      const std::string text = message(*tree, kind, i);
      const auto start = std::chrono::steady_clock::now();
      auto shortlist = code_index::ranking::likely_relevant_from_index(tree->root, tree->ours, text,
                                                                        code_index::map::MERGED_CODE_LIMIT);
      samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!shortlist) {
        state.SkipWithError(shortlist.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(shortlist);
    }
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
}

// The FTS5 query of a message's words, OR'ed, each a phrase of its pieces.
std::vector<std::string> fts_top(platform::sqlite::Connection& connection, const std::string& text) {
  std::string match;
  for (const auto& token : code_index::concern::tokenize(text)) {
    if (!match.empty()) match += " OR ";
    match += "\"" + token + "\"";
  }
  std::vector<std::string> out;
  if (match.empty()) return out;
  auto statement = connection.query("SELECT path FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT 5", match);
  if (!statement) return out;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) { out.push_back(*row.column_text(0)); });
  return out;
}

void BM_DefiningFileInTheFirstFive(benchmark::State& state) {
  Tree* tree = tree_for(state.range(0));
  if (tree == nullptr) {
    state.SkipWithError("no such tree (VV_RANKING_TREES)");
    return;
  }
  const bool with_common = state.range(1) != 0;
  state.SetLabel(tree->label + (with_common ? ", with common words" : ", the name alone"));
  auto fts = std::move(*platform::sqlite::Connection::open(tree->fts));
  std::size_t ours_found = 0;
  std::size_t fts_found = 0;
  for (auto _ : state) {
    ours_found = fts_found = 0;
    for (std::size_t i = 0; i < tree->defined.size(); ++i) {
      const auto& [name, file] = tree->defined[i];
      std::string text = "Where is " + name + " defined?";
      if (with_common && !tree->common.empty()) {
        text += " It takes a " + tree->common[i % tree->common.size()] + " and a " +
                tree->common[(i + 1) % tree->common.size()] + ".";
      }
      auto shortlist = code_index::ranking::likely_relevant_from_index(tree->root, tree->ours, text,
                                                                        code_index::map::MERGED_CODE_LIMIT);
      bool ours_has = false;
      if (shortlist) {
        const std::string wanted = (tree->root / file).lexically_normal().string();
        for (std::size_t at = 0; at < std::min(TOP, shortlist->core.size()); ++at) {
          const std::string& path = shortlist->core[at].path;
          if (path == wanted || path == "/" + file || path == file) {
            ours_has = true;
            break;
          }
        }
      }
      ours_found += ours_has;
      const auto top = fts_top(fts, text);
      const bool fts_has = std::find(top.begin(), top.end(), file) != top.end();
      fts_found += fts_has;
      // With VV_SHORTLIST_BENCH_EACH set, each name one side misses is
      // printed with both sides' first five, and our place of the file
      // further down.
      if (std::getenv("VV_SHORTLIST_BENCH_EACH") && ours_has != fts_has) {
        std::fprintf(stderr, "%s %s: \"%s\" -> %s\n", ours_has ? "fts5 missed" : "ours missed", tree->label.c_str(),
                     text.c_str(), file.c_str());
        for (std::size_t at = 0; shortlist && at < shortlist->core.size(); ++at) {
          const std::string& path = shortlist->core[at].path;
          if (at < TOP || path == "/" + file) {
            std::fprintf(stderr, "  ours %zu %s %g\n", at + 1, path.c_str(), shortlist->core[at].score);
          }
        }
        for (const auto& path : top) std::fprintf(stderr, "  fts5 %s\n", path.c_str());
      }
    }
  }
  const double names = static_cast<double>(std::max<std::size_t>(1, tree->defined.size()));
  state.counters["names"] = static_cast<double>(tree->defined.size());
  state.counters["ours_top5"] = static_cast<double>(ours_found) / names;
  state.counters["fts5_top5"] = static_cast<double>(fts_found) / names;
}

}  // namespace

BENCHMARK(BM_ShortlistOfAMessage)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefiningFileInTheFirstFive)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
