// A folder of more entries than a screen holds, in the real window under
// Xvfb: the tree draws only the rows around its view, yet scrolling reaches
// every entry in order, the last page included, and the arrow keys walk past
// the rows drawn at first, from a row that keeps the keyboard while the list
// is scrolled away from it. Screenshots go to test-artefacts/tree-long-folder/
// in the build tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/fs/fs.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace tree_long_folder_gui {

using app_tests::WebDriverSession;
using platform::Json;

// Three pages of the tree's listing at least.
constexpr int ENTRY_COUNT = 1500;
// A screenful and the margins around it, far fewer than the entries.
constexpr int MOST_ROWS_DRAWN = 200;
constexpr const char* ARROW_DOWN = "\xEE\x80\x95";  // WebDriver's U+E015
constexpr const char* ARROW_UP = "\xEE\x80\x93";    // WebDriver's U+E013

std::string entry_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%04d.txt", i);
  return name;
}

// The rows wholly inside the panel's view, top to bottom, by the path they
// show ("more" for a row that lists the next page), as `rowsInView()`.
constexpr const char* ROWS_IN_VIEW =
    "const rowsInView = () => {"
    "  const frame = document.querySelector('#dock .dock-body').getBoundingClientRect();"
    "  return [...document.querySelectorAll('#file-tree .tree-row')]"
    "    .map((row) => [row, row.getBoundingClientRect()])"
    "    .filter(([, box]) => box.top >= frame.top - 1 && box.bottom <= frame.bottom + 1)"
    "    .sort((a, b) => a[1].top - b[1].top)"
    "    .map(([row]) => row.dataset.path ?? 'more'); };";

std::string with_rows_in_view(const std::string& body) { return ROWS_IN_VIEW + body; }

constexpr const char* TO_THE_END =
    "const frame = document.querySelector('#dock .dock-body'); frame.scrollTop = frame.scrollHeight; return true;";
constexpr const char* TO_THE_TOP = "document.querySelector('#dock .dock-body').scrollTop = 0; return true;";
constexpr const char* LIST_HEIGHT = "return document.querySelector('#file-tree').getBoundingClientRect().height;";

class TreeLongFolderGui : public app_tests::GreetingWindowTest {
 protected:
  TreeLongFolderGui() : GreetingWindowTest("vv-tree-long", "tree-long-folder") {}
};

TEST_F(TreeLongFolderGui, ScrollingAndArrowKeysReachEveryEntry) {
  for (int i = 0; i < ENTRY_COUNT; ++i) {
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / entry_name(i), "x\n"));
  }
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-tree-long"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the first level", "return !!document.querySelector('#file-tree [data-path=\"/f0000.txt\"]');"));
  shot(window, "01-top");

  // Each page that goes on ends in a row that lists the next one, at the
  // foot of the list.
  int pages = 1;
  for (; pages < 10; ++pages) {
    STEP(window.script(TO_THE_END));
    auto foot = window.wait_for("the foot of the list", with_rows_in_view("return rowsInView().pop() ?? null;"));
    ASSERT_TRUE(foot) << foot.error() << describe_page();
    if (*foot != "more") break;
    auto height = window.script(LIST_HEIGHT);
    ASSERT_TRUE(height) << height.error();
    STEP(window.click("#file-tree .tree-more"));
    STEP(window.wait_for("the next page", "const now = document.querySelector('#file-tree').getBoundingClientRect().height;"
                                          "return now > " + height->dump() + ";"));
  }
  EXPECT_GE(pages, 3) << "the folder came in fewer pages than this test is about";

  // At the very end: the last entries in order, the last one wholly shown.
  STEP(window.script(TO_THE_END));
  auto end = window.wait_for("the last entry", with_rows_in_view("const rows = rowsInView(); return rows.at(-1) === '/" +
                                                                 entry_name(ENTRY_COUNT - 1) + "' ? rows : null;"));
  ASSERT_TRUE(end) << end.error() << describe_page();
  ASSERT_GE(end->size(), 10u) << end->dump();
  const int first_shown = ENTRY_COUNT - static_cast<int>(end->size());
  for (std::size_t i = 0; i < end->size(); ++i) {
    EXPECT_EQ((*end)[i], "/" + entry_name(first_shown + static_cast<int>(i))) << end->dump();
  }
  shot(window, "02-the-end");
  auto drawn = window.script("return document.querySelectorAll('#file-tree .tree-row').length;");
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_LT(drawn->get<int>(), MOST_ROWS_DRAWN);

  // From the first row, the arrow keys go past every row drawn at first.
  STEP(window.script(TO_THE_TOP));
  STEP(window.wait_for("the top again", "return !!document.querySelector('#file-tree [data-path=\"/f0000.txt\"]');"));
  std::string downs;
  for (int i = 0; i < 120; ++i) downs += ARROW_DOWN;
  STEP(window.type("#file-tree [data-path=\"/f0000.txt\"]", downs));
  auto focused = window.wait_for("the 121st row focused and in view",
                                 with_rows_in_view("const path = document.activeElement?.dataset?.path;"
                                                   "return path === '/f0120.txt' && rowsInView().includes(path) ? path : null;"));
  ASSERT_TRUE(focused) << focused.error() << describe_page();

  // Scrolled away from it, the row keeps the keyboard, and up moves on from it.
  STEP(window.script(TO_THE_TOP));
  auto kept = window.wait_for("the top in view",
                              with_rows_in_view("return rowsInView().includes('/f0000.txt')"
                                                " ? document.activeElement?.dataset?.path ?? 'nothing' : null;"));
  ASSERT_TRUE(kept) << kept.error() << describe_page();
  EXPECT_EQ(*kept, "/f0120.txt");
  STEP(window.type("#file-tree [data-path=\"/f0120.txt\"]", ARROW_UP));
  STEP(window.wait_for("the row above focused", "return document.activeElement?.dataset?.path === '/f0119.txt';"));
  shot(window, "03-keyboard");
}

}  // namespace tree_long_folder_gui
