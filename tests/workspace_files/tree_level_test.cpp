#include "workspace_files/tree/tree_level.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "tree_fixture.hpp"
#include "tree_services_fixture.hpp"

namespace {

using namespace workspace_files::tree;
using tree_test::Scratch;

constexpr std::size_t WHOLE = std::numeric_limits<std::size_t>::max();

struct TreeLevelTest : ::testing::Test {
  Scratch home;
  Scratch root;
  tree_test::FixedBrain brain{home.path() / "brain"};
  tree_test::SuffixCodeFiles code_files;
  TreeBuildServices services{brain, code_files};

  TreeLevelPage level(std::string_view folder, std::size_t offset = 0, std::size_t budget = WHOLE) {
    auto page = list_tree_level(root.path(), folder, offset, budget, services);
    EXPECT_TRUE(page) << folder << ": " << (page ? "" : page.error());
    return page ? *page : TreeLevelPage{};
  }
};

// What the whole walk shows of one folder, as a level listing gives it:
// the same entries in the same order, folders without their own.
std::vector<std::string> shown(const std::vector<WorkspaceTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.path + (node.is_directory ? "/" : ""));
  return out;
}

void expect_levels_match_the_walk(TreeLevelTest& test, const std::vector<WorkspaceTreeNode>& walked,
                                  const std::string& folder) {
  const auto page = test.level(folder);
  EXPECT_EQ(shown(page.children), shown(walked)) << folder;
  EXPECT_EQ(page.total, walked.size());
  EXPECT_FALSE(page.next_offset.has_value());
  for (std::size_t i = 0; i < walked.size() && i < page.children.size(); ++i) {
    const auto& node = page.children[i];
    if (walked[i].is_directory && walked[i].path.starts_with("/.WorkspaceBrain")) {
      EXPECT_EQ(node.children, walked[i].children) << "the portal comes whole";
      continue;
    }
    EXPECT_EQ(node.size, walked[i].size) << node.path;
    EXPECT_EQ(node.mtime_ms, walked[i].mtime_ms) << node.path;
    EXPECT_FALSE(node.children.has_value()) << node.path << " is listed when it is opened";
    if (walked[i].is_directory) expect_levels_match_the_walk(test, *walked[i].children, walked[i].path);
  }
}

TEST_F(TreeLevelTest, EveryFolderListsWhatTheWholeWalkShowsOfIt) {
  root.dir("Src/empty");
  root.file("a/one.txt");
  root.file("B.txt");
  root.file("Émile.txt");
  root.file(".env");
  root.file(".github/ci.yml");
  root.file(".DS_Store");
  root.file("node_modules/x.js");
  root.file(".git/HEAD");
  root.file("sub/.gitignore", "*.log\n");
  root.file("sub/a_nested/inner.log");
  root.file("sub/a_nested/inner.txt");
  root.file("sub/z.log");
  root.file("top.log");
  root.file("evil\nname/x.rs", "1\n");
  std::filesystem::create_symlink(root.path() / "B.txt", root.path() / "link.txt");
  std::filesystem::create_symlink(root.path() / "a", root.path() / "linkdir");
  auto data = *brain.data_dir_for_root(root.path());
  std::filesystem::create_directories(data / "skills");
  std::ofstream(data / "skills/deploy.md") << "a\n";

  auto built = build_tree_for_dir(root.path(), "", services);
  ASSERT_TRUE(built) << built.error();
  ASSERT_GT(built->tree.size(), 5u);
  expect_levels_match_the_walk(*this, built->tree, "/");
  EXPECT_EQ(shown(level("").children), shown(built->tree));
}

TEST_F(TreeLevelTest, PagesStayWithinTheBudgetAndTogetherGiveTheWholeFolder) {
  // Names the reply shows escaped take up to four times their bytes.
  for (int i = 0; i < 300; ++i) root.file("wide/f" + std::to_string(1000 + i) + (i % 2 ? ".txt" : "\xff\xfe\xfd\xfc\xfb.txt"));
  root.dir("wide/zfolder");
  const auto whole = level("/wide");
  ASSERT_EQ(whole.total, 301u);

  const std::size_t budget = 4096;
  std::vector<WorkspaceTreeNode> joined;
  std::size_t offset = 0;
  int pages = 0;
  for (;;) {
    const auto page = level("/wide", offset, budget);
    ++pages;
    ASSERT_FALSE(page.children.empty());
    EXPECT_LE(platform::dump_compact(to_json(page)).size(), budget) << "page " << pages;
    EXPECT_EQ(page.total, 301u);
    joined.insert(joined.end(), page.children.begin(), page.children.end());
    if (!page.next_offset) break;
    EXPECT_EQ(*page.next_offset, offset + page.children.size());
    offset = *page.next_offset;
    ASSERT_LT(pages, 301);
  }
  EXPECT_GT(pages, 5);
  EXPECT_EQ(shown(joined), shown(whole.children));

  // An entry larger than the budget still comes, alone, so the folder can be read to its end.
  const auto tiny = level("/wide", 0, 1);
  EXPECT_EQ(tiny.children.size(), 1u);
  EXPECT_EQ(tiny.next_offset, 1u);
  EXPECT_TRUE(level("/wide", 301, budget).children.empty());
}

TEST_F(TreeLevelTest, ReachesNothingOutsideTheShownFolders) {
  Scratch outside;
  outside.file("secret.txt");
  root.file("a/file.txt");
  root.file("node_modules/pkg/index.js");
  root.file("sub/.gitignore", "hidden/\n");
  root.file("sub/hidden/x.txt");
  std::filesystem::create_symlink(outside.path(), root.path() / "out");
  std::filesystem::create_symlink(outside.path(), root.path() / "a/out");
  for (const std::string& folder : std::vector<std::string>{"/..", "/a/..", "/../" + outside.path().filename().string(), "/out", "/a/out",
                                   "/a/file.txt", "/missing", "/node_modules/pkg", "/sub/hidden", "/a/./"}) {
    auto page = list_tree_level(root.path(), folder, 0, WHOLE, services);
    ASSERT_FALSE(page) << folder;
    EXPECT_EQ(page.error(), std::string(NOT_A_TREE_PATH_TEXT) + folder);
  }
  EXPECT_EQ(shown(level("/a/").children), (std::vector<std::string>{"/a/file.txt"}));
}

}  // namespace
