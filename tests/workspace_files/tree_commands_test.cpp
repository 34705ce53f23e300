#include "workspace_files/tree/tree_commands.hpp"
#include "workspace_files/tree/tree_level.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "workspace_files/watcher/watcher.hpp"
#include "support/recording_window_shell.hpp"
#include "tree_fixture.hpp"
#include "tree_services_fixture.hpp"

namespace {

using namespace app_shell;
using namespace workspace_files::tree;
using tree_test::Scratch;

// Members are initialised in the order they are declared, and start() reads home and lanes, so app
// must stay below them. A test can still change lanes after the start, because the services share
// the same object.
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

  // Replaces the root in the running app's own window registry, so the next command invoked for
  // "main" sees it.
  void set_main_root(std::filesystem::path path) {
    auto windows = app.state->get<AppRegistry>()->windows.lock();
    (**windows)["main"].workspace_root = std::move(path);
  }

  // Takes only the first level of a build reply, in reply order, so a comparison with the result
  // also checks the order.
  std::vector<std::string> top_names(const platform::Json& build) {
    std::vector<std::string> out;
    for (const auto& node : build["tree"]) out.push_back(node["name"]);
    return out;
  }
};

// A missing, null or blank folder falls back to the window root, and a given one is trimmed. The
// two folders hold differently named files, so the names in the reply tell which one was read.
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
  // The message carries the trimmed path, without the blank that was sent in front of it.
  EXPECT_EQ(file.error(), "Folder is not a directory: " + (root.path() / "rooted.txt").string());
}

// The reply is an array with the main folder first and the attached ones after it in binding
// order. Each record carries its folder, its writable flag and its own tree.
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
  // Checked before the elements are indexed below.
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

  // One attached folder that cannot be read fails the whole command; the two readable folders are
  // not returned as a partial reply.
  lanes->bindings["thread-1"].attached[0].folder = (first.path() / "gone").string();
  auto failed = app.shell->invoke("main", "virelo_lane_file_tree", {{"threadId", "thread-1"}});
  EXPECT_EQ(failed.error(), "No such file or directory");

  auto missing = app.shell->invoke("main", "virelo_lane_file_tree");
  EXPECT_EQ(missing.error(), "Tool I/O requires threadId (chat lane bind).");
}

TEST_F(TreeCommandsTest, FileTreeLevelListsOneFolderOfTheWindowRootAPageAtATime) {
  auto no_root = app.shell->invoke("main", "virelo_file_tree_level");
  EXPECT_EQ(no_root.error(), "Open a workspace folder before running this command.");

  set_main_root(root.path());
  root.file("top.txt");
  // Starting at 10000 keeps each number at five digits, so the 3000 names have equal length and
  // the listing is long enough to need several pages.
  for (int i = 0; i < 3000; ++i) root.file("wide/entry_with_a_longish_name_" + std::to_string(10000 + i) + ".txt");

  auto top = app.shell->invoke("main", "virelo_file_tree_level");
  ASSERT_TRUE(top) << top.error();
  // Folders come unlisted (children null), in the whole tree's record form.
  EXPECT_TRUE(top->text().starts_with(
      R"({"children":[{"name":"wide","kind":"directory","path":"/wide","status":"unmodified",)"
      R"("lastModifiedBy":null,"lastModifiedAt":null,"lineCount":null,"fileCount":null,"size":null,)"
      R"("mtimeMs":null,"children":null},{"name":"top.txt",)"))
      << top->text();
  EXPECT_EQ((*top)["nextOffset"], nullptr);
  EXPECT_EQ((*top)["total"], 2);

  // A folder past the byte budget comes in pages, each far below the size
  // that stalls the window, and the pages add up to the folder.
  std::size_t seen = 0;
  // The first page starts at 0 and each reply gives the offset of the next one. A null offset ends
  // the loop, as in the small top listing above, which fits in one page.
  platform::Json offset = 0;
  int pages = 0;
  while (!offset.is_null()) {
    auto page = app.shell->invoke("main", "virelo_file_tree_level", {{"path", "/wide"}, {"offset", offset}});
    ASSERT_TRUE(page) << page.error();
    // The budget covers the whole reply text, with its wrapper keys, not just the children.
    EXPECT_LE(page->text().size(), TREE_PAGE_BYTE_BUDGET);
    EXPECT_EQ((*page)["total"], 3000);
    seen += (*page)["children"].size();
    offset = (*page)["nextOffset"];
    // Ends the test if the offset never becomes null, where the loop would otherwise run forever.
    ASSERT_LT(++pages, 100);
  }
  EXPECT_GT(pages, 1);
  EXPECT_EQ(seen, 3000u);

  // "/wide/.." would resolve to the root itself, inside the workspace, but it is refused all the
  // same.
  auto outside = app.shell->invoke("main", "virelo_file_tree_level", {{"path", "/wide/.."}});
  EXPECT_EQ(outside.error(), "Not a folder of the workspace: /wide/..");
}

// An escaped ".." or "/" decodes to a way out of the folder; the listing
// must refuse it rather than show the folder beside the workspace.
TEST_F(TreeCommandsTest, FileTreeLevelRefusesEscapedWaysOutOfTheWorkspace) {
  // The workspace is a child of the scratch folder and "beside" is its real neighbour, so a path
  // that climbs out would find something to list. A refusal therefore cannot come from a missing
  // target.
  Scratch parent;
  const auto workspace = parent.path() / "project";
  std::filesystem::create_directories(workspace / "sub");
  std::filesystem::create_directories(parent.path() / "beside");
  std::ofstream(parent.path() / "beside" / "secret.txt") << "outside";
  std::ofstream(workspace / "inside.txt") << "inside";
  // This folder's name holds real backslashes, while the next one holds a real line break. They
  // are the targets of the second loop: the first is found by its literal name, the second through
  // the escape "\n".
  std::filesystem::create_directories(workspace / "literal\\x2e\\x2e");
  std::filesystem::create_directories(workspace / "a\nb");
  set_main_root(workspace);

  for (const char* path : {"\\x2e\\x2e", "/\\x2e\\x2e", "\\x2e\\x2e\\x2fbeside", "/\\x2e\\x2e/beside",
                           "/sub/\\x2e\\x2e/\\x2e\\x2e", "/\\x2e", "/sub\\x2f..\\x2f..", "/\\x2f",
                           "/\\x2e\\x2e\\x2f\\x2e\\x2e", "/\\u002e\\u002e", "/sub\\x00"}) {
    auto listing = app.shell->invoke("main", "virelo_file_tree_level", {{"path", path}});
    ASSERT_FALSE(listing) << path << " listed " << listing->text();
    // The error repeats the path as it was sent, still escaped.
    EXPECT_EQ(listing.error(), std::string("Not a folder of the workspace: ") + path);
  }

  // Names that only look escaped are listed as the disk has them, and an
  // escape that stands for a real name still reaches it.
  for (const char* path : {"/literal\\x2e\\x2e", "/a\\nb", "/sub"}) {
    auto listing = app.shell->invoke("main", "virelo_file_tree_level", {{"path", path}});
    EXPECT_TRUE(listing) << path << ": " << listing.error();
  }
}

TEST_F(TreeCommandsTest, AListingThatFailsBecauseTheRootWentTellsTheWindowsSo) {
  Scratch parent;
  const auto folder = parent.path() / "project";
  std::filesystem::create_directories(folder / "sub");
  set_main_root(folder);
  // Settles the shell before reading the events, checks that each matching event names this root,
  // and returns how many there were.
  auto gone_events = [&] {
    app.shell->settle();
    int count = 0;
    for (const auto& event : app.shell->events("main")) {
      if (event.name == workspace_files::watcher::WORKSPACE_ROOT_GONE_EVENT) {
        EXPECT_EQ(event.payload, (platform::Json{{"rootPath", folder.string()}}));
        ++count;
      }
    }
    return count;
  };

  // A folder of the root that is not there is not the root gone.
  EXPECT_FALSE(app.shell->invoke("main", "virelo_file_tree_level", {{"path", "/missing"}}));
  EXPECT_EQ(gone_events(), 0);

  // The window keeps its root setting while the folder is deleted, so the next listing is what
  // finds it gone, and exactly one event must follow.
  std::filesystem::remove_all(folder);
  auto listing = app.shell->invoke("main", "virelo_file_tree_level");
  EXPECT_FALSE(listing);
  EXPECT_EQ(gone_events(), 1);
}

}  // namespace
