#include "code_index/concern/file_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "code_index/concern/bm25.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/reindex.hpp"
#include "index_fixture.hpp"
#include "platform/sqlite/transaction.hpp"

namespace {

using namespace code_index::concern;
using code_index_test::Workspace;

// What a ranking can read of the tables, in a form two readings of the same
// rows give alike: concern rows by path (their order shows nowhere), the
// rowid that token rows name each by, path ranks by path, sources in table order, and the name and stem look-ups as
// the paths they give.
struct Seen {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> concern;
  std::map<std::string, std::int64_t> id_of;
  std::int64_t total_tokens = 0;
  std::map<std::string, std::uint32_t> rank_of;
  std::vector<std::pair<std::string, std::int64_t>> sources;
  std::map<std::string, std::vector<std::string>> by_name;
  std::map<std::string, std::vector<std::string>> by_stem;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const FileTables& tables) {
  Seen out;
  out.total_tokens = tables.total_tokens;
  EXPECT_EQ(tables.concern_by_path.size(), tables.concern_files.size());
  EXPECT_EQ(tables.concern_by_id.size(), tables.concern_files.size());
  EXPECT_EQ(tables.path_rank.size(), tables.concern_files.size());
  for (std::size_t i = 0; i < tables.concern_files.size(); ++i) {
    const ConcernFile& file = tables.concern_files[i];
    out.concern[file.path] = {file.token_count, file.line_count};
    out.rank_of[file.path] = tables.path_rank[i];
    out.id_of[file.path] = file.id;
    auto found = tables.concern_by_path.find(file.path);
    EXPECT_TRUE(found != tables.concern_by_path.end() && found->second == i) << file.path;
    auto by_id = tables.concern_by_id.find(file.id);
    EXPECT_TRUE(by_id != tables.concern_by_id.end() && by_id->second == i) << file.path;
    EXPECT_EQ(tables.path_order.at(tables.path_rank[i]), i) << file.path;
  }
  for (const SourceFile& source : tables.sources) out.sources.emplace_back(source.path, source.line_count);
  const auto paths_of = [&](const auto& by, auto& into) {
    for (const auto& [key, positions] : by) {
      EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << key;
      for (std::uint32_t position : positions) into[key].push_back(tables.sources.at(position).path);
    }
  };
  paths_of(tables.sources_by_name, out.by_name);
  paths_of(tables.sources_by_stem, out.by_stem);
  return out;
}

Seen read_whole(const Workspace& ws) {
  auto connection = ws.open();
  auto tables = read_file_tables(connection);
  EXPECT_TRUE(tables) << tables.error();
  return tables ? seen(**tables) : Seen{};
}

struct Kept {
  Seen tables;
  std::weak_ptr<const FileTables> held;
};

// The kept tables as the next query sees them, and a handle that tells
// whether the same tables are handed out again (nothing else holds them).
Kept kept(const Workspace& ws) {
  Kept out;
  auto done = with_file_tables(ws.database, [&](platform::sqlite::Connection&, const std::shared_ptr<const FileTables>& tables) {
    out.tables = seen(*tables);
    out.held = tables;
    return platform::Result<void>{};
  });
  EXPECT_TRUE(done) << done.error();
  return out;
}

std::vector<LikelyRelevantFile> ranked(const Workspace& ws, const std::string& query, bool whole) {
  auto connection = ws.open();
  std::optional<platform::sqlite::Transaction> transaction;
  // Inside a transaction the ranking reads every row through its own
  // connection instead of the kept tables.
  if (whole) transaction.emplace(std::move(*platform::sqlite::Transaction::begin(connection)));
  auto out = bm25_rank_files(connection, query);
  EXPECT_TRUE(out) << out.error();
  return out ? out->ranked : std::vector<LikelyRelevantFile>{};
}

// Folders and names that collide, so that several files share a name or a
// stem and a query naming one pins several in table order.
const std::vector<std::string> FOLDERS = {"src", "lib", "lib/deep", "docs", ""};
const std::vector<std::string> NAMES = {"alpha.c", "alpha.h", "beta.ts", "gamma.rs", "delta.md", "Alpha.txt"};
const std::vector<std::string> WORDS = {"parse", "config", "strbuf", "alpha", "render", "queue", "token", "walk"};

std::string relative_path(std::mt19937& random) {
  const std::string& folder = FOLDERS[random() % FOLDERS.size()];
  const std::string& name = NAMES[random() % NAMES.size()];
  return folder.empty() ? name : folder + "/" + name;
}

std::string text(std::mt19937& random) {
  std::string out;
  const std::size_t lines = 1 + random() % 6;
  for (std::size_t line = 0; line < lines; ++line) {
    for (std::size_t word = 0; word < 1 + random() % 5; ++word) out += WORDS[random() % WORDS.size()] + " ";
    out += "\n";
  }
  return out;
}

TEST(CodeIndexFileTablesIntegration, KeptTablesTakeInEachChangeAndEqualAWholeRead) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Workspace ws;
    std::vector<std::string> present;
    for (int i = 0; i < 24; ++i) {
      const std::string path = relative_path(random);
      if (std::find(present.begin(), present.end(), path) == present.end()) present.push_back(path);
      ws.write(path, text(random));
    }
    ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
    Kept before = kept(ws);
    ASSERT_EQ(before.tables, read_whole(ws));

    for (int step = 0; step < 40; ++step) {
      const unsigned kind = random() % 4;
      std::string what;
      if (kind == 0 || present.empty()) {  // a new file, or one written again
        const std::string path = relative_path(random);
        ws.write(path, text(random));
        ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, path, false));
        if (std::find(present.begin(), present.end(), path) == present.end()) present.push_back(path);
        what = "write " + path;
      } else {
        const std::size_t pick = random() % present.size();
        const std::string path = present[pick];
        if (kind == 1) {
          ws.write(path, text(random));
          ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, path, false));
          what = "edit " + path;
        } else if (kind == 2) {
          std::filesystem::remove(ws.root / path);
          ASSERT_TRUE(code_index::store::remove_workspace_path(ws.root, ws.database, path));
          present.erase(present.begin() + static_cast<std::ptrdiff_t>(pick));
          what = "delete " + path;
        } else {
          const std::string to = relative_path(random);
          if (to == path) continue;
          std::filesystem::create_directories((ws.root / to).parent_path());
          std::filesystem::rename(ws.root / path, ws.root / to);
          ASSERT_TRUE(code_index::store::remove_workspace_path(ws.root, ws.database, path));
          ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, to, false));
          present.erase(present.begin() + static_cast<std::ptrdiff_t>(pick));
          if (std::find(present.begin(), present.end(), to) == present.end()) present.push_back(to);
          what = "rename " + path + " to " + to;
        }
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      Kept after = kept(ws);
      EXPECT_EQ(after.tables, read_whole(ws));
      // Taken in, not read again: the tables handed out are the ones kept.
      EXPECT_FALSE(before.held.expired());
      before = std::move(after);
      for (const std::string query : {"alpha parse", "config strbuf walk", "beta gamma delta", "Alpha.txt token"}) {
        EXPECT_EQ(ranked(ws, query, false), ranked(ws, query, true)) << query;
      }
    }
  }
}

// Token rows name their file by its concern row's rowid, and a rowid freed
// by the last row is given to the next row written: a file renamed between
// two queries may come back under its old number and a new path, and is
// found under that path.
TEST(CodeIndexFileTablesIntegration, ARenamedFileThatTakesBackItsRowidIsFoundUnderItsNewPath) {
  Workspace ws;
  ws.write("src/a.c", "parse config\n");
  ws.write("src/z.c", "zanzibar walk\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  const std::string id = ws.scalar("SELECT rowid FROM workspace_file_concern WHERE file_path = '/src/z.c'");
  ASSERT_EQ(ranked(ws, "zanzibar", false).size(), 1u);

  std::filesystem::rename(ws.root / "src/z.c", ws.root / "src/b.c");
  ASSERT_TRUE(code_index::store::remove_workspace_path(ws.root, ws.database, "src/z.c"));
  ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, "src/b.c", false));
  ASSERT_EQ(ws.scalar("SELECT rowid FROM workspace_file_concern WHERE file_path = '/src/b.c'"), id);
  EXPECT_EQ(kept(ws).tables, read_whole(ws));
  auto hits = ranked(ws, "zanzibar", false);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/src/b.c");
  EXPECT_EQ(hits, ranked(ws, "zanzibar", true));
}

TEST(CodeIndexFileTablesIntegration, AWriteByAnotherConnectionIsSeenByTheNextQuery) {
  Workspace ws;
  ws.write("src/one.c", "parse config\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  EXPECT_TRUE(ranked(ws, "zanzibar", false).empty());

  ws.write("src/two.c", "zanzibar parse\n");
  ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, "src/two.c", false));
  auto hits = ranked(ws, "zanzibar", false);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/src/two.c");

  ws.write("src/two.c", "parse only\n");
  ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, "src/two.c", false));
  EXPECT_TRUE(ranked(ws, "zanzibar", false).empty());
}

// A file's change is written through the connection queries read by, but
// never waits there for another writer: while some other connection holds
// the write lock the change is tried on a connection of its own, as every
// change was before (which gives up as it always did), and the queries go
// on answering from before it; made again once the lock is let go, the
// change lands and the next query sees it.
TEST(CodeIndexFileTablesIntegration, AChangeThatMeetsAnotherWritersLockHoldsNoQueryUp) {
  Workspace ws;
  ws.write("src/one.c", "parse config\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  EXPECT_TRUE(ranked(ws, "zanzibar", false).empty());

  auto other = ws.open();
  auto holding = platform::sqlite::Transaction::begin(other);
  ASSERT_TRUE(holding);
  ws.write("src/two.c", "zanzibar parse\n");
  std::atomic<bool> ended = false;
  std::thread change([&] {
    (void)code_index::store::index_workspace_path_inner(ws.root, ws.database, "src/two.c", false);
    ended = true;
  });
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(ranked(ws, "zanzibar", false).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(holding->commit());
  change.join();
  EXPECT_TRUE(ended);
  auto again = code_index::store::index_workspace_path_inner(ws.root, ws.database, "src/two.c", false);
  ASSERT_TRUE(again) << again.error();
  auto hits = ranked(ws, "zanzibar", false);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/src/two.c");
}

// Case: what changed between two queries; whether the tables kept before are
// handed out again after it.
struct Between {
  const char* name;
  std::size_t files_changed;
  bool kept;
};

TEST(CodeIndexFileTablesIntegration, ManyChangesOrAnIndexWithoutItsLogAreReadWhole) {
  for (const Between& c : {Between{"one file", 1, true}, Between{"more files than are worth taking in", 80, false}}) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    for (std::size_t i = 0; i < 100; ++i) ws.write("f" + std::to_string(i) + ".c", "parse walk\n");
    ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
    Kept before = kept(ws);
    {
      auto connection = ws.open();
      auto transaction = platform::sqlite::Transaction::begin(connection);
      ASSERT_TRUE(transaction);
      for (std::size_t i = 0; i < c.files_changed; ++i) {
        ASSERT_TRUE(connection.execute("UPDATE workspace_file_concern SET line_count = 7 WHERE file_path = ?1",
                                       "/f" + std::to_string(i) + ".c"));
      }
      ASSERT_TRUE(transaction->commit());
    }
    Kept after = kept(ws);
    EXPECT_EQ(after.tables, read_whole(ws));
    EXPECT_EQ(!before.held.expired(), c.kept);
  }

  // An index written before changes were logged: its tables are read whole
  // after a write, and the first write adds the log for the next ones.
  Workspace ws;
  ws.write("a.c", "parse\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  {
    auto connection = ws.open();
    auto triggers = ws.column("SELECT name FROM sqlite_master WHERE type = 'trigger'");
    ASSERT_FALSE(triggers.empty());
    for (const std::string& trigger : triggers) ASSERT_TRUE(connection.execute("DROP TRIGGER " + trigger));
    ASSERT_TRUE(connection.execute("DROP TABLE workspace_file_changes"));
  }
  Kept before = kept(ws);
  ws.write("b.c", "parse walk\n");
  ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, "b.c", false));
  Kept after = kept(ws);
  EXPECT_EQ(after.tables, read_whole(ws));
  EXPECT_TRUE(before.held.expired());
  EXPECT_EQ(ws.column("SELECT path FROM workspace_file_changes ORDER BY generation"),
            (std::vector<std::string>{"/b.c"}));
  before = std::move(after);
  ws.write("c.c", "walk\n");
  ASSERT_TRUE(code_index::store::index_workspace_path_inner(ws.root, ws.database, "c.c", false));
  EXPECT_EQ(kept(ws).tables, read_whole(ws));
  EXPECT_FALSE(before.held.expired());
}

}  // namespace
