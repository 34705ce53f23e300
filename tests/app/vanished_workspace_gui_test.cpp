// A folder deleted while the window works in it, in the real window under
// Xvfb: the window says the folder went, names it, shows no stale tree and no
// general failure, and Close takes it back to the start screen. Screenshots
// go to test-artefacts/vanished-workspace-<size>/ in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace vanished_workspace_gui {

using app_tests::WebDriverSession;
using platform::Json;

struct Size {
  const char* name;
  const char* screen;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.name; }

// What the page shows of the folder's going, or null until the notice is up.
constexpr const char* GONE_NOTICE =
    "const notice = document.getElementById('workspace-gone');"
    "if (!notice) return null;"
    "return {notice: notice.innerText,"
    " page: document.body.innerText,"
    " treeRows: document.querySelectorAll('#file-tree .tree-row').length,"
    " buttons: [...notice.querySelectorAll('button')].map(b => b.textContent)};";

class VanishedWorkspaceGui : public app_tests::GreetingWindowTest, public ::testing::WithParamInterface<Size> {
 protected:
  VanishedWorkspaceGui()
      : GreetingWindowTest("vv-vanished-workspace", std::string("vanished-workspace-") + GetParam().name) {}
};

TEST_P(VanishedWorkspaceGui, ADeletedFolderIsNamedAndCloseReturnsToTheStartScreen) {
  auto opened = app_tests::open_ready_window(environment(), GetParam().screen);
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-vanished"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  // The file panel (Alt+1) shows the folder's tree.
  STEP(window.script("dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', altKey: true})); return true;"));
  STEP(window.wait_for("the tree", "return !!document.querySelector('#file-tree [data-path=\"/src\"]');"));
  shot(window, "01-open");

  std::filesystem::remove_all(workspace_);
  auto gone = window.wait_for("the notice that the folder went", GONE_NOTICE);
  ASSERT_TRUE(gone) << gone.error() << describe_page();
  // The tree and the checks that follow it may still be on their way: give
  // them the time a refetch takes before looking for what they would show.
  STEP(window.wait_for("no stale tree", "return document.querySelectorAll('#file-tree .tree-row').length === 0;"));
  (void)window.wait_for("a later failure", "return document.body.innerText.includes('Something went wrong');",
                        std::chrono::milliseconds(2000));
  auto shown = window.script(GONE_NOTICE);
  ASSERT_TRUE(shown) << shown.error();
  shot(window, "02-folder-gone");
  const std::string notice = (*shown)["notice"];
  EXPECT_NE(notice.find("The folder " + workspace_.string() + " was moved away or deleted."), std::string::npos)
      << notice;
  EXPECT_EQ((*shown)["buttons"], Json::array({"Reopen", "Close"}));
  EXPECT_EQ((*shown)["treeRows"], 0);
  const std::string page = (*shown)["page"];
  EXPECT_EQ(page.find("Something went wrong"), std::string::npos) << page;
  EXPECT_EQ(page.find("No such file or directory"), std::string::npos) << page;

  STEP(window.click("#workspace-gone-close"));
  auto start = window.wait_for(
      "the start screen",
      "if (document.getElementById('workspace-gone')) return null;"
      "const name = document.getElementById('workspace-name')?.textContent ?? '';"
      "const welcome = document.querySelector('.chat .empty h2')?.textContent ?? '';"
      "return name === 'No workspace' && welcome === 'Welcome' ?"
      " {chats: document.querySelectorAll('#threads [data-thread-id]').length,"
      "  banner: document.getElementById('banner')?.textContent ?? ''} : null;");
  ASSERT_TRUE(start) << start.error() << describe_page();
  shot(window, "03-start-screen");
  EXPECT_EQ((*start)["chats"], 0);
  EXPECT_EQ((*start)["banner"], "");
  // The native side let the folder go too.
  auto state = window.script("return window.__VUDOVOVEVIZ__.invoke('virelo_get_workspace_state');");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (Json{{"active", false}, {"rootPath", ""}}));
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, VanishedWorkspaceGui,
                         ::testing::Values(Size{"1024x640", "1024x640"}, Size{"1440x900", "1440x900"}),
                         [](const ::testing::TestParamInfo<Size>& info) { return std::string(info.param.name); });

}  // namespace vanished_workspace_gui
