// Names that print alike under a loose reading, in the real window under
// Xvfb: a file literally named "a\xff.c" beside the one whose name holds the
// byte 0xff, and "src\app.ts" beside "src/app.ts". The tree shows each as
// its own row, each row opens its own file in the viewer, and a file that
// is not UTF-8 added and removed while the window is open comes and goes
// as its own row. Screenshots go to test-artefacts/look-alike-names/ in the
// build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace look_alike_names_gui {

using app_tests::WebDriverSession;
using platform::Json;

class LookAlikeNamesGui : public app_tests::GreetingWindowTest {
 protected:
  LookAlikeNamesGui() : GreetingWindowTest("vv-look-alike", "look-alike-names") {}
};

// A script that finds the tree row of `printed` (compared as text, so that
// no CSS escaping of backslashes is needed) and marks it for a click.
std::string mark_row(const std::string& printed) {
  return "const row = [...document.querySelectorAll('#file-tree .tree-row')].find((r) => r.dataset.path === " +
         Json(printed).dump() +
         ");"
         "document.querySelectorAll('[data-picked]').forEach((r) => r.removeAttribute('data-picked'));"
         "if (!row) return null; row.setAttribute('data-picked', '1'); return row.querySelector('.tree-name')"
         " ? row.querySelector('.tree-name').textContent : row.textContent;";
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(LookAlikeNamesGui, EachRowOpensItsOwnFile) {
  write(workspace_ / "a\\xff.c", "int literal_name;\n");
  write(workspace_ / "a\xff.c", "int byte_name;\n");
  write(workspace_ / "src\\app.ts", "const windows_zip = 1;\n");
  write(workspace_ / "src" / "app.ts", "const slashed = 2;\n");

  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-look-alike"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the tree", mark_row("/a\\\\xff.c")));
  shot(window, "01-the-tree");

  struct Case {
    std::string printed;
    std::string body;
  } cases[] = {
      {"/a\\\\xff.c", "int literal_name;"},
      {"/a\\xff.c", "int byte_name;"},
      {"/src\\\\app.ts", "const windows_zip = 1;"},
  };
  int step = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    auto name = window.wait_for("the row", mark_row(c.printed));
    ASSERT_TRUE(name) << name.error() << describe_page();
    STEP(window.click("[data-picked]"));
    auto shown = window.wait_for(
        "the viewer", "const code = document.querySelector('#file-viewer code');"
                      "return code && code.textContent.includes(" + Json(c.body).dump() + ") ? code.textContent : null;");
    EXPECT_TRUE(shown) << shown.error() << describe_page();
    shot(window, "0" + std::to_string(step++) + "-viewer");
  }
  STEP(window.wait_for("the src folder", mark_row("/src")));
  STEP(window.click("[data-picked]"));
  STEP(window.wait_for("the slashed file", mark_row("/src/app.ts")));
  STEP(window.click("[data-picked]"));
  auto slashed = window.wait_for("the viewer", "const code = document.querySelector('#file-viewer code');"
                                               "return code && code.textContent.includes('const slashed') ? true : null;");
  EXPECT_TRUE(slashed) << slashed.error() << describe_page();

  // Added and removed while the window is open: the watcher's events name
  // the file as the tree does, so its row comes and goes.
  write(workspace_ / "bad\xfe.c", "int added;\n");
  STEP(window.wait_for("the added row", mark_row("/bad\\xfe.c")));
  STEP(window.click("[data-picked]"));
  auto added = window.wait_for("the viewer", "const code = document.querySelector('#file-viewer code');"
                                             "return code && code.textContent.includes('int added;') ? true : null;");
  EXPECT_TRUE(added) << added.error() << describe_page();
  shot(window, "05-added-row");
  std::filesystem::remove(workspace_ / "bad\xfe.c");
  auto gone = window.wait_for(
      "the row gone",
      "return [...document.querySelectorAll('#file-tree .tree-row')].some((r) => r.dataset.path === '/bad\\\\xfe.c')"
      " ? null : [...document.querySelectorAll('#file-tree .tree-row')].filter((r) => /bad/.test(r.dataset.path)).length"
      " === 0;");
  EXPECT_TRUE(gone) << gone.error() << describe_page();
  shot(window, "06-row-gone");
}

}  // namespace look_alike_names_gui
