// The file panel keeps the person's place while the disk changes under it,
// in the real window under Xvfb at 1024x640 with the program's own watcher:
// a burst of more changes than are told one by one keeps the scroll place,
// the clicked row and its keyboard; "more" pressed while files come and go
// adds each page and ends with the folder listed whole; and an
// open folder made unreadable to the program and readable again lets its
// rows go and brings them back, each with the batch that brings the change.
// Screenshots go to test-artefacts/tree-keeps-place/ in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/fs/fs.hpp"
#include "support/unprivileged_child.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace tree_keeps_place_gui {

using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* ARROW_DOWN = "\xEE\x80\x95";  // WebDriver's U+E015

std::string numbered(const char* stem, int i) {
  char name[48];
  std::snprintf(name, sizeof name, "%s%04d.txt", stem, i);
  return name;
}

std::string row_of(const std::string& path) { return "#file-tree .tree-row[data-path=\"" + path + "\"]"; }

// How many rows the list holds, drawn or not: its height over one row's.
constexpr const char* ROW_COUNT =
    "const row = document.querySelector('#file-tree .tree-row');"
    "const list = document.querySelector('#file-tree').getBoundingClientRect().height;"
    "return row ? Math.round(list / row.getBoundingClientRect().height) : null;";

constexpr const char* TO_THE_END =
    "const frame = document.querySelector('#dock .dock-body'); frame.scrollTop = frame.scrollHeight; return true;";

// Writes a file and removes the one it wrote before, every `every`, until
// it is dropped: names that sort before the folder's other files, so each
// change moves where every later page starts.
class Churn {
 public:
  Churn(std::filesystem::path folder, std::chrono::milliseconds every)
      : thread_([this, folder = std::move(folder), every] {
          for (int i = 0; !stop_.load(); ++i) {
            std::ofstream(folder / numbered("a-churn-", i)) << "x\n";
            if (i > 0) std::filesystem::remove(folder / numbered("a-churn-", i - 1));
            ++changes_;
            std::this_thread::sleep_for(every);
          }
        }) {}
  ~Churn() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int changes() const { return changes_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

// Scrolled to the end and drawn there: "more" while a "more" row ends the
// list, "end" once the folder is listed to its end.
constexpr const char* FOOT_OF_THE_LIST =
    "const frame = document.querySelector('#dock .dock-body'); frame.scrollTop = frame.scrollHeight;"
    "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " done(document.querySelector('#file-tree .tree-more') ? 'more' : 'end'))));";

class TreeKeepsPlaceGui : public app_tests::GreetingWindowTest {
 protected:
  TreeKeepsPlaceGui() : GreetingWindowTest("vv-tree-place", "tree-keeps-place") {}

  void TearDown() override {
    if (std::filesystem::exists(workspace_ / "shared")) support::give_back(workspace_ / "shared");
  }

  // The window on the workspace, its file panel shown.
  platform::Result<void> open_files(WebDriverSession& window, const std::string& key) {
    VV_TRY(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
    VV_TRY(app_tests::choose_test_model(window, model_.endpoint(), key));
    VV_TRY(window.type("#folder-path", workspace_.string()));
    VV_TRY(window.click("#open-path"));
    VV_TRY(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    VV_TRY(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
    VV_TRY(window.wait_for("the first level", "return !!document.querySelector('" + row_of("/src") + "');"));
    return {};
  }

  // A folder's row clicked open, and its first entry shown.
  platform::Result<void> open_folder(WebDriverSession& window, const std::string& folder, const std::string& first) {
    VV_TRY(window.click(row_of(folder) + " .tree-name"));
    VV_TRY(window.wait_for("the folder's entries", "return !!document.querySelector('" + row_of(first) + "');"));
    return {};
  }

  // The program as an ordinary user runs it: as root, without the two
  // capabilities that pass over permission bits; as anyone else, as is.
  std::filesystem::path program_as_ordinary_user() {
    if (::geteuid() != 0) return app_tests::probe_program();
    const std::filesystem::path wrapper = home_.path() / "as-ordinary-user";
    const std::string script =
        "#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search "
        "--bounding-set=-dac_override,-dac_read_search -- '" +
        app_tests::probe_program().string() + "' \"$@\"\n";
    EXPECT_TRUE(platform::fs::write_file_atomic(wrapper, script));
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    return wrapper;
  }
};

TEST_F(TreeKeepsPlaceGui, ABurstOfChangesKeepsTheScrollTheClickedRowAndTheKeyboard) {
  constexpr int FILES = 120;
  constexpr int BURST = 300;  // more than the watcher tells one by one
  std::filesystem::create_directories(workspace_ / "many");
  for (int i = 0; i < FILES; ++i) ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "many" / numbered("f", i), "x\n"));
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_files(window, "sk-tree-burst"));
  STEP(open_folder(window, "/many", "/many/" + numbered("f", 0)));

  // The row of many/f0060.txt in the middle of the panel, clicked.
  const std::string picked = "/many/" + numbered("f", 60);
  STEP(window.script("const row = document.querySelector('#file-tree .tree-row');"
                     "const frame = document.querySelector('#dock .dock-body');"
                     "const list = document.querySelector('#file-tree');"
                     "frame.scrollTop = list.offsetTop + (1 + 1 + 60) * row.getBoundingClientRect().height - frame.clientHeight / 2;"
                     "return true;"));
  STEP(window.wait_for("the row drawn", "return !!document.querySelector('" + row_of(picked) + "');"));
  STEP(window.click(row_of(picked) + " .tree-name"));
  STEP(window.wait_for("the file open", "return document.getElementById('file-viewer')?.dataset.path === '" + picked + "';"));
  const std::string place =
      "const frame = document.querySelector('#dock .dock-body');"
      "const box = document.querySelector('" + row_of(picked) + "')?.getBoundingClientRect();"
      "const view = frame.getBoundingClientRect();"
      "return {scroll: frame.scrollTop, keyboard: document.activeElement?.dataset?.path ?? document.activeElement?.textContent ?? '',"
      " mid: !!box && box.top > view.top + 40 && box.bottom < view.bottom - 40};";
  auto before = window.script(place);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ((*before)["keyboard"], picked) << before->dump();
  ASSERT_TRUE((*before)["mid"].get<bool>()) << before->dump();
  ASSERT_GT((*before)["scroll"].get<double>(), 100) << before->dump();
  shot(window, "01-row-picked");
  auto rows = window.script(ROW_COUNT);
  ASSERT_TRUE(rows) << rows.error();

  // Written at once into a new folder that sorts after the open one, as a
  // build's output comes: the panel hears of it as one refresh.
  std::filesystem::create_directories(workspace_ / "zz-out");
  for (int i = 0; i < BURST; ++i) std::ofstream(workspace_ / "zz-out" / numbered("o", i)) << "burst\n";
  auto grown = window.wait_for("the burst's folder, a row below the view",
                               std::string("const count = (() => {") + ROW_COUNT + "})(); return count === " +
                                   std::to_string(rows->get<int>() + 1) + " ? count : null;",
                               std::chrono::seconds(20));
  ASSERT_TRUE(grown) << grown.error() << describe_page();
  // Whatever the page still had to list after its refresh has landed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto after = window.script(place);
  ASSERT_TRUE(after) << after.error();
  shot(window, "02-after-the-burst");
  EXPECT_EQ((*after)["keyboard"], picked) << after->dump();
  EXPECT_NEAR((*after)["scroll"].get<double>(), (*before)["scroll"].get<double>(), 1.0) << after->dump();
  EXPECT_TRUE((*after)["mid"].get<bool>()) << after->dump();

  // Down moves from the row to the next one, sent to whatever has the keyboard.
  STEP(window.perform(Json::array({{{"type", "key"}, {"id", "keyboard"},
                                    {"actions", Json::array({{{"type", "keyDown"}, {"value", ARROW_DOWN}},
                                                             {{"type", "keyUp"}, {"value", ARROW_DOWN}}})}}})));
  auto moved = window.wait_for("the next row focused",
                               "return document.activeElement?.dataset?.path === '/many/" + numbered("f", 61) + "' || null;");
  ASSERT_TRUE(moved) << moved.error() << describe_page();
}

TEST_F(TreeKeepsPlaceGui, MorePressedWhileFilesComeAndGoAddsEachPageAndEndsListedWhole) {
  constexpr int FILES = 2000;
  std::filesystem::create_directories(workspace_ / "wide");
  for (int i = 0; i < FILES; ++i) ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "wide" / numbered("f", i), "x\n"));
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_files(window, "sk-tree-churn"));
  STEP(open_folder(window, "/wide", "/wide/" + numbered("f", 0)));

  // The first page's entries: the rows less "src", "wide" and the more row.
  auto first = window.script(ROW_COUNT);
  ASSERT_TRUE(first) << first.error();
  const int page = first->get<int>() - 3;
  ASSERT_GT(page, 100) << first->dump();

  // A change a little slower than the watcher's grouping, so that each
  // comes alone and lists the folder again while pages are on their way.
  Churn churn(workspace_ / "wide", std::chrono::milliseconds(130));
  int presses = 0;
  for (; presses < 40; ++presses) {
    auto foot = window.script(FOOT_OF_THE_LIST);
    ASSERT_TRUE(foot) << foot.error() << describe_page();
    if (*foot == "end") break;
    auto count = window.script(ROW_COUNT);
    ASSERT_TRUE(count) << count.error();
    // Every page pressed for so far is still there (one file comes and
    // goes at a time).
    EXPECT_GE(count->get<int>(), 3 + (presses + 1) * page - 2) << "a page was taken back before press " << presses + 1;
    STEP(window.click("#file-tree .tree-more"));
    auto grew = window.wait_for("press " + std::to_string(presses + 1) + "'s page",
                                std::string("const count = (() => {") + ROW_COUNT + "})(); return count >= " +
                                    std::to_string(count->get<int>() + page / 2) + " ? count : null;",
                                std::chrono::seconds(20));
    ASSERT_TRUE(grew) << grew.error() << " after " << churn.changes() << " changes" << describe_page();
  }
  EXPECT_GE(presses, 4) << "the folder came in fewer pages than this test is about";
  EXPECT_LT(presses, 40) << "the folder never ended";
  churn.stop();
  EXPECT_GT(churn.changes(), 10) << "the files did not come and go while \"more\" was pressed";
  shot(window, "03-more-with-churn");

  // Once the changes stop: every file on disk, in one list with no more row.
  int on_disk = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(workspace_ / "wide")) ++on_disk;
  // The "src" and "wide" folders, "src"'s file closed away.
  const int expected = 2 + on_disk;
  auto whole = window.wait_for("every file on disk",
                               std::string("const count = (() => {") + ROW_COUNT + "})();"
                               "return count === " + std::to_string(expected) +
                                   " && !document.querySelector('#file-tree .tree-more') ? count : null;",
                               std::chrono::seconds(20));
  if (!whole) {
    auto now = window.script(std::string("return {rows: (() => {") + ROW_COUNT + "})(), more: !!document.querySelector('#file-tree .tree-more')};");
    FAIL() << whole.error() << " expected " << expected << " rows; " << (now ? now->dump() : now.error()) << describe_page();
  }
  STEP(window.script(TO_THE_END));
  shot(window, "04-listed-whole");
}

TEST_F(TreeKeepsPlaceGui, AnOpenFolderWhoseRightsChangeLetsItsRowsGoAndBringsThemBack) {
  if (::system("command -v setpriv > /dev/null") != 0 && ::geteuid() == 0) GTEST_SKIP() << "no setpriv here";
  std::filesystem::create_directories(workspace_ / "shared");
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "shared" / "a.txt", "a\n"));
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "shared" / "b.txt", "b\n"));
  auto session = WebDriverSession::start(program_as_ordinary_user(), environment(), "1024x640");
  ASSERT_TRUE(session) << session.error();
  WebDriverSession& window = *session;
  describe(window);
  STEP(open_files(window, "sk-tree-rights"));
  STEP(open_folder(window, "/shared", "/shared/a.txt"));

  const std::string shown =
      "const row = document.querySelector('" + row_of("/shared") + "');"
      "return row ? {below: document.querySelectorAll('#file-tree .tree-row[data-path^=\"/shared/\"]').length,"
      " badge: !!row.querySelector('.not-read'), open: row.closest('li').getAttribute('aria-expanded'),"
      " notice: document.getElementById('tree-not-read')?.textContent ?? '',"
      " banner: document.getElementById('banner')?.textContent ?? ''} : null;";

  // Taken away: its rows go, the row says why, and the notice names it.
  support::lock_away(workspace_ / "shared");
  auto gone = window.wait_for("the rows gone and the folder marked",
                              "const s = (() => {" + shown + "})(); return s && s.below === 0 && s.badge ? s : null;",
                              std::chrono::seconds(10));
  if (!gone) {
    auto now = window.script(shown);
    FAIL() << gone.error() << (now ? now->dump() : now.error()) << describe_page();
  }
  shot(window, "05-taken-away");
  EXPECT_EQ((*gone)["open"], "true") << gone->dump();
  EXPECT_EQ((*gone)["notice"],
            "The folder /shared (Permission denied) could not be read: its files are not shown, watched, indexed or "
            "uploaded.");
  EXPECT_EQ((*gone)["banner"], "") << gone->dump();

  // Given back: the open folder shows its files again, and nothing says it is not read.
  support::give_back(workspace_ / "shared");
  auto back = window.wait_for("the rows back",
                              "const s = (() => {" + shown + "})(); return s && s.below === 2 && !s.badge ? s : null;",
                              std::chrono::seconds(10));
  if (!back) {
    auto now = window.script(shown);
    FAIL() << back.error() << (now ? now->dump() : now.error()) << describe_page();
  }
  shot(window, "06-given-back");
  EXPECT_EQ((*back)["open"], "true") << back->dump();
  EXPECT_EQ((*back)["notice"], "") << back->dump();
  EXPECT_EQ((*back)["banner"], "") << back->dump();
}

}  // namespace tree_keeps_place_gui
