// A folder of the workspace that the person may not read (another user's,
// mode 700, as a database container leaves behind), and ignore files that
// cannot be read, as the tree and its one-folder listing meet them when run
// as an ordinary user.
#include <gtest/gtest.h>

#include <string>

#include "platform/json.hpp"
#include "support/unprivileged_child.hpp"
#include "tree_fixture.hpp"
#include "tree_services_fixture.hpp"
#include "workspace_files/tree/folder_walk.hpp"
#include "workspace_files/tree/tree.hpp"
#include "workspace_files/tree/tree_level.hpp"

namespace unreadable_folder_test {

using namespace workspace_files::tree;
using platform::Json;
using tree_test::Scratch;

// 1,048,576, far more than these small folders hold, so each list_tree_level call, which starts at
// 0, returns its folder in one page.
constexpr std::size_t WHOLE = 1 << 20;

// The parent process creates and locks the folders, a child without the rights reads them, and the
// parent checks the JSON the child sends back. The members' order matters: brain is built from
// home.path(), so home must be declared before it.
struct UnreadableFolders : ::testing::Test {
  Scratch home;
  Scratch root;
  tree_test::FixedBrain brain{home.path() / "brain"};
  tree_test::SuffixCodeFiles code_files;
  TreeBuildServices services{brain, code_files};
  std::string deep;  // a folder below the descriptors the walk keeps open

  UnreadableFolders() {
    root.file("src/a.ts", "a\nb\n");
    root.file("pgdata/base/1/data", "rows");
    root.file("listed/inside.txt");  // may be listed, not entered
    // Goes four levels past FOLDERS_KEPT_OPEN. The trailing slash of each "d/" lets a name be
    // appended directly, as in deep + "locked".
    for (std::size_t level = 0; level < FOLDERS_KEPT_OPEN + 4; ++level) deep += "d/";
    root.file(deep + "locked/secret.txt");
    root.file(deep + "open.txt");
    // Locking comes after all the files are made, since they lie inside the folders being closed.
    support::lock_away(root.path() / "pgdata");
    // 4 is the read bit without the search bit (1): the names can be listed, but nothing below
    // them can be reached.
    support::lock_away(root.path() / "listed", 4);
    support::lock_away(root.path() / deep / "locked");
  }
  // This body runs before root is destroyed, so the folders are open again by the time Scratch
  // goes. It knows only these three; a test that locks another folder must give it back itself.
  ~UnreadableFolders() override {
    for (const std::string& folder : {std::string("pgdata"), std::string("listed"), deep + "locked"}) {
      support::give_back(root.path() / folder);
    }
  }

  // What the child saw, as JSON; skips where no child can be kept from reading.
  std::optional<Json> as_ordinary_user(const std::function<Json()>& body) {
    // The body's result crosses from the child as text, so whatever a test wants to check must be
    // in the Json it returns.
    auto text = support::in_unprivileged_child(root.path() / "pgdata", [&] { return body().dump(); });
    if (!text) return std::nullopt;
    // With false as the last argument, bad text gives a discarded value instead of an exception,
    // and the check below can print what came.
    auto parsed = Json::parse(*text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << *text;
    return parsed;
  }
};

// Returns the first match as a pointer into nodes, valid only while that Json lives, or null if
// there is none. Each node must have a "name", as a const lookup cannot add a missing key.
const Json* child_named(const Json& nodes, const std::string& name) {
  for (const auto& node : nodes) {
    if (node["name"] == name) return &node;
  }
  return nullptr;
}

TEST_F(UnreadableFolders, TheWholeTreeShowsEachAsNotReadAndTheRestAsItIs) {
  auto seen = as_ordinary_user([&] {
    auto built = build_tree_for_dir(root.path(), "", services);
    // A failed build comes back under "error", so the check for "tree" fails in the parent and
    // prints the reason.
    if (!built) return Json{{"error", built.error()}};
    return Json::parse(platform::dump_compact(to_json(*built)));
  });
  if (!seen) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  ASSERT_TRUE(seen->contains("tree")) << seen->dump();
  const Json& top = (*seen)["tree"];
  for (const std::string name : {"pgdata", "listed"}) {
    SCOPED_TRACE(name);
    const Json* folder = child_named(top, name);
    ASSERT_NE(folder, nullptr) << seen->dump();
    EXPECT_EQ((*folder)["notRead"], "Permission denied");
    // Null rather than 0 keeps a folder that was not read apart from an empty one.
    EXPECT_TRUE((*folder)["fileCount"].is_null());
    EXPECT_TRUE((*folder)["children"].is_null());
  }
  // The other folders are whole, the deep one beside its locked folder too.
  const Json* src = child_named(top, "src");
  ASSERT_NE(src, nullptr);
  EXPECT_FALSE(src->contains("notRead"));
  EXPECT_EQ((*src)["fileCount"], 1);
  const Json* level = child_named(top, "d");
  // Starts at 1 because the first "d" is already found, and so ends on the last one, which holds
  // "locked" and open.txt. A missing level stops the loop with null.
  for (std::size_t at = 1; level != nullptr && at < FOLDERS_KEPT_OPEN + 4; ++at) level = child_named((*level)["children"], "d");
  ASSERT_NE(level, nullptr) << seen->dump();
  EXPECT_EQ((*child_named((*level)["children"], "locked"))["notRead"], "Permission denied");
  EXPECT_NE(child_named((*level)["children"], "open.txt"), nullptr);
  // Only the files read are counted.
  EXPECT_EQ((*seen)["rootFileCount"], 2);
  EXPECT_EQ((*seen)["largestFiles"].size(), 1u);
}

TEST_F(UnreadableFolders, TheListingMarksThemAndOpeningOneSaysWhichAndWhy) {
  auto seen = as_ordinary_user([&] {
    Json out;
    auto top = list_tree_level(root.path(), "/", 0, WHOLE, services);
    out["top"] = top ? Json::parse(top->json) : Json(top.error());
    for (const std::string folder : {"/pgdata", "/listed", "/src", "/nothing-here"}) {
      auto page = list_tree_level(root.path(), folder, 0, WHOLE, services);
      // A page is stored as an object and a failure as its text, so one key shows which of the two
      // happened.
      out[folder] = page ? Json::parse(page->json) : Json(page.error());
    }
    return out;
  });
  if (!seen) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  const Json& top = (*seen)["top"];
  ASSERT_TRUE(top.is_object()) << seen->dump();
  EXPECT_EQ((*child_named(top["children"], "pgdata"))["notRead"], "Permission denied");
  EXPECT_EQ((*child_named(top["children"], "listed"))["notRead"], "Permission denied");
  EXPECT_FALSE(child_named(top["children"], "src")->contains("notRead"));
  EXPECT_FALSE(top.contains("ignoreNotRead"));
  EXPECT_EQ((*seen)["/pgdata"], "The folder /pgdata could not be read: Permission denied");
  EXPECT_EQ((*seen)["/listed"], "The folder /listed could not be read: Permission denied");
  EXPECT_EQ((*seen)["/src"]["total"], 1);
  // A folder that does not exist gets a different text from one that exists but cannot be read.
  EXPECT_EQ((*seen)["/nothing-here"], std::string(NOT_A_TREE_PATH_TEXT) + "/nothing-here");
}

// A name the window shows escaped, on a folder that cannot be read: the
// records stay valid JSON and the shown path opens to the same folder.
TEST_F(UnreadableFolders, AnOddNameIsShownEscapedAndOpensToTheSameFolder) {
  // The hex escape ends at "i", which is no hex digit, so this is the single byte 0xFF. That byte
  // is never valid UTF-8, while the newline and the quote need escaping in JSON.
  const std::string odd = "we\xffird\nname\"";
  root.file(odd + "/x.txt");
  support::lock_away(root.path() / odd);
  auto seen = as_ordinary_user([&] {
    Json out;
    auto built = build_tree_for_dir(root.path(), "", services);
    out["tree"] = built ? Json::parse(platform::dump_compact(to_json(*built))) : Json(built.error());
    auto top = list_tree_level(root.path(), "/", 0, WHOLE, services);
    out["top"] = top ? Json::parse(top->json) : Json(top.error());
    // The doubled backslashes pass the shown form, a backslash followed by "xff", not the raw
    // byte; the listing has to turn it back into the name on disk.
    auto opened = list_tree_level(root.path(), "/we\\xffird\\nname\"", 0, WHOLE, services);
    out["opened"] = opened ? Json::parse(opened->json) : Json(opened.error());
    return out;
  });
  // Must come before the skip, which returns from the test, and the fixture's destructor does not
  // know this folder.
  support::give_back(root.path() / odd);
  if (!seen) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  for (const char* where : {"tree", "top"}) {
    SCOPED_TRACE(where);
    const Json& nodes = where == std::string("tree") ? (*seen)["tree"]["tree"] : (*seen)["top"]["children"];
    const Json* folder = child_named(nodes, "we\\xffird\\nname\"");
    ASSERT_NE(folder, nullptr) << seen->dump();
    EXPECT_EQ((*folder)["path"], "/we\\xffird\\nname\"");
    EXPECT_EQ((*folder)["notRead"], "Permission denied");
  }
  EXPECT_EQ((*seen)["opened"], "The folder /we\\xffird\\nname\" could not be read: Permission denied");
}

// Locks nothing itself and has no clean-up of its own, so a test must give back what it locks
// before it can return.
struct UnreadableIgnoreFiles : ::testing::Test {
  Scratch home;
  Scratch root;
  tree_test::FixedBrain brain{home.path() / "brain"};
  tree_test::SuffixCodeFiles code_files;
  TreeBuildServices services{brain, code_files};
};

TEST_F(UnreadableIgnoreFiles, TheListingNamesEachOnTheWayAndItsRulesAreNotApplied) {
  root.file(".gitignore", "*.log\n");
  root.file("server.log");
  root.file("sub/.gitignore", "*.tmp\n");
  root.file("sub/a.tmp");
  root.file("fine/.gitignore", "*.bak\n");
  root.file("fine/a.bak");
  support::lock_away(root.path() / ".gitignore");
  support::lock_away(root.path() / "sub/.gitignore");
  // The path given here is a file, as no folder is locked in this test.
  auto text = support::in_unprivileged_child(root.path() / ".gitignore", [&] {
    Json out;
    for (const std::string folder : {"/", "/sub", "/fine"}) {
      auto page = list_tree_level(root.path(), folder, 0, WHOLE, services);
      out[folder] = page ? Json::parse(page->json) : Json(page.error());
    }
    return out.dump();
  });
  support::give_back(root.path() / ".gitignore", 0644);
  support::give_back(root.path() / "sub/.gitignore", 0644);
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's file";
  const Json seen = Json::parse(*text);
  const Json root_file = {{"path", "/.gitignore"}, {"reason", "Permission denied"}};
  const Json sub_file = {{"path", "/sub/.gitignore"}, {"reason", "Permission denied"}};
  // Json::array makes the list of one explicit; bare braces around a single Json may be taken as a
  // copy of it.
  EXPECT_EQ(seen["/"]["ignoreNotRead"], Json::array({root_file})) << seen.dump();
  // The comparison depends on order: the root's file comes first, then the one nearer the listed
  // folder.
  EXPECT_EQ(seen["/sub"]["ignoreNotRead"], Json::array({root_file, sub_file}));
  EXPECT_EQ(seen["/fine"]["ignoreNotRead"], Json::array({root_file}));
  // The rules it could not read are not applied; a readable file's are.
  EXPECT_NE(child_named(seen["/"]["children"], "server.log"), nullptr);
  EXPECT_NE(child_named(seen["/sub"]["children"], "a.tmp"), nullptr);
  // The root's unreadable file does not switch off the rules in fine/.gitignore, so a.bak stays
  // hidden.
  EXPECT_EQ(child_named(seen["/fine"]["children"], "a.bak"), nullptr);
}

}  // namespace unreadable_folder_test
