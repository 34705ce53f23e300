// Brain writes and loads: a live turn stored snapshot by snapshot as it
// grows to 500 events, and the feed of a 10,000-event thread, each next to
// the plain SQLite work it is built on.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>

#include "platform/json.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "brain-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void tool_pair(const std::string& id, int n, std::vector<Json>& events) {
  events.push_back({{"id", id}, {"type", "tool_call"}, {"toolCallId", id}, {"name", "read_file"},
                    {"args", {{"path", "src/file" + std::to_string(n) + ".cpp"}}}});
  Json result = {{"id", id + ":result"}, {"type", "tool_result"}, {"toolCallId", id}, {"status", "done"},
                 {"result", std::string(200, 'r')},
                 {"observation", {{"kind", "read"}, {"paths", {"src/a.cpp", "src/b.cpp"}},
                                  {"files", {{{"path", "src/a.cpp"}, {"contentChars", 120}}}}}}};
  events.push_back(result);
}

// A turn's events: a user message, then assistant text and tool pairs.
std::vector<Json> turn_events(int count, int seed) {
  std::vector<Json> events;
  events.push_back({{"id", "u" + std::to_string(seed)}, {"type", "message"}, {"role", "user"}, {"content", "go"}});
  int n = 0;
  while (static_cast<int>(events.size()) < count) {
    if (n % 3 == 0) {
      events.push_back({{"id", "a" + std::to_string(seed) + "-" + std::to_string(n)}, {"type", "message"},
                        {"role", "assistant"}, {"content", std::string(120, 't')}});
    } else {
      tool_pair("call-" + std::to_string(seed) + "-" + std::to_string(n), n, events);
    }
    ++n;
  }
  events.resize(count);
  return events;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// range(1) = 1: each call says that the events stored before it are
// unchanged, as the turn loop's checkpoints do; 0: every event is compared.
void BM_UpsertTurnEventByEvent(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  const bool vouched = state.range(1) != 0;
  const auto all = turn_events(events, 0);
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    const fs::path db = folder.path() / "workspace-history.sqlite";
    Json turn = {{"id", "turn-1"}, {"userMessage", "go"}, {"rawEvents", Json::array()}};
    state.ResumeTiming();
    std::vector<double> call_ms;
    std::vector<double> call_cpu_ms;
    call_ms.reserve(events);
    call_cpu_ms.reserve(events);
    for (int i = 0; i < events; ++i) {
      turn["rawEvents"].push_back(all[i]);
      const double cpu_started = thread_cpu_ms();
      const auto started = std::chrono::steady_clock::now();
      const workspace_brain::UnchangedTurnPrefix unchanged{vouched ? static_cast<std::size_t>(i) : 0, 0};
      if (!workspace_brain::upsert_turn(db, "thread-1", turn, platform::time::system_clock(), unchanged)) {
        throw std::runtime_error("upsert failed");
      }
      call_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      call_cpu_ms.push_back(thread_cpu_ms() - cpu_started);
    }
    // Means of the first and of the last fifty calls, wall and CPU: a
    // writer that rewrites the whole turn shows a last figure that grows
    // with the turn. The wall figures carry the disk's syncs and so the
    // noise of a shared machine; the CPU figures show the growth alone.
    const auto mean_of = [](const std::vector<double>& ms, bool last) {
      const std::size_t n = std::min<std::size_t>(50, ms.size());
      const std::size_t from = last ? ms.size() - n : 0;
      double sum = 0;
      for (std::size_t i = from; i < from + n; ++i) sum += ms[i];
      return n == 0 ? 0.0 : sum / static_cast<double>(n);
    };
    state.counters["first50_ms"] = mean_of(call_ms, false);
    state.counters["last50_ms"] = mean_of(call_ms, true);
    state.counters["first50_cpu_ms"] = mean_of(call_cpu_ms, false);
    state.counters["last50_cpu_ms"] = mean_of(call_cpu_ms, true);
  }
  state.counters["upserts"] = events;
}
BENCHMARK(BM_UpsertTurnEventByEvent)->Args({500, 0})->Args({2000, 0})->Args({500, 1})->Args({2000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

// Baseline: one autocommitted single-row INSERT per event on an open
// connection, the least a durable event-by-event write can cost.
void BM_PlainInsertPerEvent(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    auto connection = platform::sqlite::Connection::open(folder.path() / "plain.sqlite").value();
    (void)connection.execute("CREATE TABLE e (id TEXT PRIMARY KEY, turn_id TEXT, idx INTEGER, body TEXT)");
    state.ResumeTiming();
    for (int i = 0; i < events; ++i) {
      (void)connection.execute("INSERT INTO e VALUES (?, 'turn-1', ?, ?)", "e" + std::to_string(i), i,
                               std::string(200, 'r'));
    }
  }
}
BENCHMARK(BM_PlainInsertPerEvent)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// What every brain operation pays before its own work: an open of a file
// already in the current shape, which writes the shape marker again.
void BM_OpenCurrentFile(benchmark::State& state) {
  const int opens = static_cast<int>(state.range(0));
  TempFolder folder;
  const fs::path db = folder.path() / "workspace-history.sqlite";
  (void)workspace_brain::open(db).value();
  for (auto _ : state) {
    for (int i = 0; i < opens; ++i) benchmark::DoNotOptimize(workspace_brain::open(db).value());
  }
}
BENCHMARK(BM_OpenCurrentFile)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// The shape marker's write alone, committed as the open commits it.
void BM_ShapeMarkerWrite(benchmark::State& state) {
  const int writes = static_cast<int>(state.range(0));
  TempFolder folder;
  auto connection = workspace_brain::open(folder.path() / "workspace-history.sqlite").value();
  for (auto _ : state) {
    for (int i = 0; i < writes; ++i) {
      (void)connection.execute("INSERT OR REPLACE INTO meta (key, value_json) VALUES (?, ?)",
                               "desktopWorkspaceBrainShapeVersion", "2");
    }
  }
}
BENCHMARK(BM_ShapeMarkerWrite)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

class FeedFixture {
 public:
  explicit FeedFixture(int events) : db_(folder_.path() / "workspace-history.sqlite") { fill(db_, events); }
  const fs::path& db() const { return db_; }

  // The thread's events in turns of 100, written as the chat writes them;
  // every turn but the last is finished.
  static void fill(const fs::path& db, int events) {
    constexpr int TURN_EVENTS = 100;
    Json thread = {{"id", "thread-1"}, {"turns", Json::array()}};
    for (int t = 0; t * TURN_EVENTS < events; ++t) {
      Json turn = {{"id", "turn-" + std::to_string(t)}, {"rawEvents", turn_events(TURN_EVENTS, t)},
                   {"tokenUsage", {{"prompt", 100}, {"completion", 20}}}};
      if ((t + 1) * TURN_EVENTS < events) turn["completedAt"] = "2026-01-01T00:00:00Z";
      thread["turns"].push_back(std::move(turn));
    }
    if (!workspace_brain::upsert_thread(db, {thread, std::nullopt, std::nullopt})) {
      throw std::runtime_error("save failed");
    }
  }

 private:
  TempFolder folder_;
  fs::path db_;
};

void BM_LoadFeed(benchmark::State& state) {
  FeedFixture fixture(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto feed = workspace_brain::load_feed(fixture.db(), "thread-1");
    if (!feed) throw std::runtime_error(feed.error());
    bytes = feed->size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadFeed)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: one hand-written join of the thread's events to their turns,
// every column read, no view, no JSON. The turn's rowid in the order lets
// the engine walk the turns' index without sorting, as the feed's own scan
// does; without it the engine sorts each turn's rows.
std::size_t join_events(platform::sqlite::Connection& connection) {
  auto statement = connection
                       .query("SELECT e.*, t.turn_index, t.token_usage_json FROM raw_events e "
                              "JOIN turns t ON t.id = e.turn_id WHERE t.thread_id = ? "
                              "ORDER BY t.turn_index, t.rowid, e.event_index",
                              "thread-1")
                       .value();
  std::size_t rows = 0;
  (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
    for (int c = 0; c < row.column_count(); ++c) {
      if (c == 4 || c == 17) {
        benchmark::DoNotOptimize(row.column_optional_int64(c));
      } else {
        benchmark::DoNotOptimize(row.column_optional_text(c));
      }
    }
    ++rows;
  });
  return rows;
}

std::size_t hand_written_join(const fs::path& db) {
  auto connection = platform::sqlite::Connection::open(db).value();
  return join_events(connection);
}

// Baseline with every row the feed is built from: the join above, then on
// the same connection the observation rows and their path and file lists
// of the thread's turns, each table read once in the turns' order with the
// columns the feed shows. The number of leading text columns of each query
// is given; the rest are whole numbers, but for the files' last.
std::size_t hand_written_join_with_observations(const fs::path& db) {
  auto connection = platform::sqlite::Connection::open(db).value();
  std::size_t rows = join_events(connection);
  struct Query {
    const char* columns;
    const char* table;
    const char* relations;
    int texts;
  };
  const Query queries[] = {
      {"o.*", "raw_event_observations", "", 20},
      {"o.storage_id, o.relation, o.path", "raw_event_observation_paths", " AND o.relation IN ('paths', 'queries')",
       3},
      {"o.storage_id, o.relation, o.path, o.block_id, o.operation, o.mode, o.status, o.content_hash, "
       "o.content_chars, o.replacement_chars, o.old_content_chars, o.disk_diff",
       "raw_event_observation_files", " AND o.relation IN ('files', 'edits', 'completed_changes')", 8},
  };
  for (const Query& query : queries) {
    auto statement = connection
                         .query(std::string("SELECT ") + query.columns + " FROM turns t JOIN " + query.table +
                                    " o ON o.storage_id >= t.id || ':' AND o.storage_id < t.id || ';' "
                                    "WHERE t.thread_id = ?" + query.relations +
                                    " ORDER BY t.turn_index, t.rowid, o.storage_id",
                                "thread-1")
                         .value();
    (void)statement.for_each_row([&](const platform::sqlite::Statement& row) {
      const int columns = row.column_count();
      for (int c = 0; c < columns; ++c) {
        if (c < query.texts || (query.texts == 8 && c == columns - 1)) {
          benchmark::DoNotOptimize(row.column_optional_text(c));
        } else {
          benchmark::DoNotOptimize(row.column_optional_int64(c));
        }
      }
      ++rows;
    });
  }
  return rows;
}

void BM_HandWrittenJoin(benchmark::State& state) {
  FeedFixture fixture(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) rows = hand_written_join(fixture.db());
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HandWrittenJoin)->Arg(10000)->Unit(benchmark::kMillisecond);

// Forgets the feed items the loads kept, so that the next load renders every
// turn again, as the first load of a chat does. A build without kept items
// has nothing to forget.
void forget_kept_feed_items(const fs::path& db) {
  auto connection = platform::sqlite::Connection::open(db).value();
  (void)connection.execute("DELETE FROM feed_turn_items");
}

// The bytes the kept items take in the file.
double kept_feed_item_bytes(const fs::path& db) {
  auto connection = platform::sqlite::Connection::open(db).value();
  auto statement = connection.query("SELECT IFNULL(SUM(length(CAST(items AS BLOB))), 0) FROM feed_turn_items");
  if (!statement || !statement->step().value_or(false)) return 0;
  return static_cast<double>(statement->column_int64(0).value_or(0));
}

// The feed load against the join of its rows, over the same file, one after
// the other in every iteration so that both see the same load on a shared
// machine: feed_ms / join_ms is the figure to hold down at every size. The
// join reads the events alone; the feed also shows their observations, so
// the join that reads those tables too is timed beside it
// (ratio_with_observations).
//
// feed_ms is the load of a chat opened before, its finished turns' items
// kept (the steady state); cold_feed_ms the first load, which renders every
// turn and keeps their items (cold_ratio, cold_ratio_with_observations).
void BM_LoadFeedAgainstJoin(benchmark::State& state) {
  FeedFixture fixture(static_cast<int>(state.range(0)));
  const auto load = [&] {
    // The feed is freed inside the timing: that is part of what a load
    // costs its caller.
    auto feed = workspace_brain::load_feed(fixture.db(), "thread-1");
    if (!feed) throw std::runtime_error(feed.error());
    benchmark::DoNotOptimize(feed->size());
  };
  const auto file_before = static_cast<double>(fs::file_size(fixture.db()));
  load();
  const double kept_bytes = kept_feed_item_bytes(fixture.db());
  const double file_growth = static_cast<double>(fs::file_size(fixture.db())) - file_before;
  double feed_ms = 0;
  double cold_feed_ms = 0;
  double join_ms = 0;
  double full_join_ms = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    load();
    const auto loaded = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hand_written_join(fixture.db()));
    const auto joined = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hand_written_join_with_observations(fixture.db()));
    const auto fully_joined = std::chrono::steady_clock::now();
    state.PauseTiming();
    forget_kept_feed_items(fixture.db());
    state.ResumeTiming();
    const auto cold_started = std::chrono::steady_clock::now();
    load();
    const auto cold_loaded = std::chrono::steady_clock::now();
    feed_ms += std::chrono::duration<double, std::milli>(loaded - started).count();
    join_ms += std::chrono::duration<double, std::milli>(joined - loaded).count();
    full_join_ms += std::chrono::duration<double, std::milli>(fully_joined - joined).count();
    cold_feed_ms += std::chrono::duration<double, std::milli>(cold_loaded - cold_started).count();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["feed_ms"] = feed_ms / runs;
  state.counters["join_ms"] = join_ms / runs;
  state.counters["ratio"] = join_ms > 0 ? feed_ms / join_ms : 0;
  state.counters["full_join_ms"] = full_join_ms / runs;
  state.counters["ratio_with_observations"] = full_join_ms > 0 ? feed_ms / full_join_ms : 0;
  state.counters["cold_feed_ms"] = cold_feed_ms / runs;
  state.counters["cold_ratio"] = join_ms > 0 ? cold_feed_ms / join_ms : 0;
  state.counters["cold_ratio_with_observations"] = full_join_ms > 0 ? cold_feed_ms / full_join_ms : 0;
  state.counters["kept_bytes_per_1k_events"] = kept_bytes * 1000.0 / static_cast<double>(state.range(0));
  state.counters["file_growth_per_1k_events"] = file_growth * 1000.0 / static_cast<double>(state.range(0));
  state.counters["file_bytes_per_1k_events_unkept"] = file_before * 1000.0 / static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadFeedAgainstJoin)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same two loads, 20 of each, over a file named by
// VUDOVOVEVIZ_BENCH_FEED_DB (written with a 10,000-event thread first when
// it does not exist), so that each can be timed as a whole process against
// the other without the cost of writing the thread.
const fs::path* named_feed_file() {
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    const char* named = std::getenv("VUDOVOVEVIZ_BENCH_FEED_DB");
    if (named == nullptr || *named == '\0') return std::nullopt;
    if (!fs::exists(named)) FeedFixture::fill(named, 10000);
    return fs::path(named);
  }();
  return path ? &*path : nullptr;
}

void BM_LoadFeedOfFile(benchmark::State& state) {
  const fs::path* db = named_feed_file();
  if (db == nullptr) return state.SkipWithError("VUDOVOVEVIZ_BENCH_FEED_DB is not set");
  for (auto _ : state) {
    auto feed = workspace_brain::load_feed(*db, "thread-1");
    if (!feed) throw std::runtime_error(feed.error());
    benchmark::DoNotOptimize(feed->size());
  }
}
BENCHMARK(BM_LoadFeedOfFile)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HandWrittenJoinOfFile(benchmark::State& state) {
  const fs::path* db = named_feed_file();
  if (db == nullptr) return state.SkipWithError("VUDOVOVEVIZ_BENCH_FEED_DB is not set");
  for (auto _ : state) benchmark::DoNotOptimize(hand_written_join(*db));
}
BENCHMARK(BM_HandWrittenJoinOfFile)->Unit(benchmark::kMillisecond)->Iterations(20);

// The whole thread document: header, turns, events and their observations
// with one query per table for the whole thread.
void BM_LoadThread(benchmark::State& state) {
  FeedFixture fixture(static_cast<int>(state.range(0)));
  std::size_t turns = 0;
  for (auto _ : state) {
    auto thread = workspace_brain::load_thread(fixture.db(), "thread-1");
    if (!thread || !*thread) throw std::runtime_error("load failed");
    turns = (**thread)["turns"].size();
  }
  state.counters["turns"] = static_cast<double>(turns);
}
BENCHMARK(BM_LoadThread)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
