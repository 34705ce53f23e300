#include "workspace_commands/files/diff_review.hpp"

#include <gtest/gtest.h>

#include "commands_fixture.hpp"

namespace {

using commands_test::CommandsTest;
using platform::Json;
using workspace_commands::files::requested_diff_paths;

TEST(RequestedDiffPaths, NormalisesSortsAndDropsRepeats) {
  EXPECT_TRUE(requested_diff_paths(std::nullopt).empty());
  EXPECT_TRUE(requested_diff_paths(Json::array({"a"})).empty());
  EXPECT_EQ(requested_diff_paths(Json{{"path", "src/app.ts"}, {"paths", {"/src/app.ts", "src\\app.ts", 3, "b", " c"}}}),
            (std::vector<std::string>{"/ c", "/b", "/src/app.ts"}));
}

TEST_F(CommandsTest, ReviewListsChangedFilesAndTheRequestedDiffs) {
  auto review = [&](Json args) {
    auto reply = call("virelo_review_workspace_diffs", args);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? reply->get<std::string>() : std::string();
  };
  EXPECT_EQ(review(Json::object()), "Workspace Diffs\nNo current workspace changes.");

  root.file("src/app.ts", "a\nb\nc");
  root.file("same.txt", "s");
  root.file("gone.txt", "g");
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "src/app.ts"}, {"content", "a\nnew\nb\nc"}})));
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "same.txt"}, {"content", "t"}})));
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "same.txt"}, {"content", "s"}})));
  ASSERT_TRUE(call("virelo_delete_file", in_root({{"path", "gone.txt"}})));

  EXPECT_EQ(review(Json::object()), "Workspace Diffs\n- /gone.txt modified +1 -1\n- /src/app.ts modified +1 -0");
  EXPECT_EQ(review({{"args", {{"path", "src\\app.ts"}}}}),
            "Workspace Diffs\n- /src/app.ts modified +1 -0\n\n### /src/app.ts\n```diff\n"
            "--- a/src/app.ts\n+++ b/src/app.ts\n a\n+new\n b\n c\n```");
  EXPECT_EQ(review({{"args", {{"path", " src/app.ts"}}}}), "Workspace Diffs\nNo current workspace changes.");

  // The keys resolve against the window's root; without one there is no review.
  (**app.state->get<app_shell::AppRegistry>()->windows.lock())["main"].workspace_root.reset();
  EXPECT_EQ(call("virelo_review_workspace_diffs", Json::object()).error(),
            "Open a workspace folder before running this command.");
}

// Folders at the top of the workspace named like host folders: their keys
// ("/users/views.py") are the workspace's files, so a write there is listed
// and the review of every other file goes on with it.
TEST_F(CommandsTest, ReviewListsFilesInTopFoldersNamedLikeHostFolders) {
  root.file("src/app.ts", "a");
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "/src/app.ts"}, {"content", "b"}})));
  std::string listed = "Workspace Diffs";
  for (const std::string name : {"etc", "home", "private", "root", "src", "tmp", "users", "var"}) {
    if (name == "src") {
      listed += "\n- /src/app.ts modified +1 -1";
      continue;
    }
    root.file(name + "/views.py", "one\n");
    ASSERT_TRUE(call("virelo_write_file", in_root({{"path", name + "/views.py"}, {"content", "one\ntwo\n"}})));
    listed += "\n- /" + name + "/views.py modified +1 -0";
  }
  auto all = call("virelo_review_workspace_diffs", Json::object());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->get<std::string>(), listed);

  auto one = call("virelo_review_workspace_diffs", {{"args", {{"path", "/users/views.py"}}}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->get<std::string>(),
            "Workspace Diffs\n- /users/views.py modified +1 -0\n\n### /users/views.py\n```diff\n"
            "--- a/users/views.py\n+++ b/users/views.py\n one\n+two\n \n```");
}

// A key is workspace-relative, so a file in a top folder named like a host
// folder stays reviewable after that folder is removed, like any other
// deleted file, and never fails the review of every other file.
TEST_F(CommandsTest, ReviewKeepsGoingAfterAHostNamedTopFolderIsRemoved) {
  root.file("src/app.ts", "a");
  root.file("users/views.py", "one\n");
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "src/app.ts"}, {"content", "b"}})));
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "users/views.py"}, {"content", "one\ntwo\n"}})));
  std::filesystem::remove_all(root.path() / "users");
  auto all = call("virelo_review_workspace_diffs", Json::object());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->get<std::string>(), "Workspace Diffs\n- /src/app.ts modified +1 -1\n- /users/views.py modified +0 -1");
}

}  // namespace
