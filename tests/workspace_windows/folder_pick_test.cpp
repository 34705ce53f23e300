/*
 * Checks how the two folder-picking commands turn a chooser's raw answer into a reply. The answer
 * is trimmed and brought to canonical form, and a path that is missing or not a folder is refused.
 * The commands share these rules but differ on a cancel, which is an error for the workspace pick
 * and null for the chat folder. A scripted chooser in the app's state supplies the answers and
 * records the questions.
 */
#include "workspace_windows/folder_chats/folder_pick.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support/brain_fixture.hpp"
#include "desktop/folder_chooser.hpp"
#include "support/recording_window_shell.hpp"
#include "scripted_chooser.hpp"

namespace {

using brain_test::Json;
namespace fs = std::filesystem;
namespace pick = workspace_windows::folder_chats;

using brain_test::ScriptedChooser;

class FolderPickTest : public brain_test::BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    auto table = std::make_shared<app_shell::CommandTable>();
    ASSERT_TRUE(pick::register_folder_pick_commands(*table));
    app.emplace(support::RecordingApp::start(table));
    app->state->manage<desktop::FolderChooser>(chooser);
    fs::create_directories(root_ / "project");
    // The link gives the project a second spelling, so the tests can tell a resolved path from one
    // that is merely passed through.
    fs::create_symlink(root_ / "project", root_ / "link");
    std::ofstream(root_ / "plain.txt") << "x";
    project = fs::canonical(root_ / "project").string();
  }
  void TearDown() override {
    app->shell->settle();
    app.reset();
    BrainTest::TearDown();
  }

  app_shell::CommandReply call(const std::string& name) { return app->shell->invoke("main", name); }

  std::optional<support::RecordingApp> app;
  std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
  std::string project;
};

TEST_F(FolderPickTest, AChosenFolderComesBackCanonical) {
  for (const auto& chosen : {root_ / "link", root_ / "project" / ".." / "project"}) {
    // The blanks and the tab around the path must go before it is resolved, or the lookup would
    // fail.
    chooser->answer("  " + chosen.string() + "\t");
    auto workspace = call("virelo_pick_workspace_folder");
    ASSERT_TRUE(workspace) << workspace.error();
    EXPECT_EQ(workspace->text(), Json({{"active", false}, {"rootPath", project}}).dump());
    auto folder = call("virelo_pick_folder_path");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->text(), Json(project).dump());
  }
  // Each record joins the asking window's label and the dialog title, and the two commands use
  // different titles.
  EXPECT_EQ(chooser->asked(), (std::vector<std::string>{"main|Open Existing Workspace", "main|Choose folder for this chat",
                                                        "main|Open Existing Workspace", "main|Choose folder for this chat"}));
}

TEST_F(FolderPickTest, ACancelFailsTheWorkspacePickAndAnswersNullForTheChatFolder) {
  chooser->answer(std::nullopt);
  auto workspace = call("virelo_pick_workspace_folder");
  ASSERT_FALSE(workspace);
  // This is the exact text that the open-folder commands recognise as a cancel, so a change here
  // has to be made there too.
  EXPECT_EQ(workspace.error(), "Workspace selection cancelled.");
  auto folder = call("virelo_pick_folder_path");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->text(), "null");
}

TEST_F(FolderPickTest, AFolderThatCannotBeAWorkspaceIsRefusedWithTheCanonicalFormsText) {
  struct Case {
    fs::path chosen;
    std::string error;
  };
  // One path does not exist and the other is a plain file. Each has its own text, and both
  // commands must give the same one.
  for (const auto& c : std::vector<Case>{{root_ / "missing", "Workspace folder does not exist."},
                                         {root_ / "plain.txt", "Workspace root must be a folder."}}) {
    chooser->answer(c.chosen.string());
    for (const char* name : {"virelo_pick_workspace_folder", "virelo_pick_folder_path"}) {
      auto reply = call(name);
      ASSERT_FALSE(reply) << name << " " << c.chosen;
      EXPECT_EQ(reply.error(), c.error) << name;
    }
  }
}

TEST_F(FolderPickTest, WithoutAChooserBothCommandsSaySo) {
  auto table = std::make_shared<app_shell::CommandTable>();
  ASSERT_TRUE(pick::register_folder_pick_commands(*table));
  // A second app is needed because the fixture's own already has a chooser in its state.
  auto bare = support::RecordingApp::start(table);
  for (const char* name : {"virelo_pick_workspace_folder", "virelo_pick_folder_path"}) {
    auto reply = bare.shell->invoke("main", name);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), desktop::NO_CHOOSER_TEXT);
  }
  // The fixture's tear-down settles just its own app, so this one is settled here.
  bare.shell->settle();
}

}  // namespace
