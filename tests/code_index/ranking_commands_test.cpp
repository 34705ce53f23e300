/*
 * Runs the three ranking commands through an app shell and compares their JSON replies and error
 * strings. Each call names the window whose workspace it uses, and that window has no folder until
 * set_root() gives it one. The commands do not build an index, so a test that expects results sets
 * the root, writes files and builds the index first.
 */
#include "code_index/commands/ranking_commands.hpp"

#include <gtest/gtest.h>

#include "code_index/store/build.hpp"
#include "index_fixture.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using code_index_test::Workspace;

struct RankingCommandsIntegration : ::testing::Test {
  support::TempHome home;
  Workspace ws;
  support::RecordingApp app = start();

  static support::RecordingApp start() {
    auto table = std::make_shared<app_shell::CommandTable>();
    EXPECT_TRUE(code_index::commands::register_ranking_commands(*table));
    return support::RecordingApp::start(table);
  }

  void set_root() {
    auto windows = app.state->get<app_shell::AppRegistry>()->windows.lock();
    (**windows)["main"].workspace_root = ws.root;
  }
};

TEST_F(RankingCommandsIntegration, NeedAWorkspace) {
  for (const char* command : {"virelo_largest_code_files", "virelo_likely_relevant_files", "virelo_ranked_files"}) {
    auto reply = app.shell->invoke("main", command, {{"query", "x"}});
    EXPECT_EQ(reply.error(), "Open a workspace folder before running this command.") << command;
  }
  // The window still has no folder here, yet the error is about the argument: arguments are
  // checked before the workspace.
  auto missing = app.shell->invoke("main", "virelo_ranked_files", platform::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("invalid args `query` for command `virelo_ranked_files`"), std::string::npos);
}

TEST_F(RankingCommandsIntegration, RankTheWindowsIndexWithTheirLimits) {
  set_root();
  auto before = app.shell->invoke("main", "virelo_ranked_files", {{"query", "widget"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->dump(), R"({"core":[],"peripheryCount":0,"styles":[]})");

  for (int i = 0; i < 45; ++i) ws.write("w" + std::to_string(i) + ".ts", "const widget = 1;\nconst more = 2;\n");
  // The index has to be built in the database the commands open for this window, so its path comes
  // from the command layer and not from ws.database.
  auto workspace = code_index::commands::with_window_workspace(*app.state->get<app_shell::AppRegistry>(), "main");
  ASSERT_TRUE(workspace) << workspace.error();
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, workspace->database));

  // The commands raise a limit of 0 to 1 and cut 100 to 40; without a limit they use 15 for ranked
  // files and 20 for the largest files.
  struct Case {
    const char* command;
    platform::Json args;
    std::size_t size;
  } cases[] = {
      {"virelo_ranked_files", {{"query", "widget"}}, 15},
      {"virelo_ranked_files", {{"query", "widget"}, {"limit", 0}}, 1},
      {"virelo_ranked_files", {{"query", "widget"}, {"limit", 100}}, 40},
      {"virelo_likely_relevant_files", {{"query", "widget"}, {"limit", 3}}, 3},
      {"virelo_largest_code_files", platform::Json::object(), 20},
      {"virelo_largest_code_files", {{"limit", 0}}, 1},
  };
  for (const auto& c : cases) {
    auto reply = app.shell->invoke("main", c.command, c.args);
    ASSERT_TRUE(reply) << c.command << ": " << reply.error();
    const auto& list = reply->is_array() ? *reply : (*reply)["core"];
    EXPECT_EQ(list.size(), c.size) << c.command << " " << c.args.dump();
  }
  // All 45 files tie at two lines, so the path decides. The size is 18 + 16 = 34 bytes, line
  // breaks included.
  auto largest = app.shell->invoke("main", "virelo_largest_code_files", {{"limit", 1}});
  EXPECT_EQ(largest->dump(), R"([{"lineCount":2,"path":"/w0.ts","size":34}])");
}

}  // namespace
