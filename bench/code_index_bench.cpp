// The code index against the tools a user would otherwise reach for, side by
// side in one run:
//  - a full build of a real source tree (VUDOVOVEVIZ_BENCH_CORPUS, default
//    /usr/include) against `rg --files` plus reading every listed file, and an
//    unchanged rebuild of the same tree;
//  - BM25 query latency (p50 and p99) at 1k, 10k and 50k indexed files against
//    SQLite FTS5's bm25() over the same documents.
// Without ripgrep on PATH the rg side is skipped with a message; the rest runs.
// The ratios are what matter, not the absolute times.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "code_index/concern/bm25.hpp"
#include "code_index/concern/tables.hpp"
#include "code_index/concern/tokenizer.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "platform/sqlite/statement_cache.hpp"
#include "platform/sqlite/transaction.hpp"

namespace {

namespace stdfs = std::filesystem;

// A variable that is set but empty counts as unset.
stdfs::path corpus_root() {
  const char* named = std::getenv("VUDOVOVEVIZ_BENCH_CORPUS");
  return named && *named ? stdfs::path(named) : stdfs::path("/usr/include");
}

// The corpus's indexable files and their texts, read once.
struct Corpus {
  std::vector<stdfs::path> files;
  // May be shorter than the file list: a file that cannot be read, or that yields no text, is left
  // out.
  std::vector<std::pair<std::string, std::string>> documents;  // relative path, text
};

// The first call reads the whole tree, so it has to come before a timed loop, never inside one.
const Corpus& corpus() {
  static const Corpus CORPUS = [] {
    Corpus out;
    std::vector<std::string> files;
    (void)code_index::store::collect_indexable_files(corpus_root(), corpus_root(), files);
    out.files.assign(files.begin(), files.end());
    for (const auto& file : out.files) {
      auto text = code_index::store::read_workspace_text_file(corpus_root(), file);
      // Two checks: the read itself failed, or it succeeded without giving a text.
      if (!text || !*text) continue;
      out.documents.emplace_back(file.lexically_relative(corpus_root()).string(), std::move(**text));
    }
    return out;
  }();
  return CORPUS;
}

// Asking for the file count also loads the corpus, so a benchmark that sets its label first has
// that reading behind it when timing starts.
void label_corpus(benchmark::State& state) {
  state.SetLabel(corpus_root().string() + ", " + std::to_string(corpus().files.size()) + " files");
}

// The database is removed while the timer is paused, so each iteration builds from nothing and the
// removal is not charged to it.
void BM_IndexFullBuild(benchmark::State& state) {
  label_corpus(state);
  bench::TempFolder folder{"vv-index-bench"};
  const auto database = folder.path() / "workspace-blocks.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    (void)code_index::store::remove_workspace_blocks_cache(database);
    state.ResumeTiming();
    auto built = code_index::store::build_workspace_index(corpus_root(), database);
    if (!built) state.SkipWithError(built.error().c_str());
  }
}

// The first build is made before the loop and is not timed; the iterations then run against a
// database that already holds the tree.
void BM_IndexUnchangedRebuild(benchmark::State& state) {
  label_corpus(state);
  bench::TempFolder folder{"vv-index-bench"};
  const auto database = folder.path() / "workspace-blocks.sqlite";
  if (auto built = code_index::store::build_workspace_index(corpus_root(), database); !built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto built = code_index::store::build_workspace_index(corpus_root(), database);
    if (!built) state.SkipWithError(built.error().c_str());
  }
}

// A program that cannot be started and one that exits with an error both count as absent.
bool ripgrep_present() {
  auto version = platform::process::run(platform::process::Command("rg").arg("--version"));
  return version && version->status.success();
}

// `rg --files` lists the tree with its ignore rules; every listed file is
// then read, which is the least any index build must do.
void BM_RipgrepFilesAndRead(benchmark::State& state) {
  label_corpus(state);
  if (!ripgrep_present()) {
    state.SkipWithError("ripgrep (rg) is not on PATH: the rg side of the build comparison is skipped");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The process is started inside the timed part, so its start-up belongs to the figure. Given
    // the root as an argument, rg prints paths that begin with it, and they open from any working
    // folder.
    auto listed = platform::process::run(platform::process::Command("rg").arg("--files").arg(corpus_root().string()));
    if (!listed || !listed->status.success()) {
      state.SkipWithError("rg --files failed");
      break;
    }
    std::istringstream lines(listed->out);
    for (std::string line; std::getline(lines, line);) {
      // A file that cannot be read adds nothing and does not stop the run.
      if (auto text = platform::fs::read_file(line)) bytes += text->size();
    }
  }
  // Using the sum keeps the reads from being dropped as work without a result.
  benchmark::DoNotOptimize(bytes);
}

// Both sides run these twenty in the same order.
constexpr const char* QUERIES[] = {
    "socket address length",      "parse header buffer",        "thread attribute stack size",
    "memory page alignment",      "signal handler mask",        "file descriptor flags",
    "unicode string conversion",  "atomic compare exchange",    "time zone offset",
    "random number generator",    "hash table lookup",          "error code message",
    "network interface index",    "terminal window size",       "locale character class",
    "allocate aligned memory",    "iterator traits category",   "mutex lock timeout",
    "vector capacity reserve",    "directory entry type",
};

// N documents drawn from the corpus (cycled under numbered folders when N
// exceeds it), indexed both ways in files of their own.
struct QueryIndexes {
  // Declared first because the connections' initializers use its path; members are destroyed in
  // reverse, so both connections close before the folder object goes.
  bench::TempFolder folder{"vv-index-bench"};
  platform::sqlite::Connection ours = std::move(*code_index::store::open_database(folder.path() / "ours.sqlite"));
  platform::sqlite::Connection fts = std::move(*platform::sqlite::Connection::open(folder.path() / "fts.sqlite"));
  // Empty while the indexes are usable. The benchmarks check it before they time anything.
  std::string error;

  explicit QueryIndexes(std::size_t n) {
    const auto& documents = corpus().documents;
    if (documents.empty()) {
      error = "the corpus holds no text files";
      return;
    }
    // One transaction around the whole load; without it SQLite would commit each insert on its
    // own.
    auto tx = platform::sqlite::Transaction::begin(ours);
    if (auto schema = code_index::store::ensure_schema(ours); !schema) error = schema.error();
    {
      // The inner braces end the statement cache before the commit.
      platform::sqlite::StatementCache db(ours);
      // The first failure ends the load.
      for (std::size_t i = 0; i < n && error.empty(); ++i) {
        // With 3,000 documents, i = 7,500 takes document 1,500 and puts it under /c2. The folder
        // number grows with each pass, so a repeated document still gets a path of its own.
        const auto& [relative, text] = documents[i % documents.size()];
        const std::string key = "/c" + std::to_string(i / documents.size()) + "/" + relative;
        (void)ours.execute(
            "INSERT INTO workspace_source_files (path, content_sha256, line_count, indexed_at) VALUES (?1, '', ?2, '')",
            key, static_cast<std::int64_t>(code_index::store::count_lines(text)));
        if (auto minted = code_index::concern::mint_file_rows(
                db, key, static_cast<std::int64_t>(code_index::store::count_lines(text)), text, key);
            !minted) {
          error = minted.error();
        }
      }
    }
    if (tx) (void)tx->commit();

    // FTS5 is an optional part of SQLite, so creating the table is where its absence shows.
    if (auto created = fts.execute("CREATE VIRTUAL TABLE docs USING fts5(path, body)"); !created) {
      error = "FTS5 is not available: " + created.error().message;
      return;
    }
    auto fts_tx = platform::sqlite::Transaction::begin(fts);
    auto insert = fts.prepare("INSERT INTO docs (path, body) VALUES (?1, ?2)");
    for (std::size_t i = 0; i < n && insert; ++i) {
      const auto& [relative, text] = documents[i % documents.size()];
      // A statement that has been stepped must be reset before new values can be bound.
      insert->reset();
      (void)insert->bind_all("/c" + std::to_string(i / documents.size()) + "/" + relative, text);
      (void)insert->step();
    }
    if (fts_tx) (void)fts_tx->commit();
  }
};

// A new size gets an empty slot, which is filled once and kept for the process, so both query
// benchmarks share one set of documents per size. A set that ended with an error is kept as well
// and not built again.
QueryIndexes& indexes(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<QueryIndexes>> built;
  auto& slot = built[n];
  if (!slot) slot = std::make_unique<QueryIndexes>(n);
  return *slot;
}

constexpr int ROUNDS = 10;  // each query this many times: 200 samples per side

// Times each query by itself, since percentiles need single samples and the library's own figure
// covers a whole iteration. The callable returns false on failure, which ends the benchmark
// without counters.
template <class Query>
void latency(benchmark::State& state, Query&& query) {
  std::vector<double> samples;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      for (const char* text : QUERIES) {
        auto start = std::chrono::steady_clock::now();
        if (!query(text)) {
          state.SkipWithError("the query failed");
          return;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
    }
  }
  std::sort(samples.begin(), samples.end());
  // Picks by position in the sorted samples: with 200 of them, 0.50 gives index 100 and 0.99 gives
  // index 198, the second slowest. The bound keeps a q of 1 on the last sample.
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// The index is fetched, and if need be built, before the timed loop.
void BM_QueryBm25(benchmark::State& state) {
  auto& index = indexes(static_cast<std::size_t>(state.range(0)));
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  latency(state, [&](const char* text) {
    auto ranked = code_index::concern::bm25_rank_files(index.ours, text);
    benchmark::DoNotOptimize(ranked);
    return ranked.has_value();
  });
}

// The query text is split by the code index's own tokenizer, so both sides search for the same
// words. That splitting and the building of the match text are inside the timed part.
void BM_QueryFts5Bm25(benchmark::State& state) {
  auto& index = indexes(static_cast<std::size_t>(state.range(0)));
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  latency(state, [&](const char* text) {
    std::string match;
    for (const auto& token : code_index::concern::tokenize(text)) {
      // Terms standing side by side would all have to match in FTS5; OR lets a document with any
      // one of them rank.
      if (!match.empty()) match += " OR ";
      // Quoted, so that a token is read as text and not as an operator: tokens a and b become "a"
      // OR "b".
      match += "\"" + token + "\"";
    }
    // FTS5 gives better matches smaller (more negative) scores, so ascending order puts the best
    // first.
    auto statement = index.fts.query(
        "SELECT path, bm25(docs) FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT 15", match);
    if (!statement) return false;
    std::size_t rows = 0;
    // SQLite does the work as rows are stepped, so the rows must be walked for the query's cost to
    // be measured.
    auto walked = statement->for_each_row([&](const platform::sqlite::Statement&) { ++rows; });
    benchmark::DoNotOptimize(rows);
    return walked.has_value();
  });
}

// A fixed count, since the library would otherwise choose one itself and each pass covers the
// whole tree.
BENCHMARK(BM_RipgrepFilesAndRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IndexFullBuild)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IndexUnchangedRebuild)->Unit(benchmark::kMillisecond)->Iterations(2);
// One iteration is enough: it already holds the 200 samples the percentiles are taken from.
BENCHMARK(BM_QueryBm25)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryFts5Bm25)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
