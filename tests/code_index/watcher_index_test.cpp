#include "code_index/commands/watcher_index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "code_index/store/build.hpp"
#include "index_fixture.hpp"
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

}  // namespace
