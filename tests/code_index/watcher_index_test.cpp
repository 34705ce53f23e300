#include "code_index/commands/watcher_index.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <iterator>
#include <optional>
#include <thread>

#include "code_index/store/build.hpp"
#include "code_index/store/reindex.hpp"
#include "code_index/tools/run_tool.hpp"
#include "index_fixture.hpp"
#include "support/folder_chain.hpp"
#include "support/recording_window_shell.hpp"
#include "support/unprivileged_rerun.hpp"
#include "workspace_files/watcher/watcher.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using code_index_test::Workspace;

template <class F>
bool eventually(F&& done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(CodeIndexWatcherIntegration, SavedFilesAreReindexedAndDeletedFoldersRemoved) {
  support::TempHome home;
  Workspace ws;
  auto index = std::make_shared<code_index::commands::WatcherCodeIndex>();
  auto database = index->database_path(ws.root);
  ASSERT_TRUE(database) << database.error();
  ws.database = *database;
  EXPECT_EQ(database->filename(), "workspace-blocks.sqlite");
  EXPECT_TRUE(database->string().starts_with((home.root() / "cache" / "VudovoVeviz" / "WorkspaceBrain").string()));

  ws.write("src/app.ts", "const first = 1;\n");
  ws.write("lib/util.ts", "export const helper = 2;\n");
  ws.write("lib/deep/more.ts", "export const more = 3;\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));

  auto app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  workspace_files::watcher::WatcherServices services;
  services.code_index = index;
  services.timing.batch_quiet = 30ms;
  auto watcher = workspace_files::watcher::create_workspace_watcher(ws.root, app.handle(), services);
  ASSERT_TRUE(watcher) << watcher.error();

  ws.write("src/app.ts", "const renamedSymbol = 1;\n");
  EXPECT_TRUE(eventually([&] { return ws.tf_of("/src/app.ts").contains("renamed"); }));
  EXPECT_FALSE(ws.tf_of("/src/app.ts").contains("first"));

  stdfs::remove_all(ws.root / "lib");
  EXPECT_TRUE(eventually([&] { return ws.paths() == std::vector<std::string>{"/src/app.ts"}; }));
  ws.expect_token_invariant();
  watcher->reset();
}

// The program's index as the watcher drives it, counting the batches it
// built again. Before the first batch that may be built again (the watcher
// holds the root's index lock meanwhile) an agent's query of the folder for
// a file the batch leaves alone is asked on a thread of its own: it must
// answer without waiting for that lock.
class ObservedIndex final : public workspace_files::watcher::WorkspaceCodeIndex {
 public:
  explicit ObservedIndex(std::size_t rebuild_least_paths) : inner_(rebuild_least_paths), least_(rebuild_least_paths) {}

  platform::Result<stdfs::path> database_path(const stdfs::path& root) const override {
    return inner_.database_path(root);
  }
  platform::Result<void> index_workspace_path_inner(const stdfs::path& root, const stdfs::path& database,
                                                    std::string_view relative, bool skip_ignore) const override {
    return inner_.index_workspace_path_inner(root, database, relative, skip_ignore);
  }
  platform::Result<void> remove_workspace_path(const stdfs::path& root, const stdfs::path& database,
                                               std::string_view relative) const override {
    return inner_.remove_workspace_path(root, database, relative);
  }
  platform::Result<std::vector<workspace_files::watcher::ChangeFailure>> apply_changes(
      const stdfs::path& root, const stdfs::path& database,
      std::span<const workspace_files::watcher::PathChange> changes) const override {
    return inner_.apply_changes(root, database, changes);
  }
  platform::Result<bool> rebuild_for_changes(const stdfs::path& root, const stdfs::path& database,
                                             std::span<const workspace_files::watcher::PathChange> changes) const override {
    if (changes.size() >= least_ && !query_) {
      workspace_files::paths::ChatBinding binding;
      binding.chat_id = "thread-1";
      binding.main.folder = root.string();
      // Kept until the test ends: a query stuck on the lock would hold this
      // thread here until it is let go.
      query_ = std::async(std::launch::async, [binding] {
        auto found = code_index::tools::run_tool("workspace.query", {{"query", "gitk"}}, {}, binding);
        return found ? found->observation["paths"].dump() : "failed: " + found.error();
      });
      if (query_->wait_for(5s) == std::future_status::ready) query_answer_ = query_->get();
    }
    auto rebuilt = inner_.rebuild_for_changes(root, database, changes);
    if (rebuilt && *rebuilt) rebuilds_.fetch_add(1);
    return rebuilt;
  }

  platform::Result<std::optional<std::vector<workspace_files::watcher::PathChange>>> changes_since_index(
      const stdfs::path& root, const stdfs::path& database) const override {
    auto changes = inner_.changes_since_index(root, database);
    {
      std::lock_guard lock(found_mutex_);
      if (changes && *changes) found_.push_back((*changes)->size());
    }
    catch_ups_.fetch_add(1);
    return changes;
  }

  int rebuilds() const { return rebuilds_.load(); }
  // How many times the index was compared with the disk, and how many
  // changes each comparison found.
  int catch_ups() const { return catch_ups_.load(); }
  std::vector<std::size_t> found() const {
    std::lock_guard lock(found_mutex_);
    return found_;
  }
  // What the query asked during the first batch that may be built again
  // found; none when it did not answer in time.
  std::optional<std::string> query_answer() const { return query_answer_; }

 private:
  code_index::commands::WatcherCodeIndex inner_;
  std::size_t least_;
  mutable std::atomic<int> rebuilds_{0};
  mutable std::atomic<int> catch_ups_{0};
  mutable std::mutex found_mutex_;
  mutable std::vector<std::size_t> found_;
  mutable std::optional<std::future<std::string>> query_;
  mutable std::optional<std::string> query_answer_;
};

// A watcher over `ws`, its index built first.
struct WatchedIndex {
  support::TempHome home;
  Workspace ws;
  std::shared_ptr<ObservedIndex> index = std::make_shared<ObservedIndex>(code_index::store::REBUILD_LEAST_PATHS);
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::unique_ptr<workspace_files::watcher::WorkspaceWatcher> watcher;

  workspace_files::watcher::WatcherServices services = [] {
    workspace_files::watcher::WatcherServices out;
    out.timing.batch_quiet = 30ms;
    return out;
  }();

  void build() {
    auto database = index->database_path(ws.root);
    ASSERT_TRUE(database) << database.error();
    ws.database = *database;
    ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  }

  // The folder opened again: a watch over the index as it was left.
  void watch() {
    auto database = index->database_path(ws.root);
    ASSERT_TRUE(database) << database.error();
    ws.database = *database;
    services.code_index = index;
    auto created = workspace_files::watcher::create_workspace_watcher(ws.root, app.handle(), services);
    ASSERT_TRUE(created) << created.error();
    watcher = std::move(*created);
  }

  void start() {
    build();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    watch();
  }

  // Every row a fresh build of the folder as it is now holds.
  std::vector<std::string> built_rows() const {
    Workspace fresh;
    fresh.database = fresh.dir.path() / "fresh.sqlite";
    EXPECT_TRUE(code_index::store::run_full_build(ws.root, fresh.database));
    return fresh.all_rows();
  }

  // Waits until the watched index holds the rows a fresh build does; the
  // rows off when it never does.
  std::vector<std::string> rows_off_fresh_build() const {
    const auto expected = built_rows();
    std::vector<std::string> held;
    eventually([&] { return (held = ws.all_rows()) == expected; });
    auto want = expected;
    std::sort(held.begin(), held.end());
    std::sort(want.begin(), want.end());
    std::vector<std::string> off;
    std::set_symmetric_difference(held.begin(), held.end(), want.begin(), want.end(), std::back_inserter(off));
    return off;
  }

  // The paths a fresh build of the folder as it is now holds.
  std::vector<std::string> built_paths() const {
    Workspace fresh;
    fresh.database = fresh.dir.path() / "fresh.sqlite";
    EXPECT_TRUE(code_index::store::run_full_build(ws.root, fresh.database));
    return fresh.paths();
  }

  // The paths of the change events heard so far.
  std::vector<std::string> heard() const {
    app.shell->settle();
    std::vector<std::string> out;
    for (const auto& event : app.shell->events("main")) {
      if (event.name == workspace_files::watcher::DESKTOP_FS_CHANGE_EVENT) out.push_back(event.payload["path"].get<std::string>());
    }
    return out;
  }
};

// The two roads a batch takes into the index: path by path, or, past the
// least size (scaled down here to one path), built again when its files
// hold much of the index's text.
struct CheckoutRoad {
  const char* name;
  std::size_t rebuild_least_paths;
  bool rebuilt;
};

class CodeIndexWatcherCheckout : public testing::TestWithParam<CheckoutRoad> {};

INSTANTIATE_TEST_SUITE_P(Roads, CodeIndexWatcherCheckout,
                         testing::Values(CheckoutRoad{"PathByPath", code_index::store::REBUILD_LEAST_PATHS, false},
                                         CheckoutRoad{"BuiltAgain", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a checkout does in one burst: files go, come and change, the
// .gitignore it brings names a file that went, and a folder link appears.
// The watched index ends with the rows a build of the same folder gives:
// no row of the removed file, none through the link.
TEST_P(CodeIndexWatcherCheckout, ACheckoutLeavesTheRowsAFreshBuildGives) {
  WatchedIndex watched;
  watched.index = std::make_shared<ObservedIndex>(GetParam().rebuild_least_paths);
  Workspace& ws = watched.ws;
  ws.write("git.rc", "resource\n");
  ws.write("keep.c", "int keep;\n");
  ws.write("gitk-git/gitk.tcl", "proc gitk {} {}\n");
  for (int i = 0; i < 40; ++i) ws.write("old/f" + std::to_string(i) + ".c", "int old" + std::to_string(i) + ";\n");
  watched.start();
  ASSERT_FALSE(HasFatalFailure());

  ws.write(".gitignore", "*.rc\n");
  stdfs::remove(ws.root / "git.rc");
  stdfs::remove_all(ws.root / "old");
  // Each new file alone holds more text than the index did, so that any
  // group of changes with one of them in it is built again on that road.
  for (int i = 0; i < 40; ++i) {
    ws.write("new/f" + std::to_string(i) + ".c", "int fresh" + std::to_string(i) + ";\n" + std::string(2048, '\n'));
  }
  ws.write("keep.c", "int kept_changed;\n");
  stdfs::create_directories(ws.root / "subprojects");
  stdfs::create_directory_symlink("../gitk-git", ws.root / "subprojects/gitk");
  ws.write("subprojects/after.c", "int after_link;\n");
  // Names as odd as a disk holds: a backslash, a blank, a byte that is not UTF-8.
  ws.write("odd\\name \xff.c", "int odd_name;\n");

  const auto expected = watched.built_paths();
  ASSERT_NE(std::find(expected.begin(), expected.end(), "/new/f39.c"), expected.end());
  const bool same = eventually([&] { return ws.paths() == expected; });
  const auto watched_paths = ws.paths();
  std::vector<std::string> off;
  std::set_symmetric_difference(watched_paths.begin(), watched_paths.end(), expected.begin(), expected.end(),
                                std::back_inserter(off));
  EXPECT_TRUE(same) << "rows off: " << testing::PrintToString(off);
  EXPECT_TRUE(ws.tf_of("/keep.c").contains("kept_changed"));
  ws.expect_token_invariant();
  watched.watcher.reset();
  // The agent's search, whose tables were read before the batch, finds the
  // changed file by its new words.
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "thread-1";
  binding.main.folder = ws.root.string();
  auto found = code_index::tools::run_tool("workspace.query", {{"query", "kept_changed"}}, {}, binding);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->observation["paths"], platform::Json::array({"/keep.c"}));
  if (GetParam().rebuilt) {
    EXPECT_GE(watched.index->rebuilds(), 1);
    EXPECT_EQ(watched.index->query_answer(), R"(["/gitk-git/gitk.tcl"])");
  } else {
    EXPECT_EQ(watched.index->rebuilds(), 0);
  }
}

// With 200-byte folder names a file 30 folders down has a path past
// PATH_MAX: the build takes it, and a new file and an edit there reach the
// index and the window.
TEST(CodeIndexWatcherIntegration, FilesPastPathMaxAreIndexedAndFollowed) {
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  const std::string name(200, 'd');
  constexpr std::size_t DEPTH = 30;
  support::make_folder_chain(ws.root, name.c_str(), DEPTH);
  support::FolderChainGone chain_gone{ws.root, name.c_str()};
  std::string deep;
  for (std::size_t i = 0; i < DEPTH; ++i) deep += "/" + name;
  ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
  watched.start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(ws.tf_of(deep + "/leaf.rs").empty()) << "the build reads the deep file";

  // Written from the deepest folder's descriptor, as no whole path opens.
  int folder = ::open(ws.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; i < DEPTH && folder >= 0; ++i) {
    const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  ASSERT_GE(folder, 0);
  const auto write_at = [&](const char* file, std::string_view text) {
    const int fd = ::openat(folder, file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  write_at("leaf.rs", "fn edited_deep() {}\n");
  write_at("new.rs", "fn made_deep() {}\n");
  EXPECT_TRUE(eventually([&] { return ws.tf_of(deep + "/new.rs").contains("made_deep"); }));
  EXPECT_TRUE(eventually([&] { return ws.tf_of(deep + "/leaf.rs").contains("edited_deep"); }));
  // The rows may come first by the look at the disk the watch starts with;
  // the batch of the writes tells the window.
  const auto heard_of = [&](const std::string& path) {
    const auto heard = watched.heard();
    return std::find(heard.begin(), heard.end(), path) != heard.end();
  };
  EXPECT_TRUE(eventually([&] { return heard_of(deep + "/new.rs"); }));
  EXPECT_TRUE(eventually([&] { return heard_of(deep + "/leaf.rs"); }));
  watched.watcher.reset();
  ::unlinkat(folder, "new.rs", 0);
  ::close(folder);
}

}  // namespace

namespace {

// What the agent's search of `root` finds for `words`, as the paths' JSON.
std::string searched(const stdfs::path& root, const std::string& words) {
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "thread-1";
  binding.main.folder = root.string();
  auto found = code_index::tools::run_tool("workspace.query", {{"query", words}}, {}, binding);
  return found ? found->observation["paths"].dump() : "failed: " + found.error();
}

}  // namespace

// A name appended to the .gitignore, then the index built again: the file
// leaves the agent's search as it leaves a fresh build.
TEST(CodeIndexBuildAgain, AFileNewlyIgnoredLeavesTheSearch) {
  support::TempHome home;
  Workspace ws;
  auto index = std::make_shared<code_index::commands::WatcherCodeIndex>();
  ws.database = *index->database_path(ws.root);
  ws.write(".gitignore", "*.log");  // no newline at the end, as editors leave it
  ws.write("secret.txt", "zanzibarword here\n");
  ws.write("main.c", "int main;\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  EXPECT_EQ(searched(ws.root, "zanzibarword"), R"(["/secret.txt"])");
  std::ofstream(ws.root / ".gitignore", std::ios::app) << "\nsecret.txt\n";
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  EXPECT_EQ(ws.paths(), (std::vector<std::string>{"/.gitignore", "/main.c"}));
  EXPECT_EQ(searched(ws.root, "zanzibarword"), "[]");
  // Named in the question, it is neither listed nor indexed again; read by
  // its path, it is read, and still not indexed.
  EXPECT_EQ(searched(ws.root, "what is in secret.txt"), R"(["/.gitignore"])");
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "thread-1";
  binding.main.folder = ws.root.string();
  auto read = code_index::tools::run_tool("workspace.read_files", {{"paths", {"secret.txt"}}}, {}, binding);
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(read->observation.dump().find("zanzibarword"), std::string::npos) << read->observation.dump();
  EXPECT_EQ(ws.paths(), (std::vector<std::string>{"/.gitignore", "/main.c"}));
  EXPECT_EQ(searched(ws.root, "zanzibarword"), "[]");
}

// What the disk came to while no watch was there is caught up when the
// folder is opened again: an edit that changed the size, one that kept it,
// a file gone, one new, one the .gitignore now leaves out, one it no
// longer does.
TEST(CodeIndexCatchUp, ChangesMadeWhileClosedAreCaughtUpWhenTheWatchStarts) {
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  ws.write(".gitignore", "*.tmp\nkept-out.c\n");
  ws.write("grows.c", "int small;\n");
  ws.write("same_size.c", "int aaaa;\n");
  ws.write("gone/old.c", "int old;\n");
  ws.write("ignored_later.c", "int zebrafinch;\n");
  ws.write("kept-out.c", "int let_back_in;\n");
  // A name as odd as a disk holds: a backslash, a line break, a byte that is not UTF-8.
  ws.write("odd\\name\n\xff.c", "int odd_before;\n");
  watched.build();
  ASSERT_FALSE(HasFatalFailure());

  ws.write("grows.c", "int much_larger_now_than_before;\n");
  ws.write("same_size.c", "int bbbb;\n");
  // The same size, and a time set back (as a copy that keeps times does):
  // only a time that differs from the row's tells.
  const auto old_time = stdfs::last_write_time(ws.root / "grows.c") - std::chrono::hours(1);
  stdfs::last_write_time(ws.root / "same_size.c", old_time);
  stdfs::remove_all(ws.root / "gone");
  ws.write("new/added.c", "int added_while_closed;\n");
  ws.write("odd\\name\n\xff.c", "int odd_after_closing;\n");
  ws.write(".gitignore", "*.tmp\nignored_later.c\n");

  watched.watch();
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  EXPECT_TRUE(ws.tf_of("/same_size.c").contains("bbbb"));
  EXPECT_EQ(searched(ws.root, "zebrafinch"), "[]");
  EXPECT_EQ(searched(ws.root, "let_back_in"), R"(["/kept-out.c"])");
}

// Opening a folder whose index is current writes nothing to it.
TEST(CodeIndexCatchUp, ACurrentIndexIsLeftAloneWhenTheWatchStarts) {
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  for (int i = 0; i < 30; ++i) ws.write("src/f" + std::to_string(i) + ".c", "int f" + std::to_string(i) + ";\n");
  ws.write("big.bin.txt", std::string(3 << 20, 'x'));  // indexed by its name
  watched.build();
  ASSERT_FALSE(HasFatalFailure());
  ws.audit_writes();
  watched.watch();
  ASSERT_TRUE(eventually([&] { return watched.index->catch_ups() >= 1; }));
  EXPECT_EQ(watched.index->found(), std::vector<std::size_t>{0});
  EXPECT_EQ(ws.audited(), std::vector<std::string>{});
}

// An index written before files' sizes and times were kept gains them and
// keeps its rows; the first watch reads each file once.
TEST(CodeIndexCatchUp, AnIndexFromBeforeTheStampsIsCaughtUpAndKept) {
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  ws.write("a.c", "int a;\n");
  ws.write("b.c", "int b;\n");
  watched.build();
  ASSERT_FALSE(HasFatalFailure());
  {
    auto connection = ws.open();
    ASSERT_TRUE(connection.execute("ALTER TABLE workspace_source_files DROP COLUMN disk_size; "
                                   "ALTER TABLE workspace_source_files DROP COLUMN disk_modified_ns;"));
  }
  ws.write("b.c", "int b_changed;\n");
  watched.watch();
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  ASSERT_TRUE(eventually([&] { return ws.scalar("SELECT COUNT(*) FROM workspace_source_files WHERE disk_size < 0") == "0"; }));
  watched.watcher.reset();
  // Opened again, nothing is left to read.
  watched.index = std::make_shared<ObservedIndex>(code_index::store::REBUILD_LEAST_PATHS);
  watched.watch();
  ASSERT_TRUE(eventually([&] { return watched.index->catch_ups() >= 1; }));
  EXPECT_EQ(watched.index->found(), std::vector<std::size_t>{0});
}

// A build killed while it writes a checkout's files (the program killed,
// the machine off) rolls back; the watch of the folder opened again brings
// the checkout in.
TEST(CodeIndexCatchUp, ABuildKilledMidWayIsCaughtUpWhenTheFolderOpensAgain) {
  support::TempHome home;
  Workspace ws;
  auto index = std::make_shared<ObservedIndex>(code_index::store::REBUILD_LEAST_PATHS);
  ws.database = *index->database_path(ws.root);
  for (int i = 0; i < 300; ++i) ws.write("old/f" + std::to_string(i) + ".c", "int old" + std::to_string(i) + ";\n");
  ws.write("keep.c", "int keep;\n");
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  // The checkout.
  stdfs::remove_all(ws.root / "old");
  for (int i = 0; i < 300; ++i) ws.write("new/f" + std::to_string(i) + ".c", "int fresh" + std::to_string(i) + ";\n");
  ws.write("keep.c", "int keep_changed;\n");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    (void)code_index::store::run_full_build(ws.root, ws.database, [&](std::size_t current, std::size_t total) {
      if (current != total / 2) return;
      const char half = 'h';
      (void)::write(ends[1], &half, 1);
      for (;;) ::pause();
    });
    ::_exit(0);
  }
  ::close(ends[1]);
  char half = 0;
  pollfd readable{ends[0], POLLIN, 0};
  const bool halfway = ::poll(&readable, 1, 60'000) == 1 && ::read(ends[0], &half, 1) == 1;
  ::close(ends[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(halfway) << "the build never came halfway";
  ASSERT_TRUE(WIFSIGNALED(status));
  // Nothing of the killed build was kept.
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_source_files WHERE path LIKE '/new/%'"), "0");

  auto app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  workspace_files::watcher::WatcherServices services;
  services.code_index = index;
  services.timing.batch_quiet = 30ms;
  auto watcher = workspace_files::watcher::create_workspace_watcher(ws.root, app.handle(), services);
  ASSERT_TRUE(watcher) << watcher.error();
  Workspace fresh;
  fresh.database = fresh.dir.path() / "fresh.sqlite";
  ASSERT_TRUE(code_index::store::run_full_build(ws.root, fresh.database));
  EXPECT_TRUE(eventually([&] { return ws.all_rows() == fresh.all_rows(); }));
  EXPECT_EQ(ws.paths(), fresh.paths());
  watcher->reset();
}

// A name appended to a .gitignore, the root's or a folder's, takes the
// file's rows out with the batch that brings the rule, and taking the
// rule out brings them back.
TEST(CodeIndexCatchUp, AnIgnoreFileChangedTakesItsFilesOutAndBack) {
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  ws.write(".gitignore", "*.log");
  ws.write("secret.txt", "zanzibarword\n");
  ws.write("sub/.gitignore", "");
  ws.write("sub/private.c", "int quagmireword;\n");
  ws.write("main.c", "int main;\n");
  watched.start();
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream(ws.root / ".gitignore", std::ios::app) << "\nsecret.txt\n";
  std::ofstream(ws.root / "sub/.gitignore", std::ios::app) << "private.c\n";
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  EXPECT_EQ(searched(ws.root, "zanzibarword"), "[]");
  EXPECT_EQ(searched(ws.root, "quagmireword"), "[]");
  ws.write(".gitignore", "*.log\n");
  ws.write("sub/.gitignore", "");
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  EXPECT_EQ(searched(ws.root, "quagmireword"), R"(["/sub/private.c"])");
}

// Changes the kernel had to drop (its queue overflowed while the watcher
// was held up) reach the index by a look at the whole folder, and the
// window is told to list its tree again.
TEST(CodeIndexCatchUp, AQueueOverflowIsCaughtUpAndTheWindowRefreshes) {
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  ws.write(".gitignore", "junk/\n");
  ws.write("junk/a", "");
  ws.write("junk/b", "");
  for (int i = 0; i < 50; ++i) ws.write("src/f" + std::to_string(i) + ".c", "int before" + std::to_string(i) + ";\n");
  int queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 1'000'000) GTEST_SKIP() << "the kernel's inotify queue is too long to fill here";
  // Kept alive by the reader for as long as it may ask.
  auto held = std::make_shared<std::mutex>();
  std::unique_lock hold(*held);
  watched.services.before_each_read = [held] { std::lock_guard wait(*held); };
  watched.start();
  ASSERT_FALSE(HasFatalFailure());
  {
    // More changes than the kernel queues (16384 by default), none of
    // which it can merge with the one before.
    const int a = ::open((ws.root / "junk/a").c_str(), O_WRONLY | O_CLOEXEC);
    const int b = ::open((ws.root / "junk/b").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int i = 0; i < queued + 1000; ++i) ASSERT_EQ(::write(i % 2 ? b : a, "x", 1), 1);
    ::close(a);
    ::close(b);
  }
  for (int i = 0; i < 50; ++i) ws.write("src/f" + std::to_string(i) + ".c", "int after" + std::to_string(i) + ";\n");
  hold.unlock();
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  EXPECT_TRUE(ws.tf_of("/src/f49.c").contains("after49"));
  EXPECT_TRUE(eventually([&] {
    watched.app.shell->settle();
    for (const auto& event : watched.app.shell->events("main")) {
      if (event.name == workspace_files::watcher::DESKTOP_FS_CHANGE_EVENT && event.payload["action"] == "refresh") {
        return true;
      }
    }
    return false;
  }));
}

// A checkout whose writes last several times the batch cap comes to the
// window batch by batch, and to the index once its writes settle: built
// again once, with the rows a fresh build gives.
TEST(CodeIndexCatchUp, ACheckoutCutByTheBatchCapIsBuiltAgainOnce) {
  WatchedIndex watched;
  watched.index = std::make_shared<ObservedIndex>(1);
  Workspace& ws = watched.ws;
  for (int i = 0; i < 20; ++i) ws.write("old/f" + std::to_string(i) + ".c", "int old" + std::to_string(i) + ";\n");
  // Quiet longer than the cap: only the cap ends a batch while the writes go on.
  watched.services.timing.batch_quiet = 1000ms;
  watched.services.timing.batch_longest = 100ms;
  watched.services.timing.defer_least_paths = 1;
  watched.start();
  ASSERT_FALSE(HasFatalFailure());
  // The look at the disk the watch starts with is done before the checkout.
  ASSERT_TRUE(eventually([&] { return watched.index->catch_ups() >= 1; }));
  stdfs::remove_all(ws.root / "old");
  const auto writes_start = std::chrono::steady_clock::now();
  bool heard_while_writing = false;
  for (int i = 0; i < 200; ++i) {
    ws.write("new/f" + std::to_string(i) + ".c", "int fresh" + std::to_string(i) + ";\n" + std::string(1024, '\n'));
    std::this_thread::sleep_for(3ms);
    if (!heard_while_writing && std::chrono::steady_clock::now() - writes_start > 400ms) {
      heard_while_writing = !watched.heard().empty();
    }
  }
  EXPECT_GT(std::chrono::steady_clock::now() - writes_start, 400ms);
  EXPECT_TRUE(heard_while_writing) << "the window waited for the whole checkout";
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(watched.index->rebuilds(), 1);
}

// Twenty folders made unreadable, and a save half a second later: the save
// is heard and indexed within a batch or two, not after each folder was
// tried again and again; the index then holds what a fresh build gives,
// the twenty folders named as not read; given back, their files return.
TEST(CodeIndexUnreadable, ASaveBesideTwentyUnreadableFoldersIsHeardAtOnce) {
  if (support::needs_unprivileged_rerun()) {
    const auto status = support::rerun_unprivileged("CodeIndexUnreadable.ASaveBesideTwentyUnreadableFoldersIsHeardAtOnce");
    if (!status) GTEST_SKIP() << "root reads every folder, and no child here could give that up";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  WatchedIndex watched;
  Workspace& ws = watched.ws;
  const auto folder = [&](int i) { return ws.root / ("locked" + std::to_string(i)); };
  for (int i = 0; i < 20; ++i) ws.write("locked" + std::to_string(i) + "/f.c", "int locked" + std::to_string(i) + ";\n");
  ws.write("saved.c", "int before;\n");
  watched.start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return watched.index->catch_ups() >= 1; }));
  for (int i = 0; i < 20; ++i) support::lock_away(folder(i));
  std::this_thread::sleep_for(500ms);
  const auto saved_at = std::chrono::steady_clock::now();
  ws.write("saved.c", "int after_the_save;\n");
  EXPECT_TRUE(eventually([&] { return ws.tf_of("/saved.c").contains("after_the_save"); }));
  // The longest batch is 1 s; each folder tried again as before took 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - saved_at, 5s);
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  EXPECT_EQ(ws.scalar("SELECT json_extract(value_json, '$.total') FROM workspace_meta WHERE key = 'folders_not_read'"),
            "20");
  for (int i = 0; i < 20; ++i) support::give_back(folder(i));
  EXPECT_EQ(watched.rows_off_fresh_build(), std::vector<std::string>{});
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_source_files WHERE path LIKE '/locked%'"), "20");
}
