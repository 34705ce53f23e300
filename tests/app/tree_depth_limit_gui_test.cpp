// A chain of folders deeper than the workspace is read, in the real window
// under Xvfb at 1024x640: opened folder by folder with the pointer down to
// the deepest one read, the window answers after every open, the deepest
// row's name is shown inside the panel, the folder below the last one read
// is shown as not read, the panel says why once, opening that folder asks
// for nothing that fails, and Refresh keeps the notice single. Screenshots go
// to test-artefacts/tree-depth-limit/ in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/fs.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"
#include "workspace_files/paths/texts.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace tree_depth_limit_gui {

using app_tests::WebDriverSession;

constexpr std::size_t LIMIT = workspace_files::paths::MAX_FOLDER_DEPTH;

// The row of the folder at `path` (a tree path), by its exact path.
std::string row_of(const std::string& path) { return "#file-tree .tree-row[data-path=\"" + path + "\"]"; }

// Where the name of the row at `path` shows, against the panel's frame:
// whether some of it is inside the frame's visible box, horizontally.
std::string name_in_panel(const std::string& path) {
  return "const row = document.querySelector('" + row_of(path) + "'); if (!row) return null;"
         "const name = row.querySelector('.tree-name').getBoundingClientRect();"
         "const frame = document.querySelector('#dock .dock-body').getBoundingClientRect();"
         "return {nameWidth: name.width, left: name.left, right: name.right, frameLeft: frame.left, frameRight: frame.right};";
}

class TreeDepthLimitGui : public app_tests::GreetingWindowTest {
 protected:
  TreeDepthLimitGui() : GreetingWindowTest("vv-tree-depth", "tree-depth-limit") {}
};

TEST_F(TreeDepthLimitGui, AFolderPastTheLimitIsShownAsNotReadAndThePanelSaysWhyOnce) {
  std::string deepest;  // the deepest folder read, as a tree path
  for (std::size_t at = 0; at < LIMIT; ++at) deepest += "/d";
  const std::filesystem::path bottom = workspace_ / (deepest.substr(1) + "/d/d");
  std::filesystem::create_directories(bottom);
  ASSERT_TRUE(platform::fs::write_file_atomic(bottom / "leaf.rs", "fn deep() {}\n"));

  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-tree-depth"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the first level", "return !!document.querySelector('" + row_of("/d") + "');"));
  EXPECT_EQ(*window.script("return document.querySelectorAll('.tree-depth-limit').length;"), 0)
      << "said before a folder past the limit is shown";

  // Each folder is opened as a person does, by a click on its row (brought
  // into view first), and its child shows before the next click.
  std::string path;
  for (std::size_t level = 1; level <= LIMIT; ++level) {
    path += "/d";
    SCOPED_TRACE("opening level " + std::to_string(level));
    STEP(window.click(row_of(path) + " .tree-name"));
    STEP(window.wait_for("level " + std::to_string(level + 1), "return !!document.querySelector('" + row_of(path + "/d") + "');"));
    if (level == 60) shot(window, "01-sixty-levels");
  }

  auto notice = window.wait_for("the notice", "const notices = document.querySelectorAll('.tree-depth-limit');"
                                              "return notices.length ? {notices: notices.length, text: notices[0].textContent} : null;");
  ASSERT_TRUE(notice) << notice.error() << describe_page();
  EXPECT_EQ((*notice)["notices"], 1);
  EXPECT_EQ((*notice)["text"],
            "Folders deeper than 256 levels are not read: their files are not shown, watched, indexed or uploaded.");

  // The folder below the deepest one read is there, marked, its name inside
  // the panel; opening it lists nothing and fails nothing.
  const std::string past = deepest + "/d";
  STEP(window.wait_for("the folder past the limit",
                       "const row = document.querySelector('" + row_of(past) + "');"
                       "return row && row.querySelector('.not-read') ? row.querySelector('.not-read').textContent : null;"));
  auto shown = window.script(name_in_panel(past));
  ASSERT_TRUE(shown && shown->is_object()) << (shown ? shown->dump() : shown.error());
  EXPECT_GT((*shown)["nameWidth"].get<double>(), 0.0) << shown->dump();
  EXPECT_GE((*shown)["left"].get<double>(), (*shown)["frameLeft"].get<double>()) << shown->dump();
  EXPECT_LE((*shown)["right"].get<double>(), (*shown)["frameRight"].get<double>()) << shown->dump();
  // Every row drawn is as tall as the others, as the list places them.
  auto heights = window.script(
      "return [...new Set([...document.querySelectorAll('#file-tree > li[data-row]')]"
      ".map((li) => li.getBoundingClientRect().height))];");
  ASSERT_TRUE(heights) << heights.error();
  EXPECT_EQ(heights->size(), 1u) << heights->dump();
  STEP(window.script("document.querySelector('" + row_of(past) + "').scrollIntoView({block: 'nearest'}); return true;"));
  shot(window, "02-not-read");
  STEP(window.click(row_of(past)));
  STEP(window.wait_for("the folder open",
                       "return document.querySelector('" + row_of(past) + "').closest('li').getAttribute('aria-expanded') === 'true';"));
  auto after = window.script(
      "return {banner: document.getElementById('banner')?.textContent ?? '',"
      " below: document.querySelectorAll('#file-tree [data-path^=\"" + past + "/\"]').length,"
      " notices: document.querySelectorAll('.tree-depth-limit').length};");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["banner"], "") << after->dump();
  EXPECT_EQ((*after)["below"], 0) << after->dump();
  EXPECT_EQ((*after)["notices"], 1) << after->dump();

  // Built again, the tree says it once still.
  STEP(window.click("#reload-tree"));
  STEP(window.wait_for("the tree again", "return !!document.querySelector('" + row_of("/d") + "');"));
  auto again = window.script("return document.querySelectorAll('.tree-depth-limit').length;");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 1);
  shot(window, "03-after-refresh");
}

}  // namespace tree_depth_limit_gui
