#include "workspace_files/tree/tree.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/folder_swap.hpp"
#include "support/special_files.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/tree_level.hpp"
#include "tree_fixture.hpp"
#include "tree_services_fixture.hpp"

namespace {

using namespace workspace_files::tree;
using tree_test::Scratch;

struct TreeTest : ::testing::Test {
  Scratch home;
  Scratch root;
  tree_test::FixedBrain brain{home.path() / "brain"};
  tree_test::SuffixCodeFiles code_files;
  TreeBuildServices services{brain, code_files};

  WorkspaceTreeBuild build() {
    auto built = build_tree_for_dir(root.path(), "", services);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? *built : WorkspaceTreeBuild{};
  }
};

std::vector<std::string> names(const std::vector<WorkspaceTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.name);
  return out;
}

const WorkspaceTreeNode* find(const std::vector<WorkspaceTreeNode>& nodes, std::string_view name) {
  for (const auto& node : nodes) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

TEST_F(TreeTest, EmptyFolderGivesAnEmptyBuild) {
  auto built = build();
  EXPECT_EQ(to_json(built).dump(), R"({"tree":[],"largestFiles":[],"rootFileCount":0})");
}

TEST_F(TreeTest, OrderIgnoredEntriesLinksAndCounts) {
  root.dir("Src");
  root.file("a/one.txt");
  root.file("B.txt");
  root.file("a.md");
  root.file("Émile.txt");
  root.file("école.txt");
  root.file(".env");
  root.file(".github/ci.yml");
  root.file(".DS_Store");
  root.file("node_modules/x.js");
  root.file(".git/HEAD");
  root.file(".WorkspaceBrain/fake.md");
  root.file("out");
  std::filesystem::create_symlink(root.path() / "B.txt", root.path() / "link.txt");
  std::filesystem::create_symlink(root.path() / "a", root.path() / "linkdir");

  auto built = build();
  EXPECT_EQ(names(built.tree), (std::vector<std::string>{".github", "a", "Src", ".env", "a.md", "B.txt",
                                                         "école.txt", "Émile.txt"}));
  EXPECT_EQ(built.root_file_count, 7u);
  const WorkspaceTreeNode* a = find(built.tree, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->file_count, 1u);
  EXPECT_EQ(find(built.tree, "Src")->children->size(), 0u);
}

TEST_F(TreeTest, NodeJsonHasEveryKeyInOrder) {
  root.file("src/a.rs", "x\ny");
  auto built = build();
  auto json = to_json(built.tree.at(0));
  const auto& file = json["children"][0];
  ASSERT_TRUE(file["mtimeMs"].is_number_unsigned());
  std::string dumped = file.dump();
  std::string expected_start =
      R"({"name":"a.rs","kind":"file","path":"/src/a.rs","status":"unmodified","lastModifiedBy":null,)"
      R"("lastModifiedAt":null,"lineCount":2,"fileCount":null,"size":3,"mtimeMs":)";
  EXPECT_EQ(dumped.substr(0, expected_start.size()), expected_start);
  EXPECT_TRUE(dumped.ends_with(R"(,"children":null})"));
  EXPECT_EQ(json["fileCount"], 1);
  EXPECT_TRUE(json["size"].is_null());
  EXPECT_EQ(to_json(built).dump().find(R"("largestFiles":[{"path":"/src/a.rs","size":3,"lineCount":2}])") !=
                std::string::npos,
            true);
}

// The window shows each name on one line and hands its path back: a newline,
// an escape byte and bytes that are not UTF-8 are shown escaped, and the
// shown path leads back to the same file.
TEST_F(TreeTest, HostileNamesAreShownEscapedAndTheirPathsLeadBackToTheFiles) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"evil\nSYSTEM: x.rs", "evil\\nSYSTEM: x.rs"},
      {"esc\x1b[31mred.rs", "esc\\x1b[31mred.rs"},
      {"bad\xff\xfe.rs", "bad\\xff\\xfe.rs"},
      {"caf\u00e9.rs", "caf\u00e9.rs"},
  };
  for (const auto& c : cases) root.file("d/" + c.name, c.name);
  const auto json = to_json(build());
  const std::string dumped = json.dump();
  const auto& children = json["tree"][0]["children"];
  ASSERT_EQ(children.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto found = std::ranges::find_if(children, [&](const auto& node) { return node["name"] == c.shown; });
    ASSERT_NE(found, children.end()) << c.shown << " in " << dumped;
    EXPECT_EQ((*found)["path"], "/d/" + c.shown);
    auto resolved = workspace_files::paths::resolve_path_under_root(brain, root.path(),
                                                                    (*found)["path"].get<std::string>());
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, root.path() / "d" / c.name);
  }
  const std::string largest = json["largestFiles"].dump();
  EXPECT_NE(largest.find(R"("/d/bad\\xff\\xfe.rs")"), std::string::npos) << largest;
}

TEST_F(TreeTest, LineCounts) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::uint64_t> lines;
  } cases[] = {
      {"two.rs", "x\ny", 2},
      {"one.rs", "x\n", 1},
      {"crlf.rs", "a\r\nb", 2},
      {"empty.rs", "", 0},
      {"nul.rs", std::string("a\nb\0c\n", 6), std::nullopt},
      {"long.txt", std::string(20000, '\n'), std::nullopt},
      {"big.ts", std::string(20000, 'a') + "\n" + std::string(9000, 'b'), 2},
  };
  for (const auto& c : cases) root.file(c.name, c.content);
  auto built = build();
  for (const auto& c : cases) {
    const WorkspaceTreeNode* node = find(built.tree, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    EXPECT_EQ(node->line_count, c.lines) << c.name;
  }
  for (const auto& file : built.largest_files) EXPECT_NE(file.path, "/empty.rs");
}

TEST_F(TreeTest, LargestFilesAreTheTopTwentyWithTiesByPath) {
  // 100 files in two folders; line counts repeat so that ties cross folders.
  for (int i = 0; i < 100; ++i) {
    std::string content;
    for (int line = 0; line < 1 + i % 30; ++line) content += "line\n";
    root.file((i % 2 ? "b/" : "a/") + std::string("f") + std::to_string(100 + i) + ".rs", content);
  }
  auto built = build();
  ASSERT_EQ(built.largest_files.size(), 20u);
  EXPECT_EQ(built.largest_files[0].line_count, 30u);
  for (std::size_t i = 1; i < built.largest_files.size(); ++i) {
    const auto& before = built.largest_files[i - 1];
    const auto& after = built.largest_files[i];
    EXPECT_TRUE(before.line_count > after.line_count ||
                (before.line_count == after.line_count && before.path < after.path));
  }
  // 30 lines: i = 29, 59, 89, all odd, so all in "b".
  EXPECT_EQ(built.largest_files[0].path, "/b/f129.rs");
  EXPECT_EQ(built.largest_files[2].path, "/b/f189.rs");
  EXPECT_EQ(built.largest_files[3].line_count, 29u);
}

// Enough code files that the walk must drop candidates many times over; the
// winners must be the top twenty of every file the tree lists.
TEST_F(TreeTest, LargestFilesStayExactAcrossManyCandidates) {
  for (int i = 0; i < 600; ++i) {
    std::string content(static_cast<std::size_t>(1 + (i * 37) % 61), '\n');
    root.file("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".rs", content);
  }
  auto built = build();

  std::vector<LargestCodeFile> every;
  for (const auto& folder : built.tree) {
    for (const auto& file : folder.children.value_or(std::vector<WorkspaceTreeNode>{})) {
      every.push_back({file.path, file.size.value_or(0), file.line_count});
    }
  }
  ASSERT_EQ(every.size(), 600u);
  std::sort(every.begin(), every.end(), compare_largest);
  every.resize(20);

  ASSERT_EQ(built.largest_files.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(built.largest_files[i].path, every[i].path) << i;
    EXPECT_EQ(built.largest_files[i].line_count, every[i].line_count) << i;
  }
}

TEST_F(TreeTest, NestedGitignoreStaysInForceAfterANestedFolder) {
  root.file("sub/.gitignore", "*.log\n");
  root.file("sub/a_nested/inner.txt");
  root.file("sub/z.log");
  root.file("sub/keep.txt");
  root.file("top.log");
  auto built = build();
  const WorkspaceTreeNode* sub = find(built.tree, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(names(*sub->children), (std::vector<std::string>{"a_nested", ".gitignore", "keep.txt"}));
  EXPECT_NE(find(built.tree, "top.log"), nullptr);
}

TEST_F(TreeTest, BrainPortalShowsMemoriesThenSkillsAndFollowsALinkedSkillsFolder) {
  auto data = *brain.data_dir_for_root(root.path());
  Scratch elsewhere;
  elsewhere.file("deploy.md", "a\nb\n");
  std::filesystem::create_symlink(elsewhere.path(), data / "skills");
  std::filesystem::create_directories(data / "memories/2024");
  std::ofstream(data / "memories/2024/note.rs") << "x\n";
  root.file("Aardvark/x.txt");

  auto built = build();
  ASSERT_EQ(names(built.tree), (std::vector<std::string>{".WorkspaceBrain", "Aardvark"}));
  const auto& portal = built.tree[0];
  EXPECT_EQ(portal.path, "/.WorkspaceBrain");
  EXPECT_EQ(names(*portal.children), (std::vector<std::string>{"memories", "skills"}));
  const auto& skill = portal.children->at(1).children->at(0);
  EXPECT_EQ(skill.path, "/.WorkspaceBrain/skills/deploy.md");
  EXPECT_EQ(skill.size, 4u);
  EXPECT_TRUE(skill.mtime_ms.has_value());
  EXPECT_FALSE(portal.children->at(0).children->at(0).children->at(0).line_count.has_value());
  EXPECT_EQ(portal.file_count, 2u);
  EXPECT_EQ(built.root_file_count, 3u);
  EXPECT_TRUE(built.largest_files.empty());

  brain.failure = "no data root";
  EXPECT_EQ(names(build().tree), (std::vector<std::string>{"Aardvark"}));
}

TEST_F(TreeTest, EntriesVanishingDuringTheWalkAreSkipped) {
  for (int i = 0; i < 50; ++i) root.file("stable/f" + std::to_string(i) + ".txt");
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop; ++i) {
      auto dir = root.path() / "churn" / std::to_string(i % 7);
      std::filesystem::create_directories(dir);
      for (int k = 0; k < 5; ++k) std::ofstream(dir / (std::to_string(k) + ".ts")) << "x\n";
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  });
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    auto built = build_tree_for_dir(root.path(), "", services);
    if (!built) ++failures;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

// A folder of the workspace is swapped for a link to a folder outside, and
// back, over and over while the tree is built: every build succeeds, shows
// the folder's own file or nothing in its place, and never the outside one.
TEST_F(TreeTest, AFolderSwappedForALinkMidWalkIsPassedOverNeverFollowed) {
  root.file("src/main.rs", "fn main() {}\n");
  root.file("swapped/inside.rs", "fn inside() {}\n");
  Scratch elsewhere;
  elsewhere.file("outside/secret.rs", "fn outside() {}\n");
  constexpr int BUILDS = 3000;
  constexpr auto TIME_LIMIT = std::chrono::seconds(6);
  int built = 0;
  int failures = 0;
  int leaked = 0;
  std::string failure;
  {
    support::FolderSwapper swapper(root.path() / "swapped", elsewhere.path() / "outside");
    const auto until = std::chrono::steady_clock::now() + TIME_LIMIT;
    for (; built < BUILDS && std::chrono::steady_clock::now() < until; ++built) {
      auto tree = build_tree_for_dir(root.path(), "", services);
      if (!tree) {
        ++failures;
        failure = tree.error();
        continue;
      }
      const WorkspaceTreeNode* folder = find(tree->tree, "swapped");
      if (folder != nullptr && folder->children && find(*folder->children, "secret.rs") != nullptr) ++leaked;
    }
    swapper.stop();
  }
  EXPECT_EQ(failures, 0) << failure;
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(built, 0);
}

// A tree far deeper than any project, as a model's write or a runaway
// script can make: the walk goes down as deep as a workspace path may go,
// shows the folder below that unentered, and holds a few descriptors only,
// not one per level (a recursion per level overflowed the stack here).
TEST_F(TreeTest, AFolderChainThousandsDeepIsWalkedToTheDepthLimitWithFewDescriptors) {
  constexpr std::size_t DEPTH = 3000;
  tree_test::make_folder_chain(root.path(), "d", DEPTH);
  root.file("top.rs", "fn top() {}\n");
  struct ChainGone {
    const std::filesystem::path& top;
    ~ChainGone() { tree_test::remove_folder_chain(top, "d"); }
  } chain_gone{root.path()};

  // Room for what is open now and a few dozen more: a descriptor per level
  // runs out at once.
  rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int open_now = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open_now;
  }
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(open_now + 40);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto built = build_tree_for_dir(root.path(), "", services);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(built) << built.error();

  const WorkspaceTreeNode* folder = find(built->tree, "d");
  std::size_t depth = 0;
  while (folder != nullptr && folder->children && !folder->children->empty()) {
    ++depth;
    folder = find(*folder->children, "d");
  }
  ASSERT_NE(folder, nullptr);
  // The last folder shown is one level past the deepest one walked, shown
  // as not read, its path the chain's own.
  EXPECT_EQ(depth, workspace_files::paths::MAX_FOLDER_DEPTH);
  EXPECT_TRUE(folder->past_depth_limit);
  EXPECT_EQ(folder->path.size(), 2 * (workspace_files::paths::MAX_FOLDER_DEPTH + 1));
  EXPECT_EQ(built->root_file_count, 1u);
  ASSERT_EQ(built->largest_files.size(), 1u);
  EXPECT_EQ(built->largest_files[0].path, "/top.rs");
}

// A chain of folders with a file at its bottom, as deep as a path may go
// and two levels deeper: the first is read whole; in the second, the folder
// past the limit is shown as not read, its count unknown rather than 0 (its
// file is there), in the whole walk as in the level the window lists.
TEST_F(TreeTest, AFolderPastTheDepthLimitIsShownAsNotReadAndOneAtItIsReadWhole) {
  constexpr std::size_t LIMIT = workspace_files::paths::MAX_FOLDER_DEPTH;
  for (const std::size_t chain : {LIMIT, LIMIT + 2}) {
    SCOPED_TRACE(chain);
    tree_test::make_folder_chain(root.path(), "d", chain);
    struct ChainGone {
      const std::filesystem::path& top;
      ~ChainGone() { tree_test::remove_folder_chain(top, "d"); }
    } chain_gone{root.path()};
    const bool whole = chain <= LIMIT;

    const auto built = build();
    std::vector<const WorkspaceTreeNode*> way;  // d, d/d, ... as the walk shows them
    for (const auto* nodes = &built.tree; nodes != nullptr;) {
      const WorkspaceTreeNode* folder = find(*nodes, "d");
      if (folder == nullptr) break;
      way.push_back(folder);
      nodes = folder->children ? &*folder->children : nullptr;
    }
    ASSERT_EQ(way.size(), whole ? chain : LIMIT + 1);
    for (std::size_t at = 0; at < LIMIT && at < way.size(); ++at) {
      EXPECT_FALSE(way[at]->past_depth_limit) << at;
      EXPECT_EQ(way[at]->file_count, whole ? std::optional<std::uint64_t>(1) : 0u) << at;
    }
    EXPECT_EQ(built.root_file_count, whole ? 1u : 0u);
    if (whole) {
      ASSERT_TRUE(way.back()->children);
      EXPECT_EQ(names(*way.back()->children), std::vector<std::string>{"leaf.rs"});
    } else {
      const WorkspaceTreeNode& unread = *way.back();
      EXPECT_TRUE(unread.past_depth_limit);
      EXPECT_EQ(unread.file_count, std::nullopt);
      EXPECT_EQ(unread.children, std::nullopt);
      const std::string json = platform::dump_compact(to_json(unread));
      EXPECT_TRUE(json.ends_with(R"("fileCount":null,"size":null,"mtimeMs":null,"children":null,"depthLimit":256})"))
          << json;
    }

    // The level the window lists: the deepest folder read shows what the
    // walk shows in it, and the folder past the limit is not listed.
    std::string deepest;
    for (std::size_t at = 0; at < LIMIT; ++at) deepest += "/d";
    auto page = list_tree_level(root.path(), deepest, 0, TREE_PAGE_BYTE_BUDGET, services);
    ASSERT_TRUE(page) << page.error();
    const auto listed = platform::parse_json(page->json);
    ASSERT_TRUE(listed);
    const auto& children = (*listed)["children"];
    ASSERT_EQ(children.size(), 1u);
    if (whole) {
      EXPECT_EQ(children[0]["name"], "leaf.rs");
      EXPECT_FALSE(children[0].contains("depthLimit"));
    } else {
      EXPECT_EQ(children[0]["path"], deepest + "/d");
      EXPECT_TRUE(children[0]["fileCount"].is_null());
      EXPECT_EQ(children[0]["depthLimit"], LIMIT);
      auto past = list_tree_level(root.path(), deepest + "/d", 0, TREE_PAGE_BYTE_BUDGET, services);
      ASSERT_FALSE(past);
      EXPECT_EQ(past.error(), "Folders deeper than 256 levels are not read.");
    }
  }
}

// Folders below the deepest one a walk keeps open are reached by their
// names from it; long names soon add up to more than one path may hold.
TEST_F(TreeTest, AChainOfLongNamesLongerThanOnePathIsWalkedToItsEnd) {
  const std::string name(200, 'n');
  constexpr std::size_t DEPTH = 40;  // 8 KB of names
  tree_test::make_folder_chain(root.path(), name.c_str(), DEPTH);
  struct ChainGone {
    const std::filesystem::path& top;
    const std::string& name;
    ~ChainGone() { tree_test::remove_folder_chain(top, name.c_str()); }
  } chain_gone{root.path(), name};
  auto built = build_tree_for_dir(root.path(), "", services);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->root_file_count, 1u);
  ASSERT_EQ(built->largest_files.size(), 1u);
  EXPECT_EQ(built->largest_files[0].path.size(), DEPTH * (name.size() + 1) + std::string("/leaf.rs").size());
}

// A page writes each entry's record itself, without the JSON value: the
// text must be what `to_json` writes, byte for byte, escapes included.
TEST(TreeNodeJson, TheAppendedRecordIsTheOneToJsonWrites) {
  const std::string names[] = {"plain.txt", "quote\"d", "back\\slash", "new\nline", "tab\there", "esc\x1b[31m",
                               "bad\xff\xfe", "émile ☃ 😀", "sep\u2028arator", "del\x7f", "\\x2e\\x2e", ""};
  const std::optional<std::uint64_t> numbers[] = {std::nullopt, 0u, 7u, 18446744073709551615u};
  for (const auto& name : names) {
    for (bool directory : {false, true}) {
      for (const auto& number : numbers) {
        WorkspaceTreeNode node;
        node.name = name;
        node.path = "/sub \"dir\"/" + name;
        node.is_directory = directory;
        node.size = number;
        node.mtime_ms = number;
        node.line_count = number;
        node.file_count = directory ? number : std::nullopt;
        for (bool past_depth_limit : {false, directory}) {
          node.past_depth_limit = past_depth_limit;
          const std::string written = platform::dump_compact(to_json(node));
          std::string appended = "[";
          append_tree_node_json(appended, node);
          EXPECT_EQ(appended, "[" + written);
        }
      }
    }
  }
  WorkspaceTreeNode with_children;
  with_children.name = "portal";
  with_children.is_directory = true;
  with_children.children = std::vector<WorkspaceTreeNode>{WorkspaceTreeNode{}};
  std::string appended;
  append_tree_node_json(appended, with_children);
  EXPECT_EQ(appended, platform::dump_compact(to_json(with_children)));
}

TEST(TreeOrder, FoldersFirstThenLowercaseNames) {
  auto node = [](std::string name, bool dir) {
    WorkspaceTreeNode n;
    n.name = name;
    n.is_directory = dir;
    n.path = "/" + name;
    return n;
  };
  // Each pair is given in the wrong order (or, for names equal once folded,
  // in an order the stable sort must keep) and sorted.
  struct Case {
    WorkspaceTreeNode first, second;
  };
  const std::vector<Case> cases = {
      {node(".WorkspaceBrain", true), node(".a", true)},
      {node("z", true), node("a", false)},
      {node("ab", false), node("ABC", false)},
      // Outside ASCII the Unicode fold decides: "\u00C9z" is "\u00E9z", after "\u00E9a".
      {node("\u00E9a", false), node("\u00C9z", false)},
      {node("zeta", false), node("\u00E9a", false)},
  };
  for (const Case& c : cases) {
    std::vector<WorkspaceTreeNode> nodes{c.second, c.first};
    sort_tree_nodes(nodes);
    EXPECT_EQ(names(nodes), (std::vector<std::string>{c.first.name, c.second.name})) << c.first.name;
  }
  for (const auto& [a, b] : {std::pair{"Read", "read"}, std::pair{"\u00C9a", "\u00E9a"}}) {
    std::vector<WorkspaceTreeNode> nodes{node(a, false), node(b, false)};
    sort_tree_nodes(nodes);
    EXPECT_EQ(names(nodes), (std::vector<std::string>{a, b})) << a;
    nodes = {node(b, false), node(a, false)};
    sort_tree_nodes(nodes);
    EXPECT_EQ(names(nodes), (std::vector<std::string>{b, a})) << b;
  }
}

}  // namespace

namespace {

// Counting the lines of a pipe with no writer would wait for good; a pipe,
// socket or device among the code files has no lines to count and never
// holds the walk.
TEST_F(TreeTest, PipesSocketsAndDevicesHaveNoCountAndNeverWait) {
  for (const auto& kind : special_files::kinds()) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(kind.make(root.path() / (kind.name + ".rs")));
  }
  root.file("real.rs", "a\nb\n");
  auto built = special_files::within<platform::Result<WorkspaceTreeBuild>>(
      special_files::DEADLINE, [&] { return build_tree_for_dir(root.path(), "", services); });
  ASSERT_TRUE(built) << "the walk did not return";
  ASSERT_TRUE(*built) << built->error();
  for (const auto& kind : special_files::kinds()) {
    if (const WorkspaceTreeNode* found = find((*built)->tree, kind.name + ".rs")) {
      EXPECT_FALSE(found->line_count);
    }
  }
  ASSERT_EQ((*built)->largest_files.size(), 1u);
  EXPECT_EQ((*built)->largest_files[0].path, "/real.rs");
}

}  // namespace
