/*
 * Drives the block index commands through a recorded app window and checks their replies, the
 * stored records and the progress events sent to "main". A test first sets the window's workspace
 * root and writes its files, then invokes a command, and waits for a run's closing report before
 * judging the events. The index is a SQLite file, which one test opens directly to make a build
 * fail halfway. Progress is compared as (current, total) pairs, so the order and number of reports
 * matter as well as their content.
 */
#include "workspace_commands/index/block_index_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "code_index/commands/ranking_commands.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace {

namespace stdfs = std::filesystem;
using platform::Json;

// Members are built in the order declared, so both temporary folders exist before start() runs,
// and are destroyed in reverse, so the app goes before the folders it uses.
struct BlockIndexCommandsIntegration : ::testing::Test {
  support::TempHome home{"vv-blocks-home"};
  support::TempDir root{"vv-blocks"};
  support::RecordingApp app = start();

  // Static because it runs while the fixture is still being constructed and must not touch its
  // members. The commands are registered before the table is handed to the app.
  static support::RecordingApp start() {
    auto table = std::make_shared<app_shell::CommandTable>();
    EXPECT_TRUE(
        workspace_commands::index::register_block_index_commands(*table));
    return support::RecordingApp::start(table);
  }

  // Sets the root straight in the registry. The temporary lock lasts until the end of the
  // statement, so the assignment happens under it.
  void open_root() {
    (**app.state->get<app_shell::AppRegistry>()->windows.lock())["main"]
        .workspace_root = root.path();
  }
  // Binary mode keeps newlines and NUL bytes as given, and the stream closes with the statement,
  // so a command called next sees the whole file.
  void write(const std::string &relative, const std::string &content) {
    stdfs::create_directories((root.path() / relative).parent_path());
    std::ofstream(root.path() / relative, std::ios::binary) << content;
  }
  // Call open_root first: the path comes from the window's workspace, and the lookup result is
  // dereferenced directly.
  stdfs::path index_file() {
    return code_index::commands::with_window_workspace(
               *app.state->get<app_shell::AppRegistry>(), "main")
        ->database;
  }
  app_shell::CommandReply call(const std::string &name,
                               Json args = Json::object()) {
    return app.shell->invoke("main", name, std::move(args));
  }
  // The (current, total) pairs of the progress events so far.
  std::vector<std::pair<int, int>> progress() {
    std::vector<std::pair<int, int>> out;
    for (const auto &event : app.shell->events("main")) {
      if (event.name != workspace_commands::index::INDEX_PROGRESS_EVENT)
        continue;
      // The payload holds root, current and total and nothing else, so a new field has to be added
      // here too.
      EXPECT_EQ(event.payload.size(), 3u) << event.payload.dump();
      EXPECT_EQ(event.payload["root"], root.path().string());
      out.emplace_back(event.payload["current"].get<int>(),
                       event.payload["total"].get<int>());
    }
    return out;
  }
  // Waits until `runs` builds of `total` files have sent their last event.
  std::vector<std::pair<int, int>> progress_after_runs(int runs, int total) {
    // At the deadline the events gathered so far are returned, so the caller's checks fail showing
    // what did arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto events = progress();
      // A run is over once current equals total, as in (3, 3). The total to pass is the one in the
      // last report, which can be lower than the one the run began with.
      const auto ends = std::count(events.begin(), events.end(), std::pair{total, total});
      if (ends >= runs || std::chrono::steady_clock::now() >= deadline) return events;
      // Asks for one event more than there are now, of whatever name; the loop then filters and
      // counts again.
      app.shell->wait_for_events("main", app.shell->events("main").size() + 1);
    }
  }
  // One build's events: its first and last report, and between them rising
  // counts of the same total.
  static void expect_one_run(const std::vector<std::pair<int, int>> &run, int total) {
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.front(), std::pair(0, total));
    EXPECT_EQ(run.back(), std::pair(total, total));
    for (std::size_t i = 1; i < run.size(); ++i) {
      EXPECT_LT(run[i - 1].first, run[i].first);
      EXPECT_EQ(run[i].second, total);
    }
  }
  // A file without a record is answered with JSON null, not an error, and gives an empty string
  // here.
  std::string stored_sha(const std::string &path) {
    auto record = call("virelo_load_workspace_file_mise", {{"path", path}});
    EXPECT_TRUE(record) << record.error();
    return record && record->is_object()
               ? (*record)["contentSha256"].get<std::string>()
               : "";
  }
};

TEST_F(BlockIndexCommandsIntegration,
       EveryCommandNeedsAnOpenWorkspaceAndSendsNothingWithout) {
  // The arguments are well formed, so the absent workspace is the only ground for refusal.
  const std::pair<const char *, Json> calls[] = {
      {"virelo_index_workspace_blocks", Json::object()},
      {"virelo_prepare_workspace_index", Json::object()},
      {"virelo_load_workspace_file_mise", {{"path", "a.ts"}}},
      {"virelo_fetch_workspace_blocks_by_ids", {{"ids", Json::array()}}},
      {"virelo_fetch_workspace_blocks_by_paths", {{"paths", {"a.ts"}}}},
  };
  for (const auto &[name, args] : calls) {
    auto reply = call(name, args);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(),
              "Open a workspace folder before running this command.")
        << name;
  }
  EXPECT_TRUE(progress().empty());
}

TEST_F(BlockIndexCommandsIntegration,
       BuildSendsOneEventPerFileThenTheRecordsLoad) {
  open_root();
  write("a.ts", "export const a = 1;\n");
  write("src/b.ts", "export const b = 2;\nexport const c = 3;\n");
  write("src/c.py", "print('c')\n");
  write("node_modules/skip.js", "ignored\n");

  // Before any build: no record, but the lookups already made the cache folder.
  EXPECT_EQ(*call("virelo_load_workspace_file_mise", {{"path", "a.ts"}}),
            Json());
  EXPECT_TRUE(stdfs::is_directory(index_file().parent_path()));

  auto built = call("virelo_index_workspace_blocks");
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, Json());
  // Four files were written but the total is 3, because node_modules is left out.
  expect_one_run(progress_after_runs(1, 3), 3);

  auto record = call("virelo_load_workspace_file_mise", {{"path", "src/b.ts"}});
  ASSERT_TRUE(record && record->is_object())
      << (record ? record->dump() : record.error());
  // The request had no leading slash; the stored path is rooted at the workspace and has one.
  EXPECT_EQ((*record)["path"], "/src/b.ts");
  EXPECT_EQ((*record)["lineCount"], 2);
  EXPECT_EQ((*record)["units"], Json::array());
  EXPECT_TRUE((*record)["mise"].is_object());

  // Blank, outside, absent and skipped paths are all answered with null, so a caller need not
  // treat them as failures.
  for (const std::string path :
       {"", "   ", "/etc/hostname", "missing.ts", "node_modules/skip.js"}) {
    auto none = call("virelo_load_workspace_file_mise", {{"path", path}});
    ASSERT_TRUE(none) << path << ": " << none.error();
    EXPECT_EQ(*none, Json()) << path;
  }
}

// Opening a folder makes its index ready: built once with its progress, and
// after that answered at once from the current index, without a build.
TEST_F(BlockIndexCommandsIntegration, PreparingBuildsOnceThenFindsTheIndexCurrent) {
  open_root();
  write("a.ts", "export const a = 1;\n");
  write("src/b.ts", "export const b = 2;\n");
  write("src/c.py", "print('c')\n");
  auto first = call("virelo_prepare_workspace_index");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Json{{"files", 3}, {"root", root.path().string()}}));
  const auto built = progress_after_runs(1, 3);
  expect_one_run(built, 3);
  auto again = call("virelo_prepare_workspace_index");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["files"], 3);
  // An unchanged event list proves the second call ran no build that reported progress.
  EXPECT_EQ(progress(), built);
}

// A file the walk finds but the index leaves out (here text with a NUL
// byte, read as binary) is not counted as indexed: the build's last report,
// which the chat's "ready" line shows, and the Index panel's count agree.
TEST_F(BlockIndexCommandsIntegration, ABuildEndsOnTheCountOfFilesTheIndexHolds) {
  open_root();
  write("a.ts", "export const a = 1;\n");
  write("b.ts", "export const b = 2;\n");
  // The explicit length is needed: 3 letters, NUL, 3 letters and newline make 8 bytes, while a
  // plain literal would end at the NUL and leave ordinary text.
  write("data.txt", std::string("one\0two\n", 8));
  auto prepared = call("virelo_prepare_workspace_index");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["files"], 2);
  const auto events = progress_after_runs(1, 2);
  ASSERT_FALSE(events.empty());
  // The first report counts the 3 files walked, the last the 2 stored. The total changes within
  // the run, so expect_one_run does not fit here.
  EXPECT_EQ(events.front(), std::pair(0, 3));
  EXPECT_EQ(events.back(), std::pair(2, 2));
}

TEST_F(BlockIndexCommandsIntegration, EmptyWorkspaceSendsTheSingleZeroEvent) {
  open_root();
  ASSERT_TRUE(call("virelo_index_workspace_blocks"));
  // With no files the first and last report coincide, and (0, 0) must not be sent twice.
  EXPECT_EQ(progress_after_runs(1, 0), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(BlockIndexCommandsIntegration,
       FailedBuildStopsItsEventsAndKeepsTheLastCommittedIndex) {
  open_root();
  write("a.ts", "export const a = 1;\n");
  write("b.ts", "export const b = 1;\n");
  ASSERT_TRUE(call("virelo_index_workspace_blocks"));
  const std::string old_sha = stored_sha("a.ts");
  // The third file of the next build cannot be stored.
  {
    // The trigger is part of the database schema, so it also acts on the connection the next build
    // uses. The inner scope closes this connection before that build starts.
    auto db = platform::sqlite::Connection::open(index_file()).value();
    ASSERT_TRUE(db.execute(
        "CREATE TRIGGER refuse_c BEFORE INSERT ON workspace_source_files "
        "WHEN NEW.path = '/c.ts' BEGIN SELECT RAISE(ABORT, 'c.ts refused'); "
        "END"));
  }
  write("a.ts", "export const a = 2;\n");
  write("c.ts", "export const c = 1;\n");
  write("d.ts", "export const d = 1;\n");
  // Marks where the failed build's events will begin. The wait must end before that build is
  // started, or late reports of the first would be counted as its own.
  const auto first_build = progress_after_runs(1, 2).size();

  auto failed = call("virelo_index_workspace_blocks");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("c.ts refused"), std::string::npos)
      << failed.error();
  // The failed build's first report arrives, and none past the two files
  // it stored.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (progress().size() <= first_build && std::chrono::steady_clock::now() < deadline)
    app.shell->wait_for_events("main", app.shell->events("main").size() + 1);
  auto events = progress();
  ASSERT_GT(events.size(), first_build);
  // The total is 4: a.ts and b.ts from before, plus c.ts and d.ts.
  EXPECT_EQ(events[first_build], std::pair(0, 4));
  for (std::size_t i = first_build; i < events.size(); ++i)
    EXPECT_LE(events[i].first, 2);

  // The failed build had a changed a.ts to store, so the old hash shows that its work was undone
  // as a whole, not kept up to the failing file.
  EXPECT_EQ(stored_sha("a.ts"), old_sha);
  EXPECT_EQ(*call("virelo_load_workspace_file_mise", {{"path", "d.ts"}}),
            Json());
}

TEST_F(BlockIndexCommandsIntegration,
       TwoBuildsOfOneWorkspaceRunOneAfterTheOther) {
  open_root();
  for (int i = 0; i < 30; ++i)
    write("f" + std::to_string(i) + ".ts",
          "export const x = " + std::to_string(i) + ";\n");
  // launch::async puts each call on its own thread, so the two builds really compete. Both replies
  // are collected before the events are judged.
  auto first = std::async(std::launch::async, [&] {
    return call("virelo_index_workspace_blocks");
  });
  auto second = std::async(std::launch::async, [&] {
    return call("virelo_index_workspace_blocks");
  });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // Two whole runs, the second begun after the first ended.
  const auto events = progress_after_runs(2, 30);
  // The search skips the first event, itself (0, 30), and so finds the opening report of the
  // second run. Had the runs mixed, at least one of the two slices would fail the check.
  const auto second_start =
      std::find(events.begin() + 1, events.end(), std::pair{0, 30});
  ASSERT_NE(second_start, events.end());
  expect_one_run({events.begin(), second_start}, 30);
  expect_one_run({second_start, events.end()}, 30);
}

// A build of many files sends its first and last report and at most one
// more per spacing of the time it took, not one a file.
TEST_F(BlockIndexCommandsIntegration, ABuildOfManyFilesSendsAFewReportsNotOneAFile) {
  open_root();
  constexpr int FILES = 1500;
  for (int i = 0; i < FILES; ++i)
    write("f" + std::to_string(i) + ".txt", "word " + std::to_string(i) + "\n");
  // The clock runs around the whole call, so the time is never less than the build's own and the
  // limit below stays fair on a slow machine.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("virelo_index_workspace_blocks"));
  const auto took = std::chrono::steady_clock::now() - began;
  const auto events = progress_after_runs(1, FILES);
  expect_one_run(events, FILES);
  // Dividing two durations gives a whole number, rounded down. A build lasting 3.5 spacings gives
  // 3, so at most 5 reports: 3 spaced ones plus the first and the last.
  const auto spacings = took / workspace_commands::index::INDEX_PROGRESS_SPACING;
  EXPECT_LE(events.size(), static_cast<std::size_t>(spacings) + 2) << "build took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(BlockIndexCommandsIntegration,
       BlockFetchesAnswerAnEmptyListAndCheckTheirArguments) {
  open_root();
  // A long list of one repeated id must be accepted just like an empty one.
  std::vector<std::string> many(500, "id");
  for (const auto &[name, key] :
       {std::pair{"virelo_fetch_workspace_blocks_by_ids", "ids"},
        std::pair{"virelo_fetch_workspace_blocks_by_paths", "paths"}}) {
    for (const Json &list : {Json::array(), Json(many)}) {
      auto reply = call(name, {{key, list}});
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, Json::array());
    }
    // One number among the strings rejects the whole list, and the error names the argument at
    // fault.
    auto bad = call(name, {{key, {"a", 1}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find(std::string("invalid args `") + key + "`"),
              std::string::npos)
        << bad.error();
  }
}

} // namespace
