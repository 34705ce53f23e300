#include "workspace_files/watcher/watcher.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app_shell/window_registry.hpp"
#include "workspace_files/tree/generations.hpp"
#include "support/recording_window_shell.hpp"
#include "support/watch_limit.hpp"
#include "tree_fixture.hpp"
#include "workspace_files/paths/texts.hpp"

namespace {

using namespace app_shell;
using namespace workspace_files::tree;
using namespace workspace_files::watcher;
using namespace std::chrono_literals;
using tree_test::Scratch;

// Records the index calls; paths listed in `failing` never index.
class RecordingCodeIndex : public WorkspaceCodeIndex {
 public:
  platform::Result<std::filesystem::path> database_path(const std::filesystem::path& root) const override {
    return root / ".cache-db";
  }
  platform::Result<void> index_workspace_path_inner(const std::filesystem::path&, const std::filesystem::path&,
                                                    std::string_view relative, bool) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("index " + std::string(relative));
    if (failing_.contains(std::string(relative))) return platform::fail("database is locked");
    return {};
  }
  platform::Result<void> remove_workspace_path(const std::filesystem::path&, const std::filesystem::path&,
                                               std::string_view relative) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("remove " + std::string(relative));
    return {};
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void fail_for(std::string relative) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(relative));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  std::set<std::string> failing_;
};

struct WatcherIntegration : ::testing::Test {
  Scratch root;
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<CommandTable>());
  std::shared_ptr<RecordingCodeIndex> index = std::make_shared<RecordingCodeIndex>();
  platform::time::ManualClock clock;
  workspace_files::attribution::EditAttributionRegistry attribution{clock};
  std::unique_ptr<WorkspaceWatcher> watcher;

  void start(std::chrono::milliseconds batch_quiet = 60ms, std::size_t read_bytes = 64 * 1024,
             std::chrono::milliseconds batch_longest = 1000ms) {
    WatcherServices services;
    services.timing.batch_longest = batch_longest;
    services.read_bytes = read_bytes;
    services.code_index = index;
    services.attribution = &attribution;
    services.timing.batch_quiet = batch_quiet;
    services.timing.retry_step = 1ms;
    services.timing.max_index_attempts = 3;
    auto created = create_workspace_watcher(root.path(), app.handle(), services);
    ASSERT_TRUE(created) << created.error();
    watcher = std::move(*created);
    reset_workspace_tree_generation(root.path());
  }

  // Waits until the root's generation reaches `generation`, then for the
  // events of those batches to be delivered.
  std::vector<platform::Json> events_after(std::uint64_t generation) {
    auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    while (read_workspace_tree_generation(root.path()) < generation && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(read_workspace_tree_generation(root.path()), generation);
    app.shell->settle();
    std::vector<platform::Json> out;
    for (const auto& event : app.shell->events("main")) {
      if (event.name == DESKTOP_FS_CHANGE_EVENT) out.push_back(event.payload);
    }
    return out;
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  }
};

std::vector<std::string> actions(const std::vector<platform::Json>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event["action"].get<std::string>() + " " + event["path"].get<std::string>());
  return out;
}

TEST_F(WatcherIntegration, OneSaveIsOneChangeAndOneGenerationStep) {
  auto file = root.file("a.rs", "one");
  start();
  for (int i = 0; i < 3; ++i) {
    write(file, "save " + std::to_string(i));
    std::this_thread::sleep_for(10ms);  // well inside the quiet time: one batch
  }
  auto events = events_after(2);
  EXPECT_EQ(actions(events), std::vector<std::string>{"change /a.rs"});
  EXPECT_EQ(index->calls(), std::vector<std::string>{"index a.rs"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["rootPath"], root.path().string());
  EXPECT_EQ(events[0]["source"], "desktop");
  EXPECT_TRUE(events[0]["oldPath"].is_null());
  EXPECT_TRUE(events[0]["newPath"].is_null());
}

// A copy of the tree kept under the folder's stamp must not outlive a change
// that already landed: a file a command wrote a moment ago is on disk while
// its batch still waits for quiet. So from the change until its batch is
// reported the folder has no stamp, and after the report a new one.
TEST_F(WatcherIntegration, AChangeNotYetReportedLeavesTheFolderWithoutAStamp) {
  const auto kept = root.file("kept.ts", "one");
  const auto gone = root.file("gone.ts", "two");
  // Far longer than a step and its look take, so no batch is reported between.
  start(500ms);
  struct Step {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Step> steps = {
      {"a new file", [&] { write(root.path() / "new.ts", "three"); }},
      {"a changed file", [&] { write(kept, "one, changed"); }},
      {"a removed file", [&] { std::filesystem::remove(gone); }},
      {"a new folder", [&] { std::filesystem::create_directory(root.path() / "fresh"); }},
      {"a file in the new folder", [&] { write(root.path() / "fresh" / "inner.ts", "four"); }},
  };
  std::optional<std::uint64_t> stamp = watched_tree_stamp(root.path());
  ASSERT_TRUE(stamp);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.make();
    EXPECT_EQ(watched_tree_stamp(root.path()), std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    std::optional<std::uint64_t> reported;
    while (!(reported = watched_tree_stamp(root.path())) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(reported) << "the change was never reported";
    EXPECT_NE(*reported, *stamp);
    stamp = reported;
  }
}

TEST_F(WatcherIntegration, ARenameIsPairedIntoOneEvent) {
  root.file("old.txt", "x");
  start();
  std::filesystem::rename(root.path() / "old.txt", root.path() / "new.txt");
  auto events = events_after(2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "rename");
  EXPECT_EQ(events[0]["path"], "/new.txt");
  EXPECT_EQ(events[0]["oldPath"], "/old.txt");
  EXPECT_EQ(events[0]["newPath"], "/new.txt");
  EXPECT_EQ(index->calls(), (std::vector<std::string>{"remove old.txt", "index new.txt"}));
}

// The events name a file exactly as the tree lists it, so the window finds
// the row: a byte that is not UTF-8 as "\\xff", a backslash doubled, two
// names that differ only in such bytes as two files.
TEST_F(WatcherIntegration, EventsNameFilesAsTheTreeListsThem) {
  start();
  // The adds, renames and unlinks heard so far (a write's "change" aside),
  // once `count` of them are in, however the batches fell.
  const auto heard = [&](std::size_t count) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    while (std::chrono::steady_clock::now() < deadline) {
      app.shell->settle();
      out.clear();
      for (const auto& event : app.shell->events("main")) {
        if (event.name != DESKTOP_FS_CHANGE_EVENT || event.payload["action"] == "change") continue;
        out.push_back(event.payload["action"].get<std::string>() + " " + event.payload["path"].get<std::string>() +
                      " " + event.payload["oldPath"].dump());
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(5ms);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  root.file("bad\xff.c", "x");
  root.file("bad\xfe.c", "x");
  root.file("lit\\xff.c", "x");
  EXPECT_EQ(heard(3), (std::vector<std::string>{"add /bad\\xfe.c null", "add /bad\\xff.c null",
                                                "add /lit\\\\xff.c null"}));
  std::filesystem::rename(root.path() / "bad\xff.c", root.path() / "moved\n.c");
  std::filesystem::remove(root.path() / "lit\\xff.c");
  EXPECT_EQ(heard(5), (std::vector<std::string>{"add /bad\\xfe.c null", "add /bad\\xff.c null",
                                                "add /lit\\\\xff.c null", "rename /moved\\n.c \"/bad\\\\xff.c\"",
                                                "unlink /lit\\\\xff.c null"}));
}

// A read that holds a single event (a name under 16 bytes makes one of 32)
// takes each half of a move on its own, as a loaded machine may: the two are
// still one rename, of a file and of a folder, and a half whose other half
// never comes (a file moved out of the workspace) still counts alone.
TEST_F(WatcherIntegration, AMoveWhoseHalvesComeInTwoReadsIsStillOneRename) {
  constexpr std::size_t ONE_SHORT_EVENT = 48;
  root.file("old.txt", "x");
  root.file("dir/inner.txt", "y");
  Scratch outside;
  root.file("leaves.txt", "z");
  start(60ms, ONE_SHORT_EVENT);
  std::filesystem::rename(root.path() / "old.txt", root.path() / "new.txt");
  EXPECT_EQ(actions(events_after(2)), std::vector<std::string>{"rename /new.txt"});
  std::filesystem::rename(root.path() / "dir", root.path() / "moved");
  EXPECT_EQ(actions(events_after(3)), (std::vector<std::string>{"rename /new.txt", "rename /moved"}));
  write(root.path() / "moved/inner.txt", "edited");
  EXPECT_EQ(actions(events_after(4)).back(), "change /moved/inner.txt");
  std::filesystem::rename(root.path() / "leaves.txt", outside.path() / "leaves.txt");
  EXPECT_EQ(actions(events_after(5)).back(), "change /leaves.txt");
  // An event longer than such a read, a name of the longest a file may
  // have, still comes whole and the watch goes on.
  const std::string longest(255, 'n');
  std::filesystem::rename(root.path() / "new.txt", root.path() / longest);
  EXPECT_EQ(actions(events_after(6)).back(), "rename /" + longest);
  const auto calls = index->calls();
  EXPECT_EQ(calls, (std::vector<std::string>{"remove old.txt", "index new.txt", "remove dir", "index moved",
                                             "index moved/inner.txt", "index leaves.txt", "remove new.txt",
                                             "index " + longest}));
  write(root.path() / "after.txt", "z");
  const auto later = actions(events_after(7));
  EXPECT_NE(std::find(later.begin(), later.end(), "add /after.txt"), later.end());
}

TEST_F(WatcherIntegration, NewFoldersAreWatchedAndTheirContentsReported) {
  start();
  std::filesystem::create_directories(root.path() / "sub/deep");
  write(root.path() / "sub/deep/f.txt", "x");
  auto first = actions(events_after(2));
  EXPECT_NE(std::find(first.begin(), first.end(), "addDir /sub"), first.end());
  EXPECT_NE(std::find(first.begin(), first.end(), "add /sub/deep/f.txt"), first.end());

  write(root.path() / "sub/deep/f.txt", "edited");
  EXPECT_EQ(actions(events_after(3)).back(), "change /sub/deep/f.txt");
}

// A link to a folder is an entry of its own, never a way into the folder it
// names: what changes there is not this workspace's.
TEST_F(WatcherIntegration, ALinkedFolderIsNotWatchedThroughTheLink) {
  Scratch outside;
  std::filesystem::create_directories(root.path() / "real");
  std::filesystem::create_directory_symlink(outside.path(), root.path() / "linked");
  start();
  write(outside.path() / "through-link.txt", "x");
  write(root.path() / "real" / "here.txt", "y");
  const auto seen = actions(events_after(2));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "add /real/here.txt"), seen.end());
  for (const auto& action : seen) EXPECT_EQ(action.find("/linked/"), std::string::npos) << action;
}

TEST_F(WatcherIntegration, ARenameIntoAnIgnoredFolderIsOnlyAChangeOfTheOldPath) {
  root.file(".gitignore", "ignored/\n");
  struct Case {
    const char* what;
    const char* file;
    const char* folder;
  } cases[] = {
      {"a folder the root's .gitignore names, watched: both halves arrive", "a.txt", "ignored"},
      {"a universally ignored folder, never watched: only the old half arrives", "b.txt", "node_modules"},
  };
  for (const auto& c : cases) {
    root.file(c.file, "x");
    root.dir(c.folder);
  }
  start();
  std::uint64_t generation = 1;
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t calls_before = index->calls().size();
    std::filesystem::rename(root.path() / c.file, root.path() / c.folder / c.file);
    auto events = events_after(++generation);
    ASSERT_GE(events.size(), seen);
    std::vector<platform::Json> fresh(events.begin() + static_cast<std::ptrdiff_t>(seen), events.end());
    seen = events.size();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]["action"], "change");
    EXPECT_EQ(fresh[0]["path"], "/" + std::string(c.file));
    EXPECT_TRUE(fresh[0]["oldPath"].is_null());
    EXPECT_TRUE(fresh[0]["newPath"].is_null());
    auto calls = index->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end()),
              std::vector<std::string>{"index " + std::string(c.file)});
  }
}

TEST_F(WatcherIntegration, ARemovedFolderIsUnlinkedAsItIsNoLongerOnDisk) {
  root.file("sub/f.txt", "x");
  start();
  std::filesystem::remove_all(root.path() / "sub");
  EXPECT_EQ(actions(events_after(2)), (std::vector<std::string>{"unlink /sub/f.txt", "unlink /sub"}));
  EXPECT_EQ(index->calls(), (std::vector<std::string>{"remove sub/f.txt", "remove sub"}));
}

// A folder whose rights change is told as a change of that folder, each
// time, so the window lists the folder holding it again: taken away, the
// folder is shown as not read; given back, it is listed again.
TEST_F(WatcherIntegration, AFolderWhoseRightsChangeIsToldAsAChangeOfIt) {
  root.file("shared/f.txt", "x");
  start();
  std::uint64_t generation = 1;
  for (const auto rights : {std::filesystem::perms::owner_all, std::filesystem::perms::none,
                            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                std::filesystem::perms::others_exec}) {
    std::filesystem::permissions(root.path() / "shared", rights);
    EXPECT_EQ(actions(events_after(++generation)).back(), "change /shared");
  }
}

// The watcher follows the folders the file tree reads: a change in the
// deepest one is heard, and nothing in the folder below it, which the tree
// shows as not read.
TEST_F(WatcherIntegration, FoldersAreWatchedDownToTheDepthTheTreeReads) {
  constexpr std::size_t LIMIT = workspace_files::paths::MAX_FOLDER_DEPTH;
  tree_test::make_folder_chain(root.path(), "d", LIMIT + 2);
  std::string deepest;
  for (std::size_t at = 0; at < LIMIT; ++at) deepest += "/d";
  start();
  write(root.path() / (deepest.substr(1) + "/d/past.txt"), "x");
  write(root.path() / (deepest.substr(1) + "/read.txt"), "y");
  const auto seen = actions(events_after(2));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "add " + deepest + "/read.txt"), seen.end());
  for (const auto& action : seen) EXPECT_EQ(action.find("past.txt"), std::string::npos) << action;
}

TEST_F(WatcherIntegration, IgnoredPathsGiveNothingButTheGenerationRises) {
  root.file(".gitignore", "*.log\n");
  start();
  std::filesystem::create_directories(root.path() / "node_modules/pkg");
  write(root.path() / "node_modules/pkg/index.js", "x");
  write(root.path() / "debug.log", "x");
  EXPECT_TRUE(events_after(2).empty());
  EXPECT_TRUE(index->calls().empty());
}

// A log written more often than the quiet time, kept by the ignore files or
// not, holds a save back at most for the longest batch: the save reaches
// the index and the window within 1.5 times that (1.5 s with the program's
// one second), however long the log goes on.
TEST_F(WatcherIntegration, ASaveDuringASteadyLogIsHeardWithinTheLongestBatch) {
  struct Case {
    const char* what;
    const char* log;
  };
  const Case cases[] = {{"a log the ignore files leave out", "dev.log"}, {"a log the index takes", "trace.txt"}};
  root.file(".gitignore", "*.log\n");
  constexpr auto QUIET = 60ms;
  constexpr auto LONGEST = 300ms;
  start(QUIET, 64 * 1024, LONGEST);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = std::string("saved-") + c.log + ".rs";
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      std::ofstream log(root.path() / c.log, std::ios::app);
      // Bounded: a fault shows as a save not heard, never as a test that hangs.
      for (int line = 0; line < 500 && !stop.load(); ++line) {
        log << "line " << line << "\n" << std::flush;
        std::this_thread::sleep_for(QUIET / 3);
      }
    });
    std::this_thread::sleep_for(2 * LONGEST);  // the log's batch is well open
    write(root.path() / saved, "fn saved() {}");
    const auto written = std::chrono::steady_clock::now();
    const auto is_heard = [&] {
      app.shell->settle();
      for (const auto& event : app.shell->events("main")) {
        if (event.name == DESKTOP_FS_CHANGE_EVENT && event.payload["path"] == "/" + saved) return true;
      }
      return false;
    };
    while (!is_heard() && std::chrono::steady_clock::now() - written < support::SHELL_WAIT_GUARD) {
      std::this_thread::sleep_for(5ms);
    }
    const auto took = std::chrono::steady_clock::now() - written;
    const bool log_still_written = !stop.load();
    stop = true;
    trickle.join();
    EXPECT_TRUE(is_heard());
    EXPECT_TRUE(log_still_written);
    EXPECT_LE(took, LONGEST * 3 / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const auto calls = index->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "index " + saved), calls.end());
  }
}

// However many paths a batch holds, the window is sent a bounded number of
// events: past MAX_BATCH_EVENTS one "refresh" of the root, and the index
// still takes every path.
TEST_F(WatcherIntegration, ABatchOfManyChangesIsAnnouncedAsOneRefresh) {
  start(200ms);
  std::uint64_t generation = 1;
  std::size_t already = 0;
  for (const std::size_t folders : {MAX_BATCH_EVENTS, MAX_BATCH_EVENTS + 1}) {
    SCOPED_TRACE(folders);
    const std::string prefix = "made" + std::to_string(folders) + "-";
    for (std::size_t i = 0; i < folders; ++i) std::filesystem::create_directory(root.path() / (prefix + std::to_string(i)));
    auto events = events_after(++generation);
    const std::size_t heard = events.size();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(already, heard)));
    already = heard;
    const auto calls = index->calls();
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(),
                                                     [&](const std::string& call) { return call.starts_with("index " + prefix); })),
              folders);
    if (folders <= MAX_BATCH_EVENTS) {
      EXPECT_EQ(events.size(), folders);
      for (const auto& event : events) EXPECT_EQ(event["action"], "addDir");
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]["action"], REFRESH_ACTION);
      EXPECT_EQ(events[0]["path"], "/");
      EXPECT_EQ(events[0]["rootPath"], root.path().string());
    }
  }
}

// A path the ignore files name now, removed, still loses its rows: a
// checkout may bring the rule and take the file in one go.
TEST_F(WatcherIntegration, ARemovedPathLosesItsRowsThoughIgnoredNow) {
  root.file(".gitignore", "*.rc\n");
  auto gone = root.file("git.rc", "x");
  start();
  std::filesystem::remove(gone);
  EXPECT_TRUE(events_after(2).empty());
  EXPECT_EQ(index->calls(), std::vector<std::string>{"remove git.rc"});
}

// A checkout writes the root's .gitignore together with the files it no
// longer names: those are judged by the new rules, not the ones the batch
// opened with.
TEST_F(WatcherIntegration, FilesWrittenWithANewGitignoreAreJudgedByIt) {
  root.file(".gitignore", "gen/\n");
  std::filesystem::create_directories(root.path() / "gen");
  start();
  write(root.path() / "opens-the-batch.rs", "x");
  std::this_thread::sleep_for(10ms);  // well inside the quiet time: one batch
  write(root.path() / ".gitignore", "*.log\n");
  write(root.path() / "gen/made.rs", "x");
  const auto seen = actions(events_after(2));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "add /gen/made.rs"), seen.end()) << testing::PrintToString(seen);
  const auto calls = index->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "index gen/made.rs"), calls.end());
}

TEST_F(WatcherIntegration, OwnWritesAreSilentInsideTheWindowAndHeardAfterIt) {
  auto file = root.file("agent.rs", "x");
  start();
  attribution.record_edit(root.path(), "agent.rs", workspace_files::attribution::EditWho::Agent);
  write(file, "by the agent");
  EXPECT_TRUE(events_after(2).empty());
  EXPECT_EQ(index->calls(), std::vector<std::string>{"index agent.rs"});  // re-indexed all the same
  EXPECT_EQ(attribution.who_for_path(root.path(), "agent.rs"), workspace_files::attribution::EditWho::Agent);

  clock.advance(2s);
  write(file, "by the user");
  EXPECT_EQ(actions(events_after(3)), std::vector<std::string>{"change /agent.rs"});
  EXPECT_EQ(attribution.who_for_path(root.path(), "agent.rs"), workspace_files::attribution::EditWho::User);
}

TEST_F(WatcherIntegration, AFileThatNeverIndexesDoesNotStallLaterChanges) {
  auto bad = root.file("bad.rs", "x");
  auto good = root.file("good.rs", "x");
  index->fail_for("bad.rs");
  start();
  write(bad, "y");
  auto first = events_after(2);
  EXPECT_EQ(actions(first), std::vector<std::string>{"change /bad.rs"});
  write(good, "y");
  EXPECT_EQ(actions(events_after(3)).back(), "change /good.rs");
  // The failing file is still tried again, apart from the batches, and
  // given up after its last attempt.
  const auto attempts = [&] {
    auto calls = index->calls();
    return std::count(calls.begin(), calls.end(), "index bad.rs");
  };
  for (auto until = std::chrono::steady_clock::now() + 10s; attempts() < 3 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(attempts(), 3);
}

// The events of the root's going, in the order they came.
std::vector<platform::Json> root_gone_events(support::RecordingApp& app) {
  std::vector<platform::Json> out;
  for (const auto& event : app.shell->events("main")) {
    if (event.name == WORKSPACE_ROOT_GONE_EVENT) out.push_back(event.payload);
  }
  return out;
}

TEST_F(WatcherIntegration, ARootDeletedOrMovedAwayIsReportedOnceAndNothingAfterIt) {
  struct Case {
    const char* what;
    bool move;
  } cases[] = {{"deleted with what it holds", false}, {"moved away", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tree_test::Scratch parent;
    const auto folder = parent.dir("project");
    std::ofstream(folder / "a.txt") << "x";
    std::filesystem::create_directories(folder / "sub");
    support::RecordingApp own = support::RecordingApp::start(std::make_shared<CommandTable>());
    WatcherServices services;
    services.timing.batch_quiet = 60ms;
    auto created = create_workspace_watcher(folder, own.handle(), services);
    ASSERT_TRUE(created) << created.error();
    reset_workspace_tree_generation(folder);

    if (c.move) {
      std::filesystem::rename(folder, parent.path() / "elsewhere");
      // Changes inside the moved folder are no longer under the root.
      std::ofstream(parent.path() / "elsewhere/b.txt") << "x";
    } else {
      std::filesystem::remove_all(folder);
    }
    auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    while (root_gone_events(own).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    created->reset();  // drains what is queued
    own.shell->settle();
    const std::vector<platform::Json> once{platform::Json{{"rootPath", folder.string()}}};
    EXPECT_EQ(root_gone_events(own), once);
    std::vector<std::string> after;
    bool gone = false;
    for (const auto& event : own.shell->events("main")) {
      gone |= event.name == WORKSPACE_ROOT_GONE_EVENT;
      if (gone && event.name == DESKTOP_FS_CHANGE_EVENT) after.push_back(event.payload.dump());
    }
    EXPECT_TRUE(after.empty()) << after.front();
  }
}

// Past the system's limit on watches (a few here, in a user namespace of the
// test's own) the folders that could not be watched are known: the root no
// longer counts as followed, so a turn walks it instead of trusting a kept
// tree, and the window is told once, however many folders miss out.
TEST(WatchLimitIntegration, FoldersPastTheLimitAreKnownAndTheWindowIsToldOnce) {
  if (!support::can_limit_inotify_watches()) GTEST_SKIP() << "no user namespace with a watch limit here";
  support::expect_past_watch_limit(3, [] {
    int failures = 0;
    const auto fault = [&](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      ++failures;
    };
    Scratch root;
    for (const char* folder : {"a", "b", "c", "d", "e", "f"}) root.file(std::string(folder) + "/kept.txt");
    support::RecordingApp app = support::RecordingApp::start(std::make_shared<CommandTable>());
    WatcherServices services;
    services.timing.batch_quiet = 30ms;
    auto created = create_workspace_watcher(root.path(), app.handle(), services);
    if (!created) {
      fault("the watcher did not start: " + created.error());
      return failures;
    }
    reset_workspace_tree_generation(root.path());
    const auto told = [&] {
      app.shell->settle();
      std::vector<platform::Json> out;
      for (const auto& event : app.shell->events("main")) {
        if (event.name == WORKSPACE_WATCH_LIMIT_EVENT) out.push_back(event.payload);
      }
      return out;
    };
    const auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    while (told().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);

    // A new folder runs into the same limit, and says nothing new.
    std::filesystem::create_directories(root.path() / "g");
    const std::uint64_t before = read_workspace_tree_generation(root.path());
    while (read_workspace_tree_generation(root.path()) == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const std::vector<platform::Json> once{platform::Json{{"rootPath", root.path().string()}}};
    if (told() != once) fault("told " + platform::Json(told()).dump() + ", not once");
    if (!is_tree_watched(root.path())) fault("the root is not followed at all");
    if (watched_tree_stamp(root.path())) fault("the root has a stamp though folders of it are not watched");
    return failures;
  });
}

TEST(WatcherRootGone, AReportOnlyWhenTheFolderIsNoLongerThere) {
  tree_test::Scratch parent;
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<CommandTable>());
  const auto kept = parent.dir("kept");
  const auto file = parent.file("plain.txt");
  struct Case {
    const char* what;
    std::filesystem::path root;
    bool gone;
  } cases[] = {
      {"a folder still there", kept, false},
      {"a folder never there", parent.path() / "missing", true},
      {"a file where the folder was", file, true},
      {"below a file", file / "inner", true},
  };
  std::vector<platform::Json> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(report_if_root_gone(app.handle(), c.root), c.gone);
    if (c.gone) expected.push_back(platform::Json{{"rootPath", c.root.string()}});
  }
  app.shell->settle();
  EXPECT_EQ(root_gone_events(app), expected);
}

TEST(WatcherPaths, RelativeEventPaths) {
  EXPECT_EQ(workspace_relative_event_path("/w/app", "/w/app/src/a.rs"), "src/a.rs");
  EXPECT_EQ(workspace_relative_event_path("/w/app/", "/w/app/a"), "a");
  EXPECT_EQ(workspace_relative_event_path("/w/app", "/w/app"), std::nullopt);
  EXPECT_EQ(workspace_relative_event_path("/w/app", "/w/application/a"), std::nullopt);
  EXPECT_EQ(workspace_relative_event_path("/w/app", "/elsewhere/a"), std::nullopt);
}

TEST(TreeGenerations, ReadBumpResetAndTheCommand) {
  const std::filesystem::path never = "/generations-test/never";
  EXPECT_EQ(read_workspace_tree_generation(never), 0u);
  reset_workspace_tree_generation("C:\\gen\\root");
  bump_workspace_tree_generation("C:/gen/root");
  EXPECT_EQ(read_workspace_tree_generation("C:\\gen\\root"), 2u);
  EXPECT_EQ(read_workspace_tree_generation("C:/gen/root/"), 0u);

  auto table = std::make_shared<CommandTable>();
  ASSERT_TRUE(register_tree_generation_command(*table));
  auto app = support::RecordingApp::start(table);
  EXPECT_EQ(app.shell->invoke("main", "virelo_workspace_tree_generation").error(),
            "Open a workspace folder before running this command.");
  {
    auto windows = app.state->get<AppRegistry>()->windows.lock();
    (**windows)["main"].workspace_root = std::filesystem::path("C:/gen/root");
  }
  EXPECT_EQ(app.shell->invoke("main", "virelo_workspace_tree_generation"), platform::Json(2));
}

}  // namespace
