/*
 * Writes files as an agent bound to a workspace folder and checks the refusals, the file system,
 * the event sent to the window and the kept originals. The steps share one workspace and build on
 * each other: refused writes come first and must leave no trace, then a new file and an existing
 * one are written, and the closing diff review sums up both.
 */
#include <gtest/gtest.h>

#include "commands_fixture.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace {

using commands_test::CommandsTest;
using workspace_files::writes::write_workspace_file_for_thread;

TEST_F(CommandsTest, TheAgentsWriteKeepsToTheBindingAndThePolicy) {
  auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
  services->lanes = lanes;
  // One object fills both roles, so the single bind call below is seen through either.
  services->bound_folders = lanes;
  services->brain = std::make_shared<commands_test::FixedBrain>(home.root() / "brain");
  services->code_index = index;
  lanes->bind("thread-1", root.path());
  // The user hid one file from the agent and closed another to its edits.
  std::filesystem::create_directories(home.root() / "brain" / ("key-" + root.path().filename().string()));
  // The temporary stream closes at the end of this statement, so the policy is complete on disk
  // before the first write.
  std::ofstream(home.root() / "brain" / ("key-" + root.path().filename().string()) / "ai-file-policy.json")
      << R"({"hiddenPaths":["secret.txt"],"editBlockedPaths":["locked.txt"]})";
  root.file("secret.txt", "s");
  const auto handle = app.handle();
  // The index and the app handle go in as raw pointers, so services and handle must outlive agent.
  const workspace_files::writes::AgentWriteServices agent{*services->lanes, *services->brain,
                                                          {services->code_index.get(), &handle}};

  // A hidden file is reported as missing even though it exists, so the reply does not give it
  // away.
  EXPECT_EQ(write_workspace_file_for_thread(agent, "thread-1", "secret.txt", "x", "bot").error(),
            "File not found.");
  EXPECT_EQ(write_workspace_file_for_thread(agent, "thread-1", "locked.txt", "x", "bot").error(),
            "AI edits are blocked for this path.");
  EXPECT_EQ(write_workspace_file_for_thread(agent, "  ", "a.txt", "x", "bot").error(),
            "Canvas I/O requires an explicit folder path.");
  EXPECT_EQ(root.read("secret.txt"), "s");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "locked.txt"));

  auto written = write_workspace_file_for_thread(agent, "thread-1", "src/new.ts", "a\nb\n", "bot");
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(written->existed);
  EXPECT_EQ(written->diff_stats.added, 2u);
  // Exactly one event after three refusals and one write: the refused writes announced nothing.
  auto events = app.shell->wait_for_events("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["path"], "/src/new.ts");
  EXPECT_EQ(events[0].payload["action"], "add");
  // The window open on the folder keeps what the file held before the
  // agent's first change, for its diff review.
  EXPECT_EQ(originals(), (std::map<std::string, std::string>{{"/src/new.ts", ""}}));
  // Put on disk without the agent, so "before" is the original that the later agent writes must
  // not replace.
  root.file("src/old.ts", "before\n");
  ASSERT_TRUE(write_workspace_file_for_thread(agent, "thread-1", "/src/old.ts", "after\n", "bot"));
  ASSERT_TRUE(write_workspace_file_for_thread(agent, "thread-1", "/src/old.ts", "later\n", "bot"));
  EXPECT_EQ(originals(), (std::map<std::string, std::string>{{"/src/new.ts", ""}, {"/src/old.ts", "before\n"}}));
  // The same file named by its full path is the same review entry.
  ASSERT_TRUE(write_workspace_file_for_thread(agent, "thread-1", (root.path() / "src/./old.ts").string(), "last\n", "bot"));
  EXPECT_EQ(originals(), (std::map<std::string, std::string>{{"/src/new.ts", ""}, {"/src/old.ts", "before\n"}}));
  // Counts run from the kept original to the present text, not over each write: three writes took
  // "before" to "last", which is still one line added and one removed.
  auto review = call("virelo_review_workspace_diffs", platform::Json::object());
  ASSERT_TRUE(review) << review.error();
  EXPECT_EQ(review->get<std::string>(),
            "Workspace Diffs\n- /src/new.ts modified +2 -0\n- /src/old.ts modified +1 -1");
}

}  // namespace
