#include "workspace_files/tree/tree_commands.hpp"

#include <gtest/gtest.h>

#include "support/recording_window_shell.hpp"
#include "tree_fixture.hpp"
#include "tree_services_fixture.hpp"

namespace {

using namespace app_shell;
using namespace workspace_files::tree;
using tree_test::Scratch;

struct TreeCommandsTest : ::testing::Test {
  Scratch home;
  Scratch root;
  std::shared_ptr<tree_test::FixedLanes> lanes = std::make_shared<tree_test::FixedLanes>();
  support::RecordingApp app = start();

  support::RecordingApp start() {
    auto services = std::make_shared<FileTreeServices>();
    services->brain = std::make_shared<tree_test::FixedBrain>(home.path() / "brain");
    services->code_files = std::make_shared<tree_test::SuffixCodeFiles>();
    services->lanes = lanes;
    auto table = std::make_shared<CommandTable>();
    EXPECT_TRUE(register_file_tree_commands(*table, services));
    return support::RecordingApp::start(table);
  }

  void set_main_root(std::filesystem::path path) {
    auto windows = app.state->get<AppRegistry>()->windows.lock();
    (**windows)["main"].workspace_root = std::move(path);
  }

  std::vector<std::string> top_names(const platform::Json& build) {
    std::vector<std::string> out;
    for (const auto& node : build["tree"]) out.push_back(node["name"]);
    return out;
  }
};

TEST_F(TreeCommandsTest, BuildFileTreeTakesTheFolderOrTheWindowRoot) {
  Scratch other;
  other.file("named.txt");
  root.file("rooted.txt");

  auto no_root = app.shell->invoke("main", "virelo_build_file_tree");
  EXPECT_EQ(no_root.error(), "Open a workspace folder before running this command.");

  set_main_root(root.path());
  struct Case {
    platform::Json args;
    std::vector<std::string> names;
  } cases[] = {
      {platform::Json::object(), {"rooted.txt"}},
      {{{"folder", "   "}}, {"rooted.txt"}},
      {{{"folder", nullptr}}, {"rooted.txt"}},
      {{{"folder", "  " + other.path().string() + "\t"}}, {"named.txt"}},
  };
  for (const auto& c : cases) {
    auto reply = app.shell->invoke("main", "virelo_build_file_tree", c.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(top_names(*reply), c.names) << c.args.dump();
    EXPECT_EQ((*reply)["rootFileCount"], 1);
  }

  auto file = app.shell->invoke("main", "virelo_build_file_tree", {{"folder", " " + (root.path() / "rooted.txt").string()}});
  EXPECT_EQ(file.error(), "Folder is not a directory: " + (root.path() / "rooted.txt").string());
}

TEST_F(TreeCommandsTest, LaneFileTreeListsEveryBoundFolderInOrder) {
  Scratch first;
  Scratch second;
  first.file("one.txt");
  second.file("two.txt");
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "thread-1";
  binding.main = {root.path().string(), true};
  binding.attached = {{first.path().string(), false}, {second.path().string(), true}};
  lanes->bindings["thread-1"] = binding;
  root.file("main.txt");

  auto reply = app.shell->invoke("main", "virelo_lane_file_tree", {{"threadId", "thread-1"}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 3u);
  EXPECT_EQ((*reply)[0]["folder"], root.path().string());
  EXPECT_EQ((*reply)[1]["isWritable"], false);
  EXPECT_EQ(top_names((*reply)[1]["tree"]), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(top_names((*reply)[2]["tree"]), std::vector<std::string>{"two.txt"});
  // The page gets each record's keys in their declared order, not sorted.
  const std::string text = reply->text();
  EXPECT_TRUE(text.starts_with(R"([{"folder":)")) << text;
  EXPECT_NE(text.find(R"("isWritable":true,"tree":{"tree":[)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(],"largestFiles":[],"rootFileCount":1})"), std::string::npos) << text;

  lanes->bindings["thread-1"].attached[0].folder = (first.path() / "gone").string();
  auto failed = app.shell->invoke("main", "virelo_lane_file_tree", {{"threadId", "thread-1"}});
  EXPECT_EQ(failed.error(), "No such file or directory");

  auto missing = app.shell->invoke("main", "virelo_lane_file_tree");
  EXPECT_EQ(missing.error(), "Tool I/O requires threadId (chat lane bind).");
}

}  // namespace
