#include "code_index/commands/watcher_index.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "code_index/store/build.hpp"
#include "code_index/store/reindex.hpp"
#include "code_index/tools/run_tool.hpp"
#include "index_fixture.hpp"
#include "support/folder_chain.hpp"
#include "support/recording_window_shell.hpp"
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

  int rebuilds() const { return rebuilds_.load(); }
  // What the query asked during the first batch that may be built again
  // found; none when it did not answer in time.
  std::optional<std::string> query_answer() const { return query_answer_; }

 private:
  code_index::commands::WatcherCodeIndex inner_;
  std::size_t least_;
  mutable std::atomic<int> rebuilds_{0};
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

  void start() {
    auto database = index->database_path(ws.root);
    ASSERT_TRUE(database) << database.error();
    ws.database = *database;
    ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
    workspace_files::watcher::WatcherServices services;
    services.code_index = index;
    services.timing.batch_quiet = 30ms;
    auto created = workspace_files::watcher::create_workspace_watcher(ws.root, app.handle(), services);
    ASSERT_TRUE(created) << created.error();
    watcher = std::move(*created);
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
  const auto heard = watched.heard();
  EXPECT_NE(std::find(heard.begin(), heard.end(), deep + "/new.rs"), heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), deep + "/leaf.rs"), heard.end());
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
}
