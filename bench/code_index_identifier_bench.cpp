// Where a name's defining file ranks when the name is the whole query: the
// code index's workspace query against a SQLite FTS5 table of the same files,
// side by side in one run, on real source trees. The query list is drawn from
// the trees' own definitions (functions, types, macros) by a pattern over the
// sources, kept to names defined in exactly one file; the figures are the
// share of queries with that file first and in the first five, for each side,
// and for ours also over the queries FTS5 places in its first five. Each side's
// index build is measured too (CPU time of a child process, and the file's
// size), as the ranking's extra tokens cost both.
//
// The trees are read from VV_IDENTIFIER_BENCH_TREES (colon-separated), by
// default /work/trees/git+git and /work/trees/denoland+deno; a missing tree
// is skipped. With VV_IDENTIFIER_BENCH_EACH set, each query's places are
// printed.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "code_index/ranking/ranked_files.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/file_rules.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t QUERIES_PER_TREE = 200;
constexpr std::size_t RESULTS = 40;
constexpr std::size_t MIN_NAME_BYTES = 6;

std::vector<stdfs::path> tree_roots() {
  const char* listed = std::getenv("VV_IDENTIFIER_BENCH_TREES");
  std::string text = listed ? listed : "/work/trees/git+git:/work/trees/denoland+deno";
  std::vector<stdfs::path> roots;
  std::stringstream parts(text);
  for (std::string part; std::getline(parts, part, ':');) {
    std::error_code error;
    if (!part.empty() && stdfs::is_directory(part, error)) roots.emplace_back(part);
  }
  return roots;
}

std::vector<stdfs::path> indexable_files(const stdfs::path& root) {
  std::vector<std::string> texts;
  (void)code_index::store::collect_indexable_files(root, root, texts);
  return std::vector<stdfs::path>(texts.begin(), texts.end());
}

// Definitions at the start of a line: C functions (a return type, the name
// and its "(" with no ";" after), structs, enums and macros; Rust and
// TypeScript functions, types, classes and interfaces.
const std::vector<std::regex>& definition_patterns() {
  static const std::vector<std::regex> PATTERNS = {
      std::regex(R"(^(?:static\s+|inline\s+|extern\s+|const\s+|unsigned\s+)*[A-Za-z_]\w*[\s\*]+\**([A-Za-z_]\w*)\([^;]*$)"),
      std::regex(R"(^(?:typedef\s+)?(?:struct|enum|union)\s+([A-Za-z_]\w*)\s*\{)"),
      std::regex(R"(^#\s*define\s+([A-Za-z_]\w*))"),
      std::regex(R"(^\s*(?:pub(?:\([a-z]+\))?\s+)?(?:async\s+)?(?:fn|struct|enum|trait)\s+([A-Za-z_]\w*))"),
      std::regex(R"(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?(?:function\*?|class|interface|type|enum)\s+([A-Za-z_$][\w$]*))"),
  };
  return PATTERNS;
}

bool source_extension(const stdfs::path& file) {
  static const std::set<std::string> EXTENSIONS = {".c", ".h", ".rs", ".ts", ".tsx", ".js", ".mjs"};
  return EXTENSIONS.contains(file.extension().string());
}

struct Query {
  std::string name;
  std::string defining;  // relative path
};

// Names defined in exactly one file, picked evenly over the sorted list.
std::vector<Query> definition_queries(const stdfs::path& root, const std::vector<stdfs::path>& files) {
  std::map<std::string, std::set<std::string>> defined_in;
  for (const auto& file : files) {
    if (!source_extension(file)) continue;
    auto text = code_index::store::read_workspace_text_file(root, file);
    if (!text || !*text) continue;
    const std::string relative = file.lexically_relative(root).generic_string();
    std::stringstream lines(**text);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() > 400) continue;
      for (const auto& pattern : definition_patterns()) {
        std::smatch match;
        if (!std::regex_search(line, match, pattern)) continue;
        const std::string name = match[1].str();
        if (name.size() >= MIN_NAME_BYTES) defined_in[name].insert(relative);
        break;
      }
    }
  }
  std::vector<Query> unique;
  for (const auto& [name, where] : defined_in) {
    if (where.size() == 1) unique.push_back({name, *where.begin()});
  }
  std::vector<Query> picked;
  const std::size_t step = std::max<std::size_t>(1, unique.size() / QUERIES_PER_TREE);
  for (std::size_t i = 0; i < unique.size() && picked.size() < QUERIES_PER_TREE; i += step) picked.push_back(unique[i]);
  return picked;
}

platform::sqlite::Connection open_fts(const stdfs::path& path) {
  auto connection = std::move(*platform::sqlite::Connection::open(path));
  (void)connection.execute("PRAGMA journal_mode=WAL");
  (void)connection.execute("CREATE VIRTUAL TABLE IF NOT EXISTS docs USING fts5(path, body)");
  return connection;
}

void build_fts(const stdfs::path& root, const stdfs::path& database) {
  auto connection = open_fts(database);
  auto tx = platform::sqlite::Transaction::begin(connection);
  auto insert = connection.prepare("INSERT INTO docs (path, body) VALUES (?1, ?2)");
  for (const auto& file : indexable_files(root)) {
    auto text = code_index::store::read_workspace_text_file(root, file);
    if (!text || !*text) continue;
    insert->reset();
    (void)insert->bind_all(file.lexically_relative(root).generic_string(), **text);
    (void)insert->step();
  }
  if (tx) (void)tx->commit();
  (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

void build_ours(const stdfs::path& root, const stdfs::path& database) {
  if (auto built = code_index::store::build_workspace_index(root, database); !built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
  }
  auto connection = platform::sqlite::Connection::open(database);
  if (connection) (void)connection->execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The build in a child process, so that its threads' CPU time is all its
// own; returns that time in ms.
template <class Build>
double build_cpu_ms(Build&& build, const stdfs::path& root, const stdfs::path& database) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const double before = cpu_ms();
    build(root, database);
    const double spent = cpu_ms() - before;
    (void)!::write(ends[1], &spent, sizeof spent);
    ::_exit(0);
  }
  ::close(ends[1]);
  double spent = -1;
  (void)!::read(ends[0], &spent, sizeof spent);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return spent;
}

double file_mb(const stdfs::path& database) {
  std::error_code error;
  double bytes = static_cast<double>(stdfs::file_size(database, error));
  if (error) bytes = 0;
  return bytes / (1024.0 * 1024.0);
}

// 1-based place of `want` in `paths`, 0 when absent.
std::size_t place_of(const std::vector<std::string>& paths, const std::string& want) {
  auto found = std::find(paths.begin(), paths.end(), want);
  return found == paths.end() ? 0 : static_cast<std::size_t>(found - paths.begin()) + 1;
}

std::vector<std::string> ours_ranked(const stdfs::path& root, const stdfs::path& database, const std::string& name) {
  std::vector<std::string> out;
  auto result = code_index::ranking::query_files_from_concern_index(root, database, name, RESULTS);
  if (!result) return out;
  for (const auto& match : result->matches) {
    std::string path = match.path;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    out.push_back(std::move(path));
  }
  return out;
}

std::vector<std::string> fts_ranked(platform::sqlite::Connection& connection, const std::string& name) {
  std::vector<std::string> out;
  // A name is one phrase, which FTS5 cuts into its own tokens; a question
  // is any of its words.
  std::string match;
  std::stringstream words(name);
  for (std::string word; words >> word;) match += (match.empty() ? "\"" : " OR \"") + word + "\"";
  auto statement = connection.query("SELECT path FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT 40", match);
  if (!statement) return out;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) {
    if (auto path = row.column_text(0)) out.push_back(*path);
  });
  return out;
}

// Names and questions whose answers were seen missing, with the file that
// answers each; a pair whose file is not in the tree is passed over.
const std::vector<Query>& named_queries() {
  static const std::vector<Query> NAMED = {
      {"httpRedirectFetch", "ext/fetch/26_fetch.js"},
      {"addSyntheticLeadingComment", "cli/tsc/dts/typescript.d.ts"},
      {"formatHostName", "ext/http/00_serve.ts"},
      {"strbuf_addf", "strbuf.c"},
      {"strbuf_addf", "strbuf.h"},
      {"die_errno", "usage.c"},
      {"how does git parse config files", "config.c"},
  };
  return NAMED;
}

void BM_DefiningFileRank(benchmark::State& state) {
  const auto roots = tree_roots();
  const std::size_t which = static_cast<std::size_t>(state.range(0));
  if (which >= roots.size()) {
    state.SkipWithError("tree not present");
    return;
  }
  const stdfs::path& root = roots[which];
  state.SetLabel(root.filename().string());
  bench::TempFolder folder{"vv-identifier-bench"};
  const auto ours_db = folder.path() / "ours.sqlite";
  const auto fts_db = folder.path() / "fts.sqlite";
  for (auto _ : state) {
    state.counters["fts5_build_cpu_ms"] = build_cpu_ms(build_fts, root, fts_db);
    state.counters["ours_build_cpu_ms"] = build_cpu_ms(build_ours, root, ours_db);
  }
  state.counters["fts5_MB"] = file_mb(fts_db);
  state.counters["ours_MB"] = file_mb(ours_db);
  state.counters["cpu_ratio"] = state.counters["ours_build_cpu_ms"] / state.counters["fts5_build_cpu_ms"];
  state.counters["size_ratio"] = state.counters["ours_MB"] / state.counters["fts5_MB"];

  const auto queries = definition_queries(root, indexable_files(root));
  auto fts = open_fts(fts_db);
  std::size_t ours_top1 = 0, ours_top5 = 0, fts_top1 = 0, fts_top5 = 0, both_top5 = 0;
  std::vector<std::string> missed;
  for (const auto& query : queries) {
    const std::size_t ours = place_of(ours_ranked(root, ours_db, query.name), query.defining);
    const std::size_t peer = place_of(fts_ranked(fts, query.name), query.defining);
    if (std::getenv("VV_IDENTIFIER_BENCH_EACH")) {
      std::fprintf(stderr, "each %s %s ours %zu fts5 %zu\n", query.name.c_str(), query.defining.c_str(), ours, peer);
    }
    ours_top1 += ours == 1;
    ours_top5 += ours >= 1 && ours <= 5;
    fts_top1 += peer == 1;
    fts_top5 += peer >= 1 && peer <= 5;
    if (peer >= 1 && peer <= 5) {
      if (ours >= 1 && ours <= 5) {
        ++both_top5;
      } else if (missed.size() < 12) {
        missed.push_back(query.name + " (" + query.defining + ": ours " + std::to_string(ours) + ", fts5 " +
                         std::to_string(peer) + ")");
      }
    }
  }
  const double n = static_cast<double>(std::max<std::size_t>(1, queries.size()));
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["ours_top1"] = static_cast<double>(ours_top1) / n;
  state.counters["ours_top5"] = static_cast<double>(ours_top5) / n;
  state.counters["fts5_top1"] = static_cast<double>(fts_top1) / n;
  state.counters["fts5_top5"] = static_cast<double>(fts_top5) / n;
  state.counters["ours_top5_where_fts5_top5"] =
      static_cast<double>(both_top5) / static_cast<double>(std::max<std::size_t>(1, fts_top5));
  for (const auto& query : named_queries()) {
    std::error_code error;
    if (!stdfs::exists(root / query.defining, error)) continue;
    std::fprintf(stderr, "%s: \"%s\" -> %s: ours %zu, fts5 %zu\n", root.filename().c_str(), query.name.c_str(),
                 query.defining.c_str(), place_of(ours_ranked(root, ours_db, query.name), query.defining),
                 place_of(fts_ranked(fts, query.name), query.defining));
  }
  for (const auto& line : missed) std::fprintf(stderr, "%s: missed %s\n", root.filename().c_str(), line.c_str());
}

}  // namespace

BENCHMARK(BM_DefiningFileRank)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
