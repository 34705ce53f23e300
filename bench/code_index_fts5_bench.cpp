// The code index against a SQLite FTS5 table of the same files, side by side
// in one run, on generated source trees (no downloads):
//  - full build of the real trees (VV_BENCH_TREES) and of 5k to 100k generated
//    files, each in a fresh process that does only that build: time, CPU
//    and peak memory (the process's high-water mark, and its rise over the
//    process's size before the build);
//  - query median over 50k documents, each side opening its file as the
//    program does per query;
//  - re-indexing one changed file (FTS5: delete and insert of its row);
//  - the first query after a one-file write, each side re-indexing the file
//    and then ranking, alternating, on copies of real trees (VV_BENCH_TREES,
//    a folder holding git and deno, as git+git and denoland+deno or as git
//    and deno; skipped without it) and on generated 50k and 100k trees;
//  - the same through the agent's own call (`workspace.query` as the tool
//    runs it, with the word the write brought in, which names one file, so
//    that the call inspects it), after writes to small files, to the tree's
//    largest source file and to one of about 31 KB, and that call without a
//    write (common words, names, and words the tree does not hold), against
//    the FTS5 query of the same words.
// FTS5 keeps one connection to its table for a tree's rounds, as an
// application keeps it; so do we (the program's kept connection).
// Ratios matter, not absolute times: the machine is shared.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.hpp"
#include "code_index/concern/bm25.hpp"
#include "code_index/concern/tokenizer.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/reindex.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/fs/fs.hpp"
#include "platform/sqlite/transaction.hpp"

namespace {

namespace stdfs = std::filesystem;

// Kilobytes from /proc/self/status.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

// User and system time of this process so far: on a shared machine the
// steadier figure of the two.
double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Resets the high-water mark to the current size.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A vocabulary of 4,000 made-up words (letters only, so that both sides cut
// the same tokens), drawn log-uniformly by rank: a few words are in nearly
// every file and most in a few, as names in code are.
const std::vector<std::string>& words() {
  static const std::vector<std::string> WORDS = [] {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "sha",
                               "dor", "fin", "gal", "hem", "jus", "kel", "mar", "nox", "pil", "quen"};
    std::vector<std::string> out;
    for (std::size_t i = 0; out.size() < 4000; ++i) {
      std::string word;
      for (std::size_t rest = i + 20 * 20; rest > 0; rest /= 20) word += syllables[rest % 20];
      out.push_back(std::move(word));
    }
    return out;
  }();
  return WORDS;
}

std::size_t word_rank(std::mt19937& random) {
  std::uniform_real_distribution<double> exponent(0.0, std::log(static_cast<double>(words().size())));
  return std::min(words().size() - 1, static_cast<std::size_t>(std::exp(exponent(random))) - 1);
}

std::string file_text(std::size_t n, std::mt19937& random) {
  std::string text;
  const char* kinds[] = {"fn ", "function ", "static int "};
  text += std::string(kinds[n % 3]) + "unit" + std::to_string(n) + "() {\n";
  for (int line = 0; line < 40; ++line) {
    text += "  " + words()[word_rank(random)] + " = " + words()[word_rank(random)] + "(" + words()[word_rank(random)] +
            ", " + words()[word_rank(random)] + ");\n";
  }
  text += "}\n";
  return text;
}

// A tree of `files` files in folders of 50, cycling C, Rust and TypeScript.
struct Tree {
  bench::TempFolder folder{"vv-fts-bench"};
  stdfs::path root;
  std::vector<std::pair<std::string, std::string>> documents;  // relative path, text

  explicit Tree(std::size_t files) : root(folder.path() / "tree") {
    std::mt19937 random(42);
    const char* extensions[] = {".c", ".rs", ".ts"};
    for (std::size_t i = 0; i < files; ++i) {
      const std::string relative = "pkg" + std::to_string(i / 50) + "/unit_" + std::to_string(i) + extensions[i % 3];
      std::string text = file_text(i, random);
      stdfs::create_directories((root / relative).parent_path());
      std::ofstream(root / relative) << text;
      documents.emplace_back(relative, std::move(text));
    }
  }
};

Tree& tree(std::size_t files) {
  static std::map<std::size_t, std::unique_ptr<Tree>> made;
  auto& slot = made[files];
  if (!slot) slot = std::make_unique<Tree>(files);
  return *slot;
}

platform::sqlite::Connection open_fts(const stdfs::path& path) {
  auto connection = std::move(*platform::sqlite::Connection::open(path));
  (void)connection.execute("PRAGMA journal_mode=WAL");
  (void)connection.execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS docs USING fts5(path, body);"
      "CREATE TABLE IF NOT EXISTS doc_paths (path TEXT PRIMARY KEY, doc INTEGER NOT NULL)");
  return connection;
}

// FTS5's build reads the same files the same way.
void build_fts_at(const stdfs::path& root, const stdfs::path& database) {
  std::vector<std::string> files;
  (void)code_index::store::collect_indexable_files(root, root, files);
  auto connection = open_fts(database);
  auto tx = platform::sqlite::Transaction::begin(connection);
  auto insert = connection.prepare("INSERT INTO docs (path, body) VALUES (?1, ?2)");
  auto name = connection.prepare("INSERT INTO doc_paths (path, doc) VALUES (?1, ?2)");
  for (const auto& file : files) {
    auto text = code_index::store::read_workspace_text_file(root, file);
    if (!text || !*text) continue;
    const std::string key = stdfs::path(file).lexically_relative(root).string();
    insert->reset();
    (void)insert->bind_all(key, **text);
    (void)insert->step();
    name->reset();
    (void)name->bind_all(key, connection.last_insert_rowid());
    (void)name->step();
  }
  if (tx) (void)tx->commit();
}

void build_ours_at(const stdfs::path& root, const stdfs::path& database) {
  if (auto built = code_index::store::build_workspace_index(root, database); !built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
  }
}

void build_fts(const Tree& tree, const stdfs::path& database) { build_fts_at(tree.root, database); }
void build_ours(const Tree& tree, const stdfs::path& database) { build_ours_at(tree.root, database); }

// The real tree of arg 0 (git) or 1 (deno) under VV_BENCH_TREES, under
// either spelling of its folder; empty when it is not there.
stdfs::path real_tree(std::int64_t arg) {
  const char* trees = std::getenv("VV_BENCH_TREES");
  if (!trees) return {};
  for (const char* name : arg == 0 ? std::vector<const char*>{"git+git", "git"}
                                   : std::vector<const char*>{"denoland+deno", "deno"}) {
    const stdfs::path root = stdfs::path(trees) / name;
    if (stdfs::is_directory(root)) return root;
  }
  return {};
}

// The root a build benchmark reads: 0 git+git and 1 denoland+deno under
// VV_BENCH_TREES (read in place: a build only reads), else a generated tree
// of that many files. Empty when the real trees are not there.
stdfs::path build_root(std::int64_t arg) {
  if (arg >= 10) return tree(static_cast<std::size_t>(arg)).root;
  return real_tree(arg);
}

// Each build runs in a fresh process of its own (this executable started
// again for that one build), so that neither what one side allocated (and
// the allocator kept) nor the generated trees this process holds are counted
// against the other: its high-water mark is what a program that only builds
// would take. The fresh process finds what to build in this variable
// (side, root, index file and the descriptor for its figures, a line each).
constexpr const char* ONE_BUILD_VARIABLE = "VV_FTS5_BENCH_ONE_BUILD";
constexpr int FIGURES = 4;  // build ms, peak rise MiB, CPU ms, peak MiB

void BM_OneBuildHere(benchmark::State& state) {
  std::istringstream order(std::getenv(ONE_BUILD_VARIABLE));
  std::string side, root, database, descriptor;
  std::getline(order, side);
  std::getline(order, root);
  std::getline(order, database);
  std::getline(order, descriptor);
  for (auto _ : state) {
    reset_peak();
    const long before = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = cpu_ms();
    (side == "ours" ? build_ours_at : build_fts_at)(root, database);
    double figures[FIGURES] = {
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        static_cast<double>(status_kb("VmHWM") - before) / 1024.0, cpu_ms() - cpu_before,
        static_cast<double>(status_kb("VmHWM")) / 1024.0};
    (void)!::write(std::atoi(descriptor.c_str()), figures, sizeof figures);
  }
  ::_exit(0);
}

// Registered only in the fresh process a build benchmark starts.
const bool ONE_BUILD_REGISTERED = [] {
  if (std::getenv(ONE_BUILD_VARIABLE)) benchmark::RegisterBenchmark("BM_OneBuildHere", BM_OneBuildHere)->Iterations(1);
  return true;
}();

void measure_build(benchmark::State& state, const char* side) {
  const stdfs::path root = build_root(state.range(0));
  if (root.empty()) {
    state.SkipWithError("no tree (set VV_BENCH_TREES for the real ones)");
    return;
  }
  bench::TempFolder folder{"vv-fts-bench"};
  const auto database = folder.path() / "index.sqlite";
  for (auto _ : state) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const std::string order = std::string(side) + "\n" + root.string() + "\n" + database.string() + "\n" +
                              std::to_string(pipe_ends[1]) + "\n";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
      ::setenv(ONE_BUILD_VARIABLE, order.c_str(), 1);
      ::execl("/proc/self/exe", "code_index_fts5_bench", "--benchmark_filter=^BM_OneBuildHere/", nullptr);
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    double figures[FIGURES] = {0, 0, 0, 0};
    const bool read_all = ::read(pipe_ends[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read_all) {
      state.SkipWithError("the build's process gave no figures");
      return;
    }
    state.SetIterationTime(figures[0] / 1000.0);
    state.counters["build_ms"] = figures[0];
    state.counters["peak_rise_MB"] = figures[1];
    state.counters["cpu_ms"] = figures[2];
    // The fresh process's high-water mark: what a program that only builds
    // takes, its libraries and the engine's caches with it.
    state.counters["peak_MB"] = figures[3];
  }
  std::error_code error;
  state.counters["db_MB"] = static_cast<double>(stdfs::file_size(database, error)) / (1024.0 * 1024.0);
}

void BM_BuildOurs(benchmark::State& state) { measure_build(state, "ours"); }
void BM_BuildFts5(benchmark::State& state) { measure_build(state, "fts5"); }

// Three words each, from the common head, the middle and the tail of the
// vocabulary, and a file's own name.
const std::vector<std::string>& queries() {
  static const std::vector<std::string> QUERIES = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 20; ++i) {
      if (i % 5 == 4) {
        out.push_back("unit" + std::to_string(i * 977) + " " + words()[i * 7]);
      } else {
        out.push_back(words()[i * 3] + " " + words()[60 + i * 17] + " " + words()[900 + i * 141]);
      }
    }
    return out;
  }();
  return QUERIES;
}

struct QueryIndexes {
  bench::TempFolder folder{"vv-fts-bench"};
  stdfs::path ours = folder.path() / "ours.sqlite";
  stdfs::path fts = folder.path() / "fts.sqlite";
  explicit QueryIndexes(std::size_t n) {
    build_ours(tree(n), ours);
    build_fts(tree(n), fts);
  }
};

QueryIndexes& indexes(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<QueryIndexes>> built;
  auto& slot = built[n];
  if (!slot) slot = std::make_unique<QueryIndexes>(n);
  return *slot;
}

template <class Query>
void latency(benchmark::State& state, Query&& query) {
  std::vector<double> samples;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      for (const std::string& words_of_query : queries()) {
        const char* text = words_of_query.c_str();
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
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p90_us"] = samples[samples.size() * 9 / 10];
}

void BM_QueryOurs(benchmark::State& state) {
  auto& index = indexes(static_cast<std::size_t>(state.range(0)));
  latency(state, [&](const char* text) {
    auto connection = code_index::store::open_database(index.ours);
    if (!connection) return false;
    auto ranked = code_index::concern::bm25_rank_files(*connection, text, 15);
    benchmark::DoNotOptimize(ranked);
    return ranked.has_value();
  });
}

void BM_QueryFts5(benchmark::State& state) {
  auto& index = indexes(static_cast<std::size_t>(state.range(0)));
  latency(state, [&](const char* text) {
    auto connection = platform::sqlite::Connection::open(index.fts);
    if (!connection) return false;
    std::string match;
    for (const auto& token : code_index::concern::tokenize(text)) {
      if (!match.empty()) match += " OR ";
      match += "\"" + token + "\"";
    }
    auto statement = connection->query(
        "SELECT path, bm25(docs) FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT 15", match);
    if (!statement) return false;
    std::size_t rows = 0;
    auto walked = statement->for_each_row([&](const platform::sqlite::Statement&) { ++rows; });
    benchmark::DoNotOptimize(rows);
    return walked.has_value();
  });
}

// The floor under our query: the postings of its words stepped through
// and nothing else done with them.
void BM_QueryPostingsOnly(benchmark::State& state) {
  auto& index = indexes(static_cast<std::size_t>(state.range(0)));
  latency(state, [&](const char* text) {
    auto connection = platform::sqlite::Connection::open(index.ours);
    if (!connection) return false;
    auto statement = connection->prepare("SELECT file_id, tf FROM workspace_token_files WHERE token = ?1");
    if (!statement) return false;
    std::size_t rows = 0;
    for (const auto& token : code_index::concern::tokenize(text)) {
      statement->reset();
      (void)statement->bind(1, token);
      (void)statement->for_each_row([&](const platform::sqlite::Statement&) { ++rows; });
    }
    benchmark::DoNotOptimize(rows);
    return true;
  });
}

// One file changed and re-indexed, ten times over (each time a new line).
template <class Reindex>
void measure_reindex(benchmark::State& state, Reindex&& reindex) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto& index = indexes(n);
  const auto& [relative, text] = tree(n).documents[n / 2];
  std::vector<double> samples;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i, ++round) {
      const std::string changed = text + "int added" + std::to_string(round) + " = " + words()[round % 50] + ";\n";
      std::ofstream(tree(n).root / relative) << changed;
      auto start = std::chrono::steady_clock::now();
      reindex(index, relative, changed);
      samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
}

void BM_ReindexOurs(benchmark::State& state) {
  measure_reindex(state, [](QueryIndexes& index, const std::string& relative, const std::string&) {
    auto done = code_index::store::index_workspace_path_inner(tree(50000).root, index.ours, relative, false);
    benchmark::DoNotOptimize(done);
  });
}

void BM_ReindexFts5(benchmark::State& state) {
  measure_reindex(state, [](QueryIndexes& index, const std::string& relative, const std::string& text) {
    auto connection = open_fts(index.fts);
    auto tx = platform::sqlite::Transaction::begin(connection);
    (void)connection.execute("DELETE FROM docs WHERE rowid = (SELECT doc FROM doc_paths WHERE path = ?1)", relative);
    (void)connection.execute("INSERT INTO docs (path, body) VALUES (?1, ?2)", relative, text);
    (void)connection.execute("UPDATE doc_paths SET doc = ?2 WHERE path = ?1", relative, connection.last_insert_rowid());
    if (tx) (void)tx->commit();
  });
}

// A copy of a real tree (the benchmark writes into it), or a generated one.
struct AfterWriteTree {
  bench::TempFolder folder{"vv-fts-bench"};
  stdfs::path root;
  std::vector<std::string> files;  // relative paths both sides indexed
  std::vector<std::string> queries;
  stdfs::path ours = folder.path() / "ours.sqlite";
  stdfs::path fts = folder.path() / "fts.sqlite";
  // FTS5's one connection for all rounds, as an application keeps it.
  std::optional<platform::sqlite::Connection> fts_connection;
  std::string label;
};

// Two kinds of question: words that code is full of beside names (whose
// postings run through most files, so that either side's cost grows with the
// tree) and words neither tree holds, and names alone (a few files each, so
// that what a write leaves to redo shows).
const std::vector<std::string> REAL_TREE_MIXED = {
    "parse config file", "strbuf_addf", "die_errno", "read tree cache", "update refs transaction",
    "http redirect fetch", "permission check", "module loader resolve", "formatHostName", "error message",
    // Words neither tree holds: each side's cost of finding nothing.
    "zqxwvutfoo", "quuxblarg frobnicatorium",
};
const std::vector<std::string> REAL_TREE_NAMES = {
    "strbuf_addf", "die_errno", "formatHostName", "httpRedirectFetch", "addSyntheticLeadingComment",
    "git_config_get_string", "repo_read_index", "op_fetch", "resolve_import_map", "xdl_diff",
};
std::vector<std::string> generated_names() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 10; ++i) out.push_back("unit" + std::to_string(i * 4999 + 17) + " " + words()[3000 + i * 97]);
  return out;
}

std::unique_ptr<AfterWriteTree> after_write_tree(std::int64_t arg, bool names_only, bool tool_index = false) {
  auto made = std::make_unique<AfterWriteTree>();
  if (tool_index) {
    // The tool finds its index where the program keeps it.
    ::setenv("XDG_CACHE_HOME", (made->folder.path() / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made->folder.path() / "data").c_str(), 1);
  }
  if (arg < 10) {
    const stdfs::path source = real_tree(arg);
    if (source.empty()) return nullptr;
    const std::string name = arg == 0 ? "git" : "deno";
    made->root = made->folder.path() / "tree";
    std::error_code error;
    stdfs::copy(source, made->root, stdfs::copy_options::recursive | stdfs::copy_options::skip_symlinks, error);
    if (error) return nullptr;
    made->queries = names_only ? REAL_TREE_NAMES : REAL_TREE_MIXED;
    made->label = name;
  } else {
    // A tree of its own rather than the shared one: rounds write into it.
    made->root = made->folder.path() / "tree";
    std::mt19937 random(7);
    const char* extensions[] = {".c", ".rs", ".ts"};
    for (std::int64_t i = 0; i < arg; ++i) {
      const std::string relative = "pkg" + std::to_string(i / 50) + "/unit_" + std::to_string(i) + extensions[i % 3];
      stdfs::create_directories((made->root / relative).parent_path());
      std::ofstream(made->root / relative) << file_text(static_cast<std::size_t>(i), random);
    }
    made->queries = names_only ? generated_names() : queries();
    made->label = std::to_string(arg) + " generated";
  }
  if (tool_index) {
    auto bound = code_index::tools::folder_index_for_bound(made->root.string());
    if (!bound) return nullptr;
    made->ours = bound->index_file;
  } else {
    build_ours_at(made->root, made->ours);
  }
  build_fts_at(made->root, made->fts);
  made->fts_connection.emplace(open_fts(made->fts));
  auto* connection = &*made->fts_connection;
  auto statement = connection->prepare("SELECT path FROM doc_paths ORDER BY path");
  if (!statement) return nullptr;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) {
    if (auto path = row.column_text(0)) made->files.push_back(std::move(*path));
  });
  if (made->files.empty()) return nullptr;
  return made;
}

// Through the connection and tables the program keeps to the index.
bool rank_ours(const stdfs::path& database, const std::string& text) {
  auto ranked = code_index::concern::bm25_rank_index_file(database, text, 15);
  benchmark::DoNotOptimize(ranked);
  return ranked.has_value();
}

// Through the connection the benchmark keeps to the table.
bool rank_fts(platform::sqlite::Connection& connection, const std::string& text) {
  std::string match;
  for (const auto& token : code_index::concern::tokenize(text)) {
    if (!match.empty()) match += " OR ";
    match += "\"" + token + "\"";
  }
  if (match.empty()) return true;
  auto statement =
      connection.query("SELECT path, bm25(docs) FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT 15", match);
  if (!statement) return false;
  std::size_t rows = 0;
  auto walked = statement->for_each_row([&](const platform::sqlite::Statement&) { ++rows; });
  benchmark::DoNotOptimize(rows);
  return walked.has_value();
}

// The file's row replaced, in one transaction on the kept connection.
bool write_fts(platform::sqlite::Connection& connection, const std::string& key, const std::string& text) {
  auto tx = platform::sqlite::Transaction::begin(connection);
  if (!tx) return false;
  (void)connection.execute("DELETE FROM docs WHERE rowid = (SELECT doc FROM doc_paths WHERE path = ?1)", key);
  (void)connection.execute("INSERT INTO docs (path, body) VALUES (?1, ?2)", key, text);
  (void)connection.execute("UPDATE doc_paths SET doc = ?2 WHERE path = ?1", key, connection.last_insert_rowid());
  return tx->commit().has_value();
}

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Each round changes one file (a line added), re-indexes it on both sides
// and times each side's first query after it; the side that goes first
// alternates. Only the query is timed.
void BM_QueryAfterOneFileWrite(benchmark::State& state) {
  auto tree = after_write_tree(state.range(0), state.range(1) == 1);
  if (!tree) {
    state.SkipWithError("no tree (set VV_BENCH_TREES for the real ones)");
    return;
  }
  state.SetLabel(tree->label + ", " + std::to_string(tree->files.size()) + " files, " +
                 (state.range(1) == 1 ? "names" : "common words and names"));
  constexpr int ROUNDS = 40;
  std::vector<double> ours;
  std::vector<double> fts;
  // A first query on each side, so that both start from kept state.
  (void)rank_ours(tree->ours, tree->queries[0]);
  (void)rank_fts(*tree->fts_connection, tree->queries[0]);
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      const std::string& relative = tree->files[(static_cast<std::size_t>(round) * 7919) % tree->files.size()];
      const std::string key = relative;
      const stdfs::path file = tree->root / relative;
      std::string text;
      {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      text += "\nint changed" + std::to_string(round) + " = " + words()[static_cast<std::size_t>(round) % 50] + ";\n";
      std::ofstream(file, std::ios::binary) << text;
      const std::string& query = tree->queries[static_cast<std::size_t>(round) % tree->queries.size()];
      const auto ours_side = [&] {
        if (!code_index::store::index_workspace_path_inner(tree->root, tree->ours, relative, false)) return false;
        const auto start = std::chrono::steady_clock::now();
        if (!rank_ours(tree->ours, query)) return false;
        ours.push_back(micros_since(start));
        return true;
      };
      const auto fts_side = [&] {
        if (!write_fts(*tree->fts_connection, key, text)) return false;
        const auto start = std::chrono::steady_clock::now();
        if (!rank_fts(*tree->fts_connection, query)) return false;
        fts.push_back(micros_since(start));
        return true;
      };
      const bool done = round % 2 == 0 ? ours_side() && fts_side() : fts_side() && ours_side();
      if (!done) {
        state.SkipWithError("a write or a query failed");
        return;
      }
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(fts.begin(), fts.end());
  state.counters["ours_p50_us"] = ours[ours.size() / 2];
  state.counters["fts5_p50_us"] = fts[fts.size() / 2];
  state.counters["ours_p90_us"] = ours[ours.size() * 9 / 10];
  state.counters["fts5_p90_us"] = fts[fts.size() * 9 / 10];
  state.counters["ratio_p50"] = ours[ours.size() / 2] / fts[fts.size() / 2];
}

bool agent_query(const AfterWriteTree& tree, const std::string& text) {
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "bench";
  binding.main.folder = tree.root.string();
  auto result = code_index::tools::run_tool("workspace.query", {{"query", text}}, {}, binding);
  benchmark::DoNotOptimize(result);
  return result.has_value();
}

// What a round of the agent's query writes first.
enum class Write { None, SmallFiles, Largest, About31Kb };

constexpr std::uintmax_t MID_SIZE_BYTES = 31 * 1024;

bool is_source_file(const std::string& relative) {
  const std::string extension = stdfs::path(relative).extension().string();
  for (const char* known : {".c", ".h", ".rs", ".ts", ".tsx", ".js", ".mjs"}) {
    if (extension == known) return true;
  }
  return false;
}

// The indexed source file of the tree that is largest, or nearest 31 KB.
std::string chosen_source_file(const AfterWriteTree& tree, Write write) {
  std::string chosen;
  std::uintmax_t best = 0;
  for (const auto& relative : tree.files) {
    if (!is_source_file(relative)) continue;
    std::error_code error;
    const auto size = stdfs::file_size(tree.root / relative, error);
    if (error) continue;
    const std::uintmax_t score =
        write == Write::Largest ? size : ~std::uintmax_t{0} - (size > MID_SIZE_BYTES ? size - MID_SIZE_BYTES : MID_SIZE_BYTES - size);
    if (chosen.empty() || score > best) {
      chosen = relative;
      best = score;
    }
  }
  return chosen;
}

// The agent's own query, alternating with FTS5's of the same words. With a
// write first, each round changes one file (small files in turn, the tree's
// largest source file, or its source file nearest 31 KB), re-indexes it on
// both sides (untimed, as the write tool does) and queries the word the
// write brought in, which only that file holds, so that our call inspects
// it; without one, the rounds query the tree's mixed words, names and absent
// words (range 1 = 0) or its names alone (range 1 = 2).
void BM_AgentQuery(benchmark::State& state) {
  const Write write = state.range(1) == 1   ? Write::SmallFiles
                      : state.range(1) == 3 ? Write::Largest
                      : state.range(1) == 4 ? Write::About31Kb
                                            : Write::None;
  if (write == Write::Largest || write == Write::About31Kb) {
    if (state.range(0) >= 10) {
      state.SkipWithError("generated trees hold no large files");
      return;
    }
  }
  auto tree = after_write_tree(state.range(0), state.range(1) == 2, true);
  if (!tree) {
    state.SkipWithError("no tree (set VV_BENCH_TREES for the real ones)");
    return;
  }
  std::string written_file;
  if (write == Write::Largest || write == Write::About31Kb) {
    written_file = chosen_source_file(*tree, write);
    if (written_file.empty()) {
      state.SkipWithError("the tree has no source file");
      return;
    }
  }
  std::string what = write == Write::None ? (state.range(1) == 2 ? "no write, names" : "no write, words, names, absent")
                                          : "after a one-file write";
  if (!written_file.empty()) {
    std::error_code error;
    what += " to " + written_file + " (" + std::to_string(stdfs::file_size(tree->root / written_file, error) / 1024) +
            " KB)";
  } else if (write == Write::SmallFiles) {
    what += " to files in turn";
  }
  state.SetLabel(tree->label + ", " + std::to_string(tree->files.size()) + " files, " + what);
  // 40 rounds stand for a connection lately opened; a long session's warm
  // connection (and FTS5's grown segments) takes more rounds to reach.
  const char* asked_rounds = std::getenv("VV_AGENT_QUERY_ROUNDS");
  const int ROUNDS = asked_rounds != nullptr && std::atoi(asked_rounds) > 0 ? std::atoi(asked_rounds) : 40;
  std::vector<double> ours;
  std::vector<double> fts;
  auto& fts_connection = *tree->fts_connection;
  (void)agent_query(*tree, tree->queries[0]);
  (void)rank_fts(fts_connection, tree->queries[0]);
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      std::string query = tree->queries[static_cast<std::size_t>(round) % tree->queries.size()];
      std::string text;
      const std::string relative = !written_file.empty()
                                       ? written_file
                                       : tree->files[(static_cast<std::size_t>(round) * 7919) % tree->files.size()];
      if (write != Write::None) {
        query = "brought" + std::to_string(round) + "word";
        {
          std::ifstream in(tree->root / relative, std::ios::binary);
          text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        text += "\nint " + query + " = 1;\n";
        std::ofstream(tree->root / relative, std::ios::binary) << text;
      }
      const auto ours_side = [&] {
        if (write != Write::None &&
            !code_index::store::index_workspace_path_inner(tree->root, tree->ours, relative, false)) {
          return false;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!agent_query(*tree, query)) return false;
        ours.push_back(micros_since(start));
        return true;
      };
      const auto fts_side = [&] {
        if (write != Write::None && !write_fts(fts_connection, relative, text)) return false;
        const auto start = std::chrono::steady_clock::now();
        if (!rank_fts(fts_connection, query)) return false;
        fts.push_back(micros_since(start));
        return true;
      };
      const bool done = round % 2 == 0 ? ours_side() && fts_side() : fts_side() && ours_side();
      if (!done) {
        state.SkipWithError("a write or a query failed");
        return;
      }
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(fts.begin(), fts.end());
  state.counters["ours_p50_us"] = ours[ours.size() / 2];
  state.counters["fts5_p50_us"] = fts[fts.size() / 2];
  state.counters["ratio_p50"] = ours[ours.size() / 2] / fts[fts.size() / 2];
}

}  // namespace

// 0 git+git, 1 denoland+deno (under VV_BENCH_TREES), else a generated tree
// of that many files.
BENCHMARK(BM_BuildFts5)->Arg(0)->Arg(1)->Arg(5000)->Arg(15000)->Arg(50000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildOurs)->Arg(0)->Arg(1)->Arg(5000)->Arg(15000)->Arg(50000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryFts5)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryPostingsOnly)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOurs)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReindexFts5)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReindexOurs)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
// First: 0 git+git, 1 denoland+deno (copies of the trees under VV_BENCH_TREES),
// else a generated tree of that many files. Second: 0 common words and
// names, 1 names alone.
BENCHMARK(BM_QueryAfterOneFileWrite)
    ->ArgsProduct({{0, 1, 50000, 100000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// First as above; second: 0 no write, 1 after a one-file write to files in
// turn, 2 no write and names alone, 3 after a write to the tree's largest
// source file, 4 after one to its source file nearest 31 KB (real trees).
BENCHMARK(BM_AgentQuery)->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentQuery)->ArgsProduct({{100000}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
