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

namespace tree_long_folder_gui {

// The path of the last entry of the listed pages, before their "more" row
// (or the very last row once the folder is listed to its end).
constexpr const char* LAST_LISTED =
    "const frame = document.querySelector('#dock .dock-body'); frame.scrollTop = frame.scrollHeight;"
    "const rows = rowsInView(); const cut = rows.indexOf('more');"
    "return rows.length ? {last: cut < 0 ? rows.at(-1) : rows[cut - 1], more: cut >= 0} : null;";

// How many rows the list holds, drawn or not: its height over one row's.
constexpr const char* ROW_COUNT =
    "const row = document.querySelector('#file-tree .tree-row');"
    "const list = document.querySelector('#file-tree').getBoundingClientRect().height;"
    "return row ? Math.round(list / row.getBoundingClientRect().height) : null;";

// Whether `path`'s row is in the list: the list scrolled to where it would be.
std::string row_shown(int index, const std::string& path) {
  return std::string("const row = document.querySelector('#file-tree .tree-row');"
                     "const frame = document.querySelector('#dock .dock-body');"
                     "const top = document.querySelector('#file-tree').offsetTop;"
                     "frame.scrollTop = top + (") +
         std::to_string(index) + " - 5) * row.getBoundingClientRect().height;"
                                 "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>"
                                 " done(!!document.querySelector('#file-tree [data-path=\"" + path + "\"]')))));";
}

TEST_F(TreeLongFolderGui, AFolderShownInPagesFollowsFilesLeavingItAndKeepsItsPages) {
  for (int i = 0; i < ENTRY_COUNT; ++i) {
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / entry_name(i), "x\n"));
  }
  const std::filesystem::path outside = home_.path() / "moved-out";
  std::filesystem::create_directories(outside);
  auto opened = app_tests::open_ready_window(environment(), "1440x900");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-tree-leave"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the first level", "return !!document.querySelector('#file-tree [data-path=\"/f0000.txt\"]');"));

  auto first = window.wait_for("the first page's end", with_rows_in_view(LAST_LISTED));
  ASSERT_TRUE(first) << first.error() << describe_page();
  ASSERT_TRUE((*first)["more"].get<bool>()) << first->dump();
  const std::string last = (*first)["last"];
  // The first file of the next page as the folder was read before any
  // file went.
  const int next_file = std::stoi(last.substr(2, 4)) + 1;
  ASSERT_LT(next_file, ENTRY_COUNT / 3) << last;

  // One shown file moved out of the workspace, another removed: both rows go.
  std::filesystem::rename(workspace_ / entry_name(5), outside / entry_name(5));
  std::filesystem::remove(workspace_ / entry_name(9));
  STEP(window.script(TO_THE_TOP));
  auto top = window.wait_for("the gone files' rows gone",
                             with_rows_in_view("const rows = rowsInView().slice(0, 12);"
                                               "return rows.includes('/f0008.txt') && !rows.includes('/f0005.txt') &&"
                                               " !rows.includes('/f0009.txt') ? rows : null;"));
  if (!top) {
    auto rows_now = window.script(with_rows_in_view("return rowsInView().slice(0, 12);"));
    FAIL() << top.error() << (rows_now ? rows_now->dump() : rows_now.error());
  }
  // The fixture's folder "/src" comes first.
  EXPECT_EQ((*top)[5], "/f0004.txt") << top->dump();
  EXPECT_EQ((*top)[6], "/f0006.txt") << top->dump();
  shot(window, "04-gone-rows");

  // "more" to the end: every file on disk once, none skipped at the page's
  // edge.
  for (int pages = 1; pages < 12; ++pages) {
    auto end = window.wait_for("the listed pages' end", with_rows_in_view(LAST_LISTED));
    ASSERT_TRUE(end) << end.error() << describe_page();
    if (!(*end)["more"].get<bool>()) break;
    auto height = window.script(LIST_HEIGHT);
    ASSERT_TRUE(height) << height.error();
    STEP(window.click("#file-tree .tree-more"));
    STEP(window.wait_for("the next page", "const now = document.querySelector('#file-tree').getBoundingClientRect().height;"
                                          "return now > " + height->dump() + ";"));
  }
  auto rows = window.wait_for("every file on disk", std::string(ROW_COUNT));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->get<int>(), 1 + ENTRY_COUNT - 2);
  auto edge = window.script(row_shown(1 + next_file - 2, "/" + entry_name(next_file)));
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_TRUE(edge->get<bool>()) << entry_name(next_file) << " is not in the tree" << describe_page();
  shot(window, "05-page-edge");

  // Listed to its end, the folder stays so when another file moves out.
  std::filesystem::rename(workspace_ / entry_name(700), outside / entry_name(700));
  auto after = window.wait_for("the row count after another move",
                               std::string("const count = (() => {") + ROW_COUNT + "})();"
                               "return count !== null && count === " + std::to_string(1 + ENTRY_COUNT - 3) + " ? count : null;");
  ASSERT_TRUE(after) << after.error() << describe_page();
  auto ending = window.wait_for("the list's end", with_rows_in_view(LAST_LISTED));
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ((*ending)["more"], false) << ending->dump();
  EXPECT_EQ((*ending)["last"], "/" + entry_name(ENTRY_COUNT - 1)) << ending->dump();
  shot(window, "06-listed-to-the-end");
}

}  // namespace tree_long_folder_gui
